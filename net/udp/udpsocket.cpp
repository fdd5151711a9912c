/*
 * Makes UDP sockets, sets them up for broadcast and multicast, and moves datagrams through them in
 * batches. A socket comes from OpenUdp; the broadcast and multicast calls then set options on its
 * descriptor, which the caller keeps and closes. For receiving, a TDatagramBatch owns buffers that
 * one Receive fills and the accessors read by index until the next Receive overwrites them.
 * Sending keeps no state between calls. Apart from OpenUdp, which throws, failures come back as an
 * errno or as words ready to show.
 */
#include "udpsocket.h"

#include "sysutils.h"

#include <cerrno>
#include <cstring>
#include <ifaddrs.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What a receive buffer is asked to be. The system cuts the request down to
// its limit (net.core.rmem_max) unless the program may exceed it; a flood
// of small datagrams fills a buffer of the default size in a few hundred.
constexpr int kWantedReceiveBuffer = 32 << 20;

// The result is dropped, so this serves only options whose refusal leaves the socket usable.
void SetOption(int fd, int level, int name, int value)
{
    ::setsockopt(fd, level, name, &value, sizeof value);
}

// Reads the storage as IPv4 without a check, so the caller must have tested the family first. The
// address stays in network byte order.
in_addr Four(const TSocketAddress& address)
{
    return reinterpret_cast<const sockaddr_in&>(address.storage).sin_addr;
}

const in6_addr& Six(const TSocketAddress& address)
{
    return reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_addr;
}

// The interface's index by its name; 0 for none named.
QString InterfaceIndex(const TMulticastOptions& options, unsigned& index)
{
    index = 0;
    if (options.interface.isEmpty())
        return {};
    // The system numbers interfaces from 1, so 0 after a lookup means the name is unknown, while 0
    // with no name given leaves the choice to the system.
    index = ::if_nametoindex(options.interface.toLocal8Bit().constData());
    if (index == 0)
        return QStringLiteral("there is no network interface named \"%1\"").arg(options.interface);
    return {};
}

QString MulticastFailure(int error, const TMulticastOptions& options)
{
    // With no interface named, ENODEV means that the system found no route from which to pick one,
    // which its own message would not tell.
    if (error == ENODEV && options.interface.isEmpty())
        return QStringLiteral(
                   "no route leads to multicast groups (add one, or name the interface with "
                   "--multicast-if): %1")
            .arg(SysErrorMessage(error));
    return SysErrorMessage(error);
}

}  // namespace

struct TDatagramBatch::TSlot {
    iovec vector{};
    sockaddr_storage from{};
    // Room for the drop counter the system puts beside each datagram.
    alignas(cmsghdr) char control[CMSG_SPACE(sizeof(quint32))]{};
};

int OpenUdp(int family)
{
    const int fd = ::socket(family, SOCK_DGRAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_UDP);
    if (fd < 0)
        throw ESocketError(QStringLiteral("Socket error: %1, on socket").arg(SysErrorMessage(errno)));
    // With V6ONLY off, IPv4 senders reach this socket too, their addresses mapped into IPv6 ones.
    if (family == AF_INET6)
        SetOption(fd, IPPROTO_IPV6, IPV6_V6ONLY, 0);
    SetOption(fd, SOL_SOCKET, SO_RXQ_OVFL, 1);
    // The forced form may pass the system's limit but needs a privilege; when it is refused, the
    // plain request is made and is cut to the limit.
    if (::setsockopt(fd, SOL_SOCKET, SO_RCVBUFFORCE, &kWantedReceiveBuffer, sizeof kWantedReceiveBuffer) != 0)
        SetOption(fd, SOL_SOCKET, SO_RCVBUF, kWantedReceiveBuffer);
    return fd;
}

