// How the bytes of one connection cross the socket: as they are, or through
// a TLS session. The connection object drives both the same way, on the
// window's thread, never waiting.
#pragma once

#include <QString>
#include <QtGlobal>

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

class TTransport {
public:
    virtual ~TTransport() = default;
    virtual TIo Receive(char* buffer, qsizetype count) = 0;
    virtual TIo Send(const char* bytes, qsizetype count) = 0;
    // Whether data can be read now, without taking it.
    virtual TIo Peek() = 0;
    // An upper bound of the bytes a receive could give now.
    virtual qsizetype Waiting() const = 0;
    // Something to read that the socket will not announce again: bytes or
    // an end already taken off the socket and held inside the transport.
    virtual bool HoldsUnannounced() const = 0;
    // Whether a file's bytes may go from the kernel straight to the socket
    // (sendfile): only when they go out as they are.
    virtual bool ZeroCopy() const = 0;
    // Tells the peer, as far as the socket takes it now, that nothing more
    // will come, before the socket's own end.
    virtual void End() = 0;
    // Bytes counted as sent that the transport still holds, not yet in the
    // socket: lost if the connection ends now.
    virtual qsizetype Unflushed() const = 0;
    // The last Broken or Truncated result in words; empty for clear text.
    virtual QString Failure() const = 0;
    // The peer has closed without ending the session it had opened: its
    // end came, though not in order, and no later call can do more.
    virtual bool CutShort() const = 0;
};

// Clear text: the socket's own calls, exactly as they were before any
// transport existed.
class TPlainTransport final : public TTransport {
public:
    explicit TPlainTransport(int fd) : fd_(fd) {}
    TIo Receive(char* buffer, qsizetype count) override;
    TIo Send(const char* bytes, qsizetype count) override;
    TIo Peek() override;
    qsizetype Waiting() const override;
    bool HoldsUnannounced() const override { return false; }
    bool ZeroCopy() const override { return true; }
    void End() override {}
    qsizetype Unflushed() const override { return 0; }
    QString Failure() const override { return {}; }
    bool CutShort() const override { return false; }

private:
    int fd_;
};
