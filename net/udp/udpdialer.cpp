/*
 * Opens UDP sockets and hands them over as links, either connected to one device or bound to a
 * local address. Connect looks up a name if it must, then reports through OnLinked or OnFailed;
 * Listen waits for a first datagram and gives the bound socket itself to the link. UDP has no
 * handshake, so a link from Connect does not show that the device is there. Work that finishes
 * late is told apart by attempt_, which Stop and each outcome of Connect raise.
 */
#include "udpdialer.h"

#include "dispatch.h"
#include "resolver.h"
#include "sysutils.h"

#include <QSocketNotifier>
#include <cerrno>
#include <chrono>
#include <sys/socket.h>
#include <unistd.h>

TUdpDialer::TUdpDialer(const TUdpOptions& options) : options_(options)
{
    timer_.setSingleShot(true);
    connect(&timer_, &QTimer::timeout, this,
            [this] { Dispatch([this] { Failed(ETIMEDOUT, SysErrorMessage(ETIMEDOUT)); }); });
}

TUdpDialer::~TUdpDialer()
{
    Stop();
}

void TUdpDialer::Connect(const QString& host, int port, int timeoutSeconds)
{
    Stop();
    const THostText text = HostToDial(host, port);
    // A datagram to port 0 goes nowhere: the system would refuse each one.
    if (port == 0)
        throw ESocketError(QStringLiteral("Port 0 cannot be sent to: type the device's port"));
    if (OnDialing)
        OnDialing();
    // In effect this bounds the name lookup, since connecting a UDP socket only sets its peer and
    // does not wait.
    timer_.start(std::chrono::seconds(timeoutSeconds));
    // The number is copied now: if Stop made it 5 and a timeout then makes it 6, a lookup that
    // answers later still holds 5 and opens nothing.
    const auto open = [this, attempt = attempt_](const TSocketAddress& address) {
        if (attempt != attempt_)
            return;
        int error = 0;
        QString reason;
        std::unique_ptr<TLink> link = Open(address, error, reason);
        if (link)
            Linked(std::move(link));
        else
            Failed(error, reason);
    };
    if (text.kind == THostText::TKind::Address) {
        // Told after the call, as every outcome is.
        QTimer::singleShot(0, this, [open, address = text.address] { Dispatch([&] { open(address); }); });
        return;
    }
    TResolver::Start(this, text.name, port, [this, open, attempt = attempt_](const TResolution& resolution) {
        Dispatch([&] {
            if (attempt != attempt_)
                return;
            if (resolution.addresses.isEmpty())
                Failed(EHOSTUNREACH, resolution.error);
            else
                open(resolution.addresses.first());
        });
    });
}

// On success the link takes the descriptor; on failure it is closed here, and error and reason are
// filled in.
std::unique_ptr<TLink> TUdpDialer::Open(const TSocketAddress& address, int& error, QString& reason)
{
    const int fd = OpenUdp(address.Family());
    if (IsBroadcast(address))
        AllowBroadcast(fd);
    if (IsMulticast(address))
        reason = SetMulticastSending(fd, address.Family(), options_.multicast);
    if (!reason.isEmpty()) {
        error = ENODEV;
    } else if (::connect(fd, address.Raw(), address.length) != 0) {
        error = errno;
        reason = QStringLiteral("%1: %2").arg(address.Endpoint(), UdpErrorText(error));
    } else {
        return std::make_unique<TUdpLink>(fd, false, options_);
    }
    ::close(fd);
    return nullptr;
}

void TUdpDialer::Linked(std::unique_ptr<TLink> link)
{
    timer_.stop();
    // The attempt is over before the callback runs, so a callback that calls Connect again keeps
    // its new timer and number.
    ++attempt_;
    if (OnLinked)
        OnLinked(std::move(link));
}

void TUdpDialer::Failed(int error, const QString& reason)
{
    timer_.stop();
    ++attempt_;
    if (OnFailed)
        OnFailed(error, reason);
}

void TUdpDialer::Listen(const QString& address, int port)
{
    Stop();
    const TSocketAddress at = AddressToListenOn(address, port);
    const int fd = OpenUdp(at.Family());
    if (::bind(fd, at.Raw(), at.length) != 0) {
        // Saved first, because close may overwrite errno.
        const int error = errno;
        ::close(fd);
        throw ESocketError(QStringLiteral("Cannot listen on %1: %2").arg(at.Endpoint(), SysErrorMessage(error)));
    }
    if (IsMulticast(at)) {
        QString why = JoinGroup(fd, at, options_.multicast);
        if (why.isEmpty())
            why = SetMulticastSending(fd, at.Family(), options_.multicast);
        if (!why.isEmpty()) {
            ::close(fd);
            throw ESocketError(QStringLiteral("Cannot join the group %1: %2").arg(at.Text(), why));
        }
    }
    listening_ = fd;
    // Asked of the socket, since binding to port 0 lets the system pick the port.
    bound_ = TSocketAddress::Local(fd);
    // The first datagram stays in the socket for the link to take.
    heard_ = new QSocketNotifier(qintptr(fd), QSocketNotifier::Read, this);
    connect(heard_, &QSocketNotifier::activated, this, [this] { Dispatch([this] { Heard(); }); });
}

void TUdpDialer::Heard()
{
    const int fd = listening_;
    // A notification that comes after Stop finds -1 here.
    if (fd < 0)
        return;
    // Cleared first, so that CloseListening drops the notifier but leaves open the descriptor the
    // link is about to take.
    listening_ = -1;
    CloseListening();
    if (OnLinked)
        OnLinked(std::make_unique<TUdpLink>(fd, true, options_));
}

void TUdpDialer::CloseListening()
{
    if (heard_) {
        // Deletion is deferred, so it must stop watching now, before the descriptor is closed or
        // handed over.
        heard_->setEnabled(false);
        // Its own signal may be under way right now.
        heard_->deleteLater();
        heard_ = nullptr;
    }
    if (listening_ >= 0)
        ::close(listening_);
    listening_ = -1;
    bound_ = {};
}

void TUdpDialer::Stop()
{
    ++attempt_;
    timer_.stop();
    CloseListening();
}

QString TUdpDialer::ListenEndpoint() const
{
    return bound_.IsValid() ? bound_.Endpoint() : QString();
}
