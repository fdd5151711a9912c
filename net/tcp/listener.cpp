#include "listener.h"

#include "dispatch.h"
#include "nativesocket_unix.h"
#include "sysutils.h"

#include <QSocketNotifier>
#include <QTimer>
#include <cerrno>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Long enough that a process out of descriptors does not spin, short
// enough that a device barely waits once one is free again.
constexpr int kPauseAfterErrorMs = 200;

ESocketError ListenError(int error, const TSocketAddress& address, const char* operation)
{
    return ESocketError(QStringLiteral("Cannot listen on %1: %2, on %3")
                            .arg(address.Endpoint(), SysErrorMessage(error), QString::fromLatin1(operation)));
}

}  // namespace

TListener::TListener(QObject* parent) : QObject(parent), pause_(new QTimer(this))
{
    pause_->setSingleShot(true);
    pause_->setInterval(kPauseAfterErrorMs);
    connect(pause_, &QTimer::timeout, this, [this] {
        if (notifier_)
            notifier_->setEnabled(true);
    });
}

TListener::~TListener()
{
    Stop();
}

void TListener::Stop()
{
    pause_->stop();
    if (notifier_) {
        notifier_->setEnabled(false);
        // It may be the one whose signal is being handled right now.
        notifier_->deleteLater();
        notifier_ = nullptr;
    }
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void TListener::Listen(const TSocketAddress& address)
{
    const int fd = ::socket(address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        throw ListenError(errno, address, "socket");
    // A port the last run used may still hold connections in TIME_WAIT.
    const int on = 1;
    const int off = 0;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    if (address.Family() == AF_INET6)
        ::setsockopt(fd, IPPROTO_IPV6, IPV6_V6ONLY, &off, sizeof off);
    if (::bind(fd, address.Raw(), address.length) != 0 || ::listen(fd, SOMAXCONN) != 0) {
        const int error = errno;
        ::close(fd);
        throw ListenError(error, address, "bind");
    }
    fd_ = fd;
    bound_ = TSocketAddress::Local(fd_);
    notifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(notifier_, &QSocketNotifier::activated, this, [this] { Dispatch([this] { AcceptWaiting(); }); });
}

void TListener::AcceptWaiting()
{
    while (fd_ >= 0) {
        const int fd = ::accept4(fd_, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd >= 0) {
            if (OnAccept)
                OnAccept(fd);
            else
                ::close(fd);
            continue;
        }
        const int error = errno;
        // A device that gave up before it was taken, or a signal: the next
        // one may be waiting all the same.
        if (error == ECONNABORTED || error == EINTR || error == EPROTO)
            continue;
        if (WouldBlock(error))
            return;
        notifier_->setEnabled(false);
        pause_->start();
        if (OnError)
            OnError(error);
        return;
    }
}
