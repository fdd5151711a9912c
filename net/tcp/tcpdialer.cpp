#include "tcpdialer.h"

#include "connectattempts.h"
#include "dispatch.h"
#include "listener.h"
#include "resolver.h"
#include "syserror.h"
#include "sysutils.h"
#include "tcplink.h"

#include <cerrno>
#include <chrono>

TTcpDialer::TTcpDialer(TMakeLink make) : make_(std::move(make))
{
    if (!make_)
        make_ = [](int fd, bool accepted) { return std::make_unique<TTcpLink>(fd, accepted); };
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this, [this] { Dispatch([this] { TimedOut(); }); });
}

TTcpDialer::~TTcpDialer()
{
    Stop();
}

void TTcpDialer::Connect(const QString& host, int port, int timeoutSeconds)
{
    Stop();
    const THostText text = HostToDial(host, port);
    if (OnDialing)
        OnDialing();
    connecting_ = true;
    timeoutSeconds_ = timeoutSeconds;
    timer_.start(std::chrono::seconds(timeoutSeconds));
    named_ = text.kind == THostText::TKind::Name;
    if (named_) {
        Resolve(text.name, port);
        return;
    }
    if (const int error = TryAddresses({text.address})) {
        Stop();
        throw SocketError(error, "connect");
    }
}

void TTcpDialer::Resolve(const QByteArray& name, int port)
{
    TResolver::Start(this, name, port, [this, attempt = attempt_](const TResolution& resolution) {
        Dispatch([&] {
            if (attempt != attempt_ || !connecting_)
                return;
            if (resolution.addresses.isEmpty())
                Failed(EHOSTUNREACH, resolution.error);
            else if (const int error = TryAddresses(resolution.addresses))
                Failed(error, attempts_ ? attempts_->FailureDetail() : QString());
        });
    });
}

int TTcpDialer::TryAddresses(const QList<TSocketAddress>& addresses)
{
    attempts_ = new TConnectAttempts(addresses, this);
    attempts_->OnConnected = [this](int fd, const TSocketAddress&) { Made(fd, false); };
    // For an address typed as such, the system's reason alone says it all.
    attempts_->OnFailed = [this](const QString& detail, int error) { Failed(error, named_ ? detail : QString()); };
    return attempts_->Start();
}

void TTcpDialer::Made(int fd, bool accepted)
{
    if (!accepted) {
        timer_.stop();
        connecting_ = false;
        DropAttempts();
    }
    std::unique_ptr<TLink> link;
    try {
        link = make_(fd, accepted);
    } catch (const ESocketError& e) {
        if (OnFailed)
            OnFailed(EPROTO, e.Message());
        return;
    }
    if (OnLinked)
        OnLinked(std::move(link));
}

// The system would go on asking for minutes; the device has had its time.
void TTcpDialer::TimedOut()
{
    if (!connecting_)
        return;
    // Of a name, every address tried is named with what became of it; those
    // still trying stop now, so that none can connect behind the report.
    QString reason = QStringLiteral("%1, after %2 s").arg(SysErrorMessage(ETIMEDOUT)).arg(timeoutSeconds_);
    if (attempts_ && named_) {
        attempts_->GiveUp(timeoutSeconds_);
        reason = attempts_->FailureDetail();
    }
    DropAttempts();
    Failed(ETIMEDOUT, reason);
}

void TTcpDialer::Failed(int error, const QString& reason)
{
    timer_.stop();
    connecting_ = false;
    ++attempt_;
    if (OnFailed)
        OnFailed(error, reason);
}

void TTcpDialer::DropAttempts()
{
    if (!attempts_)
        return;
    attempts_->Cancel();
    // Its own callback may be running right now.
    attempts_->deleteLater();
    attempts_ = nullptr;
}

void TTcpDialer::Listen(const QString& address, int port)
{
    Stop();
    const TSocketAddress at = AddressToListenOn(address, port);
    auto* listener = new TListener(this);
    try {
        listener->Listen(at);
    } catch (...) {
        delete listener;
        throw;
    }
    listener->OnAccept = [this](int fd) { Accepted(fd); };
    listener->OnError = [this](int error) {
        if (OnAcceptFailed)
            OnAcceptFailed(error);
    };
    listener_ = listener;
}

void TTcpDialer::Accepted(int fd)
{
    if (Busy && Busy()) {
        // One device at a time: the next is turned away at once rather than
        // left waiting for an answer that never comes.
        const QString device = TSocketAddress::Peer(fd).Endpoint();
        CloseSocket(fd);
        if (OnRefused)
            OnRefused(device);
        return;
    }
    Made(fd, true);
}

void TTcpDialer::Stop()
{
    ++attempt_;
    connecting_ = false;
    timer_.stop();
    DropAttempts();
    if (!listener_)
        return;
    listener_->Stop();
    // Its own callback may be running right now.
    listener_->deleteLater();
    listener_ = nullptr;
}

QString TTcpDialer::ListenEndpoint() const
{
    return listener_ ? listener_->Address().Endpoint() : QString();
}

int TTcpDialer::Handle() const
{
    return attempts_ ? attempts_->Handle() : -1;
}
