// One connection's bytes as a transport carries them, whatever it is: a
// TCP stream, a TLS session over one, datagrams, a serial line. The
// connection's state machine drives every link the same way, on the
// window's thread, never waiting.
#pragma once

#include "certificate.h"
#include "endpoint.h"

#include <QString>
#include <QStringList>
#include <QtGlobal>
#include <limits>

struct TIo {
    enum TKind {
        Done,       // `bytes` moved (for a peek: data is there)
        Again,      // nothing now; `wantWrite` says which readiness moves it on
        Ended,      // the peer ended the stream in order
        Truncated,  // the peer closed without ending the session it had opened
        Failed,     // the system refused: `error` is its errno
        Broken,     // the session failed (an alert, a protocol fault): see Failure()
    };
    TKind kind = Done;
    qsizetype bytes = 0;
    int error = 0;
    bool wantWrite = false;
};

// How a link ends: in order, after everything taken has gone out, or at
// once, dropping what the system still held.
enum class TEndHow : quint8 { Orderly, Reset };

// How far the link has come towards its end, as the system holds it.
// Unknown when the system cannot tell.
enum class TLinkState : quint8 { Open, EndedByPeer, Reset, Unknown };

// Of the bytes a Receive gave over datagrams: whether they are a
// datagram's first bytes, and whether the system cut that datagram short.
struct TDatagramPiece {
    bool first = false;
    bool cut = false;
};

class TLink {
public:
    virtual ~TLink() = default;

    virtual TIo Receive(char* buffer, qsizetype count) = 0;
    virtual TIo Send(const char* bytes, qsizetype count) = 0;
    // Whether data can be read now, without taking it.
    virtual TIo Peek() = 0;
    // An upper bound of the bytes a receive could give now.
    virtual qsizetype Waiting() const = 0;
    // Something to read that the system will not announce again: bytes or
    // an end already taken off the socket and held inside the link.
    virtual bool HoldsUnannounced() const = 0;
    // Bytes counted as sent that the link still holds, not yet in the
    // system: lost if the connection ends now.
    virtual qsizetype Unflushed() const = 0;
    // The last Broken or Truncated result in words; empty when the system's
    // reason says it all.
    virtual QString Failure() const = 0;
    // The peer has closed without ending the session it had opened: its
    // end came, though not in order, and no later call can do more.
    virtual bool CutShort() const { return false; }

    // Tells the peer that nothing more will come, as far as the system
    // takes it now. An orderly end the peer would not let happen (it floods
    // the connection) becomes a reset. Returns the bytes taken that the end
    // dropped, and sets `how` to the end made.
    virtual qint64 End(TEndHow& how) = 0;
    // Lets go of the system's resources in the way the transport needs: a
    // stream ended in order goes to the closing streams, which deliver what
    // is still on its way. Handle() is -1 afterwards.
    virtual void Release() = 0;
    virtual TLinkState State() const = 0;
    // The error a failed link left in the system, 0 for none.
    virtual int PendingError() const = 0;

    // Whether a file's bytes may go from the system's cache to the link
    // without being read in: only when they go out as they are.
    virtual bool ZeroCopy() const = 0;
    // While ZeroCopy: hands the system up to `size` bytes of the open file
    // `file` from `offset`. Returns the count taken, 0 at the file's end,
    // -1 with `error` EAGAIN when it takes none now or with the reason it
    // failed, which may be the file's or the link's.
    virtual qsizetype PassFile(int file, qint64 offset, qsizetype size, int& error) = 0;

    virtual const TEndpoint& Endpoint() const = 0;
    // Each Receive and Send is one whole datagram, rather than a piece of a
    // stream.
    virtual bool Datagrams() const = 0;
    // The descriptor the connection watches for readiness.
    virtual int Handle() const = 0;
    // The most of a file's bytes one Send takes: for datagrams, the size a
    // file is cut into, each piece one datagram.
    virtual qsizetype FilePiece() const { return std::numeric_limits<qsizetype>::max(); }
    // What the user is told of in words that does not end the link (for
    // datagrams: one cut, ones the system dropped, a device's port
    // unreachable), each once.
    virtual QStringList TakeNotices() { return {}; }
    // What the bytes the last Receive gave were of a datagram; nothing for
    // a stream.
    virtual TDatagramPiece LastPiece() const { return {}; }
    // Datagrams the system dropped since the link was made, because they
    // came faster than they were taken, as far as it has told.
    virtual qint64 Dropped() const { return 0; }

    // A transport with a session of its own over the connection (TLS)
    // opens it before any byte of the application's passes: Done once it is
    // up, Again while it needs the system. A link without one is up at once.
    virtual bool HasSession() const { return false; }
    virtual TIo Handshake() { return {}; }
    // How long the handshake may take before it is given up.
    virtual int HandshakeTimeoutMs() const { return 0; }
    // After the handshake: whether the peer is trusted, and if not what it
    // showed, for the user to judge (TDialer::Trust keeps the answer).
    virtual bool Trusted() const { return true; }
    virtual TCertificate PeerCertificate() const { return {}; }
    // The session's protocol version and cipher, empty for none.
    virtual QString Session() const { return {}; }
    // True once for each renegotiation the peer has completed.
    virtual bool TakeRenegotiated() { return false; }
};
