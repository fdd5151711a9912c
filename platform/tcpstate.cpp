/*
 * Asks the kernel about a TCP socket and empties its receive side. The queries change nothing and
 * answer zero or false when their calls fail; only DrainReceived consumes data. StillDelivering
 * pairs the connection state with Unacknowledged, which uses that state to correct the kernel's
 * count.
 */
#include "tcpstate.h"

#include <algorithm>
#include <cerrno>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

constexpr qsizetype kDrainAtClose = qsizetype(4) << 20;

int TcpState(int fd)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 ? info.tcpi_state : -1;
}

}  // namespace

Drained DrainReceived(int fd)
{
    int queued = 0;
    ::ioctl(fd, FIONREAD, &queued);
    char sink[1 << 16];
    // With 100 KiB waiting at the start, the loop gives up as Flooded once 4 MiB and 100 KiB have
    // been dropped; an interrupted read is simply retried.
    for (qsizetype drained = 0; drained < qsizetype(std::max(queued, 0)) + kDrainAtClose;) {
        const ssize_t received = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
        if (received > 0)
            drained += received;
        else if (received == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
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
    // With 100 data bytes outstanding and the end queued, the kernel reports 101 and 100 is
    // returned.
    const bool endQueued = state == TCP_FIN_WAIT1 || state == TCP_CLOSING || state == TCP_LAST_ACK;
    return std::max<qint64>(queued - (endQueued ? 1 : 0), 0);
}