bool IsBroadcast(const TSocketAddress& address)
{
    if (address.Family() != AF_INET)
        return false;
    const in_addr target = Four(address);
    if (target.s_addr == INADDR_BROADCAST)
        return true;
    ifaddrs* interfaces = nullptr;
    if (::getifaddrs(&interfaces) != 0)
        return false;
    bool found = false;
    // The flag is tested first because the broadcast field shares its place with a point-to-point
    // link's far address.
    for (const ifaddrs* at = interfaces; at && !found; at = at->ifa_next)
        found = (at->ifa_flags & IFF_BROADCAST) && at->ifa_broadaddr && at->ifa_broadaddr->sa_family == AF_INET &&
                reinterpret_cast<const sockaddr_in*>(at->ifa_broadaddr)->sin_addr.s_addr == target.s_addr;
    ::freeifaddrs(interfaces);
    return found;
}

bool IsMulticast(const TSocketAddress& address)
{
    if (address.Family() == AF_INET)
        return IN_MULTICAST(ntohl(Four(address).s_addr));
    return address.Family() == AF_INET6 && IN6_IS_ADDR_MULTICAST(&Six(address));
}

void AllowBroadcast(int fd)
{
    SetOption(fd, SOL_SOCKET, SO_BROADCAST, 1);
}

QString JoinGroup(int fd, const TSocketAddress& group, const TMulticastOptions& options)
{
    unsigned index = 0;
    if (QString missing = InterfaceIndex(options, index); !missing.isEmpty())
        return missing;
    int result = 0;
    if (group.Family() == AF_INET) {
        ip_mreqn request{};
        request.imr_multiaddr = Four(group);
        request.imr_ifindex = int(index);
        result = ::setsockopt(fd, IPPROTO_IP, IP_ADD_MEMBERSHIP, &request, sizeof request);
    } else {
        ipv6_mreq request{};
        request.ipv6mr_multiaddr = Six(group);
        request.ipv6mr_interface = index;
        result = ::setsockopt(fd, IPPROTO_IPV6, IPV6_JOIN_GROUP, &request, sizeof request);
    }
    return result == 0 ? QString() : MulticastFailure(errno, options);
}

QString SetMulticastSending(int fd, int family, const TMulticastOptions& options)
{
    unsigned index = 0;
    if (QString missing = InterfaceIndex(options, index); !missing.isEmpty())
        return missing;
    // Each call gives 0 or -1, so or-ing the results leaves nonzero if either failed. An index of
    // 0 skips the interface option and leaves the choice to the routes.
    int failed = 0;
    if (family == AF_INET) {
        if (index != 0) {
            ip_mreqn request{};
            request.imr_ifindex = int(index);
            failed |= ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_IF, &request, sizeof request);
        }
        failed |= ::setsockopt(fd, IPPROTO_IP, IP_MULTICAST_TTL, &options.hops, sizeof options.hops);
    } else {
        if (index != 0)
            failed |= ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_IF, &index, sizeof index);
        failed |= ::setsockopt(fd, IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &options.hops, sizeof options.hops);
    }
    return failed == 0 ? QString() : MulticastFailure(errno, options);
}

QString UdpErrorText(int error)
{
    const QString system = SysErrorMessage(error);
    switch (error) {
    case ECONNREFUSED:
        return QStringLiteral("the device answered that nothing listens on its port (ICMP port unreachable): %1")
            .arg(system);
    case EACCES:
        return QStringLiteral("sending to a broadcast address is not allowed on this socket: %1").arg(system);
    case EMSGSIZE:
        return QStringLiteral("the datagram is larger than the network can carry: %1").arg(system);
    default:
        return system;
    }
}

TDatagramBatch::TDatagramBatch(int capacity, qsizetype slot)
    : slot_(slot), buffers_(size_t(capacity) * size_t(slot)), headers_(size_t(capacity)), slots_(size_t(capacity))
{
    // Each slot points at its own stretch of the one buffer: with the default size, slot 2 begins
    // at byte 131070. These pointers are set only here, so buffers_ must not be resized
    // afterwards.
    for (int i = 0; i < capacity; ++i) {
        TSlot& slot = slots_[size_t(i)];
        slot.vector = {buffers_.data() + qsizetype(i) * slot_, size_t(slot_)};
    }
}

TDatagramBatch::~TDatagramBatch() = default;

