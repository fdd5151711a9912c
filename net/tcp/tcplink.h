// A TCP connection's bytes, the socket's own calls exactly as they are: the
// stream, its end in order or with a reset, and files passed from the
// system's cache.
#pragma once

#include "link.h"
#include "nativesocket_unix.h"

class TTcpLink final : public TLink {
public:
    // Takes over the connected socket `fd`.
    TTcpLink(int fd, bool accepted);
    ~TTcpLink() override;
    TTcpLink(const TTcpLink&) = delete;
    TTcpLink& operator=(const TTcpLink&) = delete;

    TIo Receive(char* buffer, qsizetype count) override;
    TIo Send(const char* bytes, qsizetype count) override;
    TIo Peek() override;
    qsizetype Waiting() const override;
    bool HoldsUnannounced() const override { return false; }
    qsizetype Unflushed() const override { return 0; }
    QString Failure() const override { return {}; }
    qint64 End(TEndHow& how) override;
    void Release() override;
    TLinkState State() const override;
    int PendingError() const override;
    bool ZeroCopy() const override { return true; }
    qsizetype PassFile(int file, qint64 offset, qsizetype size, int& error) override;
    const TEndpoint& Endpoint() const override { return endpoint_; }
    bool Datagrams() const override { return false; }
    int Handle() const override { return fd_; }

    // For a session over the stream, which ends its own part first: whether
    // the peer lets an orderly end happen (it does not flood the
    // connection), after what came in has been dropped.
    bool EndsInOrder();
    // Our end of the stream goes out after everything the system took.
    void EndSending();
    // The close that follows is a reset; returns what the system still held
    // unsent, which the reset drops.
    qint64 ResetOnClose();

private:
    int fd_;
    TEndpoint endpoint_;
};
