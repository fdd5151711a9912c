// What the connection tells its owner, in the order it happens, on the
// window's thread. A call may end the connection or start the next one;
// what it throws is the caller's to report.
#pragma once

#include "certificate.h"

#include <QString>

enum class TErrorKind : quint8 { General, Send, Receive, Connect, Disconnect, Accept };

class TConnectionEvents {
public:
    virtual ~TConnectionEvents() = default;
    // An attempt has started.
    virtual void Connecting() = 0;
    // The link is up, its session too, if it has one.
    virtual void Connected() = 0;
    virtual void Disconnected() = 0;
    // The connection can take more to send, and holds nothing unsent.
    virtual void Writable() = 0;
    virtual void Readable() = 0;
    // A failure, with the system's errno and the reason in words. Returns
    // the code to raise as ESocketError, 0 for none.
    virtual int Error(TErrorKind kind, int code, const QString& reason) = 0;
    // Listening has started, or started again after a device left.
    virtual void Listening() = 0;
    // A device dialled in while another was connected, and was turned away.
    virtual void Refused(const QString& device) = 0;
    // The peer's certificate failed the checks: set `trust` to go on.
    virtual void Certificate(const TCertificate& certificate, bool& trust) = 0;
    // A session is up, or the peer has renegotiated it.
    virtual void Session() = 0;
    // Something the link tells in words that does not end it: a datagram
    // cut, datagrams the system dropped, a device's port unreachable.
    virtual void Noticed(const QString& text) { Q_UNUSED(text); }
};