int TDatagramBatch::Receive(int fd, int& error)
{
    // The system writes over the lengths and flags on every call, so they are set afresh.
    // Otherwise an IPv4 sender would leave a name length of 16, too short for an IPv6 sender's 28
    // next time.
    for (size_t i = 0; i < slots_.size(); ++i) {
        TSlot& slot = slots_[i];
        msghdr& message = headers_[i].msg_hdr;
        message.msg_name = &slot.from;
        message.msg_namelen = sizeof slot.from;
        message.msg_iov = &slot.vector;
        message.msg_iovlen = 1;
        message.msg_control = slot.control;
        message.msg_controllen = sizeof slot.control;
        message.msg_flags = 0;
    }
    // MSG_TRUNC makes each length the datagram's own, not what was kept.
    const int taken = ::recvmmsg(fd, headers_.data(), unsigned(headers_.size()), MSG_TRUNC, nullptr);
    if (taken < 0) {
        // Emptied even when nothing is there, so that the previous batch is not handed out again.
        count_ = 0;
        error = errno;
        if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
            return 0;
        return -1;
    }
    count_ = taken;
    // The counter is a running total, so the last note holds the newest: if datagrams 3 and 10
    // tell 5 and 9, the search from the end stops at 9. With no note, the earlier total stands.
    for (int i = taken - 1; i >= 0; --i) {
        msghdr& message = headers_[size_t(i)].msg_hdr;
        for (cmsghdr* note = CMSG_FIRSTHDR(&message); note; note = CMSG_NXTHDR(&message, note))
            if (note->cmsg_level == SOL_SOCKET && note->cmsg_type == SO_RXQ_OVFL) {
                std::memcpy(&dropped_, CMSG_DATA(note), sizeof dropped_);
                return taken;
            }
    }
    return taken;
}

QByteArrayView TDatagramBatch::Payload(int i) const
{
    // The length can exceed what was kept: a 1400-byte datagram in a 1000-byte slot gives 1000
    // bytes here and 1400 from SentSize.
    return {static_cast<const char*>(slots_[size_t(i)].vector.iov_base),
            std::min<qsizetype>(headers_[size_t(i)].msg_len, slot_)};
}

bool TDatagramBatch::Truncated(int i) const
{
    return (headers_[size_t(i)].msg_hdr.msg_flags & MSG_TRUNC) != 0;
}

qsizetype TDatagramBatch::SentSize(int i) const
{
    return headers_[size_t(i)].msg_len;
}

TSocketAddress TDatagramBatch::Sender(int i) const
{
    const msghdr& message = headers_[size_t(i)].msg_hdr;
    return TSocketAddress::FromRaw(static_cast<const sockaddr*>(message.msg_name), message.msg_namelen);
}

int SendDatagrams(int fd, std::span<const QByteArrayView> datagrams, const TSocketAddress* to, int& error)
{
    // At most this many go to a call, keeping the arrays on the stack: 600 datagrams go as 256,
    // 256 and 88.
    constexpr size_t kBatch = 256;
    mmsghdr headers[kBatch];
    iovec vectors[kBatch];
    size_t sent = 0;
    while (sent < datagrams.size()) {
        const size_t count = std::min(kBatch, datagrams.size() - sent);
        for (size_t i = 0; i < count; ++i) {
            const QByteArrayView datagram = datagrams[sent + i];
            vectors[i] = {const_cast<char*>(datagram.data()), size_t(datagram.size())};
            // Clearing the header leaves no address in it, which makes the system use the
            // connected one when `to` is null.
            headers[i] = {};
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
            if (to) {
                headers[i].msg_hdr.msg_name = const_cast<sockaddr*>(to->Raw());
                headers[i].msg_hdr.msg_namelen = to->length;
            }
        }
        const int went = ::sendmmsg(fd, headers, unsigned(count), 0);
        if (went < 0) {
            // Set even when earlier datagrams went and their count is returned, so the result, not
            // `error`, tells whether anything was sent.
            error = errno;
            return sent == 0 ? -1 : int(sent);
        }
        sent += size_t(went);
        // A short count means the system stopped at a datagram it could not send without saying
        // why; `error` is left as it was.
        if (size_t(went) < count)
            break;
    }
    return int(sent);
}
