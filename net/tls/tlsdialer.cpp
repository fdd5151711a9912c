/*
 * Makes TLS links by letting a TCP dialer connect and listen, then wrapping the sockets it yields
 * in a TLS transport. Its events and the busy question go on to this dialer's own callbacks. No
 * handshake is run here: the link given to OnLinked still has it to do.
 */
#include "tlsdialer.h"

#include "sysutils.h"
#include "tcpdialer.h"
#include "tlscontext.h"
#include "tlstransport.h"

TTlsDialer::TTlsDialer(std::shared_ptr<TTlsContext> context) : context_(std::move(context))
{
    // peerName_ is read when a socket is ready, so Connect and Listen must set it before they call
    // the TCP dialer.
    tcp_ = std::make_unique<TTcpDialer>([this](int fd, bool accepted) -> std::unique_ptr<TLink> {
        return std::make_unique<TTlsTransport>(std::make_unique<TTcpLink>(fd, accepted), context_, peerName_,
                                               accepted ? TTlsTransport::TSide::Server : TTlsTransport::TSide::Client);
    });
    // The TCP dialer's callbacks are this dialer's, as the connection set them.
    tcp_->OnDialing = [this] {
        if (OnDialing)
            OnDialing();
    };
    tcp_->OnLinked = [this](std::unique_ptr<TLink> link) {
        if (OnLinked)
            OnLinked(std::move(link));
    };
    tcp_->OnFailed = [this](int error, const QString& reason) {
        if (OnFailed)
            OnFailed(error, reason);
    };
    tcp_->Busy = [this] { return Busy && Busy(); };
    tcp_->OnRefused = [this](const QString& device) {
        if (OnRefused)
            OnRefused(device);
    };
    tcp_->OnAcceptFailed = [this](int error) {
        if (OnAcceptFailed)
            OnAcceptFailed(error);
    };
}

TTlsDialer::~TTlsDialer() = default;

void TTlsDialer::Connect(const QString& host, int port, int timeoutSeconds)
{
    peerName_ = host;
    tcp_->Connect(host, port, timeoutSeconds);
}

void TTlsDialer::Listen(const QString& address, int port)
{
    // Checked before the port opens; otherwise the transport's constructor would throw the same
    // error only once a device dials in.
    if (!context_->HasOwnCertificate())
        throw ESocketError(TTlsContext::NoOwnCertificate());
    peerName_ = address;
    tcp_->Listen(address, port);
}

void TTlsDialer::Stop()
{
    tcp_->Stop();
}

QString TTlsDialer::ListenEndpoint() const
{
    return tcp_->ListenEndpoint();
}

int TTlsDialer::Handle() const
{
    return tcp_->Handle();
}

void TTlsDialer::Trust(const TCertificate& certificate)
{
    // Told to the shared context, which is what a transport asks in Trusted().
    context_->Trust(certificate.sha256);
}
