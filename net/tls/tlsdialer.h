// How TLS links are made: a TCP link as the TCP dialer makes it, with a
// session over it, in which the program is the client of a device it
// connects to and the server of one that dials in.
#pragma once

#include "dialer.h"

#include <memory>

class TTcpDialer;
class TTlsContext;

class TTlsDialer final : public TDialer {
public:
    explicit TTlsDialer(std::shared_ptr<TTlsContext> context);
    ~TTlsDialer() override;

    void Connect(const QString& host, int port, int timeoutSeconds) override;
    // Refused when there is no certificate of the program's own to show.
    void Listen(const QString& address, int port) override;
    void Stop() override;
    QString ListenEndpoint() const override;
    int Handle() const override;
    void Trust(const TCertificate& certificate) override;

private:
    std::shared_ptr<TTlsContext> context_;
    // What the user typed for the device: its certificate must name it.
    QString peerName_;
    std::unique_ptr<TTcpDialer> tcp_;
};
