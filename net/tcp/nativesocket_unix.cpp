#include "nativesocket_unix.h"

#include "pipesignal.h"

#include <QFile>
#include <algorithm>
#include <cerrno>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// The most a device on this system can have queued to send: twice the
// largest send buffer it may set or grow to, as the system counts buffers
// at double, and a few MiB more on the way. A device that sent that much
// and stopped is no flood; remote devices hold less.
qsizetype DrainAtClose()
{
    static const qsizetype allowance = [] {
        qsizetype largest = qsizetype(4) << 20;
        for (const char* path : {"/proc/sys/net/core/wmem_max", "/proc/sys/net/ipv4/tcp_wmem"}) {
            QFile file(QString::fromLatin1(path));
            if (file.open(QIODevice::ReadOnly))
                largest = std::max(largest, qsizetype(file.readAll().simplified().split(' ').last().toLongLong()));
        }
        return 2 * largest + (qsizetype(4) << 20);
    }();
    return allowance;
}

int TcpState(int fd)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 ? info.tcpi_state : -1;
}

}  // namespace

bool WouldBlock(int error)
{
    return error == EAGAIN || error == EWOULDBLOCK || error == EINTR;
}

void CloseSocket(int fd)
{
    ::close(fd);
}

void KeepUrgentInline(int fd)
{
    const int on = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_OOBINLINE, &on, sizeof on);
}

TStreamState StreamState(int fd)
{
    switch (TcpState(fd)) {
    case -1:
        return TStreamState::Unknown;
    case TCP_CLOSE_WAIT:
    case TCP_LAST_ACK:
        return TStreamState::EndedByPeer;
    case TCP_CLOSE:
        return TStreamState::Reset;
    default:
        return TStreamState::Open;
    }
}

int PendingError(int fd)
{
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length);
    return error;
}

void EndSending(int fd)
{
    ::shutdown(fd, SHUT_WR);
}

void ResetOnClose(int fd)
{
    const linger reset{1, 0};
    ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
}

Drained DrainReceived(int fd)
{
    int queued = 0;
    ::ioctl(fd, FIONREAD, &queued);
    char sink[1 << 16];
    for (qsizetype drained = 0; drained < qsizetype(std::max(queued, 0)) + DrainAtClose();) {
        const ssize_t received = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (received > 0)
            drained += received;
        else if (received == 0 || !WouldBlock(errno))
            return Drained::Ended;
        else if (errno != EINTR)
            return Drained::Empty;
    }
    return Drained::Flooded;
}

qint64 NeverSent(int fd)
{
    int unsent = 0;
    return ::ioctl(fd, SIOCOUTQNSD, &unsent) == 0 ? unsent : 0;
}

bool StillDelivering(int fd)
{
    return TcpState(fd) == TCP_FIN_WAIT1 && Unacknowledged(fd) > 0;
}

qint64 Unacknowledged(int fd)
{
    int queued = 0;
    if (::ioctl(fd, SIOCOUTQ, &queued) != 0)
        return 0;
    // Once our end has been sent, or queued behind the data, it counts as one
    // byte of the queue until the peer acknowledges it.
    const int state = TcpState(fd);
    const bool endQueued = state == TCP_FIN_WAIT1 || state == TCP_CLOSING || state == TCP_LAST_ACK;
    return std::max<qint64>(queued - (endQueued ? 1 : 0), 0);
}

qsizetype SendFile(int fd, int file, qint64 offset, qsizetype size, int& error)
{
    off_t at = offset;
    ssize_t sent = 0;
    {
        const TPipeSignalHeld held;
        sent = ::sendfile(fd, file, &at, static_cast<size_t>(size));
    }
    const int reason = errno;
    if (sent >= 0)
        return sent;
    error = WouldBlock(reason) ? EAGAIN : reason;
    return -1;
}
