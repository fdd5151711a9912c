// What passes the connection, told to whoever follows the session.
#pragma once

#include "hostaddress.h"

#include <QByteArrayView>
#include <QString>

// Which way bytes passed the connection.
enum class TPassKind : quint8 { Sent, Received };
// How a connection ended, as it went on the wire.
enum class TEndKind : quint8 {
    ByDevice,  // the device's FIN came first, then ours
    ByUser,    // ours came first (Disconnect, closing the window), then the device's
    Reset,     // a reset, from either side
};
// A connection that is up, addresses as getsockname/getpeername give them.
struct TConnectionInfo {
    TSocketAddress local;  // platform/hostaddress.h
    TSocketAddress remote;
    bool accepted = false;  // the device dialled in (it sent the SYN)
};
// Follows the session as it passes the socket. Calls come on the window's
// thread in the order things happened; `time` is microseconds since the
// epoch (CLOCK_REALTIME), read once per call. Bytes are valid only during
// the call.
class TSessionObserver {
public:
    virtual ~TSessionObserver() = default;
    virtual void Opened(qint64 time, const TConnectionInfo& connection) = 0;
    virtual void Passed(qint64 time, TPassKind kind, QByteArrayView bytes) = 0;
    virtual void Ended(qint64 time, TEndKind how) = 0;
    // Every other event, in words: connecting, listening, a device turned
    // away, an error with the system's reason, bytes not sent, the TLS
    // session's version and cipher.
    virtual void Noted(qint64 time, const QString& text) = 0;
};
