// One TLS session over a TCP link, on OpenSSL: the handshake, the
// application's bytes both ways, the checks of the device's certificate,
// and every way the session can fail, in words.
#pragma once

#include "certificate.h"
#include "link.h"
#include "tcplink.h"

#include <QList>
#include <memory>
#include <optional>

struct ssl_st;
class TTlsContext;

class TTlsTransport final : public TLink {
public:
    // Which end of the session the program is: the client of a device it
    // connected to, or the server of a device that dialled in while it listened.
    enum class TSide { Client, Server };

    // `peerName` is what the user typed for the device: the certificate
    // must be issued for that name, or for that address when it is one.
    // A server needs the program's own certificate and asks the device for none.
    TTlsTransport(std::unique_ptr<TTcpLink> tcp, std::shared_ptr<TTlsContext> context, const QString& peerName,
                  TSide side = TSide::Client);
    ~TTlsTransport() override;
    TTlsTransport(const TTlsTransport&) = delete;
    TTlsTransport& operator=(const TTlsTransport&) = delete;

    bool HasSession() const override { return true; }
    // Done once the session is up; Again while it needs the socket.
    TIo Handshake() override;
    int HandshakeTimeoutMs() const override;
    // After the handshake: the device's certificate and the checks it failed.
    TCertificate PeerCertificate() const override;
    // Every check passed, or its fingerprint is trusted; always for a server,
    // which vouches for itself rather than asking the device to.
    bool Trusted() const override;
    // The protocol version and cipher, as "TLSv1.3, TLS_AES_256_GCM_SHA384".
    QString Session() const override;
    // True once for each renegotiation the device has completed.
    bool TakeRenegotiated() override;

    TIo Receive(char* buffer, qsizetype count) override;
    TIo Send(const char* bytes, qsizetype count) override;
    TIo Peek() override;
    qsizetype Waiting() const override;
    bool HoldsUnannounced() const override;
    qsizetype Unflushed() const override { return sealed_.size(); }
    QString Failure() const override { return failure_; }
    // close_notify first, then the stream's own end.
    qint64 End(TEndHow& how) override;
    void Release() override { tcp_->Release(); }
    TLinkState State() const override { return tcp_->State(); }
    int PendingError() const override { return tcp_->PendingError(); }
    // The file's bytes are sealed: they are read in and sent as any.
    bool ZeroCopy() const override { return false; }
    qsizetype PassFile(int file, qint64 offset, qsizetype size, int& error) override;
    const TEndpoint& Endpoint() const override { return endpoint_; }
    bool Datagrams() const override { return false; }
    int Handle() const override { return tcp_->Handle(); }
    bool CutShort() const override { return finished_ && finished_->kind == TIo::Truncated; }

private:
    static int Verify(int ok, struct x509_store_ctx_st* store);
    static void Info(const ssl_st* ssl, int where, int value);
    static void Message(int writing, int version, int contentType, const void* bytes, size_t length, ssl_st* ssl,
                        void* transport);
    static QString AlertText(int alert);
    TIo Outcome(int result, int savedErrno);
    TIo Seal(const char* bytes, qsizetype count);
    TIo Finish(TIo result, const QString& words);
    TIo Replay() const;
    QString BrokenWords(unsigned long error) const;
    QString OwnReason(unsigned long error) const;

    void Close();

    std::unique_ptr<TTcpLink> tcp_;
    TEndpoint endpoint_;
    std::shared_ptr<TTlsContext> context_;
    ssl_st* ssl_;
    QString peerName_;
    TSide side_;
    QList<int> verifyErrors_;
    bool established_ = false;
    bool renegotiating_ = false;
    bool renegotiated_ = false;
    // The last alert the device sent, as OpenSSL numbers it.
    int alertReceived_ = -1;
    // The last alert the program sent the device.
    int alertSent_ = -1;
    // The body of the device's certificate message, once it has come.
    size_t certificateSize_ = 0;
    // Once the session has ended or failed, every later call gives the same.
    std::optional<TIo> finished_;
    QString failure_;
    // A record OpenSSL has sealed that the socket has not taken whole.
    QByteArray sealed_;
};
