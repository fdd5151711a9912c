#include "pcapngencoder.h"

#include "pcapngdatagram.h"

#include <cstring>
#include <netinet/in.h>

namespace {

constexpr quint32 kSectionHeader = 0x0A0D0D0A;
constexpr quint32 kByteOrderMagic = 0x1A2B3C4D;
constexpr quint32 kInterfaceDescription = 1;
constexpr quint32 kEnhancedPacket = 6;
constexpr qsizetype kPacketBlockHeader = 28;
// A segment never exceeds this, headers included, so no reader cuts one.
constexpr quint32 kSnapLength = 262144;
constexpr quint8 kProtocolTcp = 6;
constexpr quint8 kHopLimit = 64;
constexpr quint16 kWindow = 0xFFFF;

// pcapng is written in the machine's own order, which its magic tells the
// reader; the packets themselves are in network order.
void PutNative32(quint8* at, quint32 value)
{
    std::memcpy(at, &value, sizeof value);
}

void PutBig16(quint8* at, quint16 value)
{
    at[0] = quint8(value >> 8);
    at[1] = quint8(value);
}

void PutBig32(quint8* at, quint32 value)
{
    PutBig16(at, quint16(value >> 16));
    PutBig16(at + 2, quint16(value));
}

// The ones' complement sum of `bytes` as 32-bit words into 64 bits, four at
// a time: no carry to fold until the end, and a segment's bytes are far too
// few to overflow it. Summed in the machine's order, the folded result is
// the checksum in the machine's order too, so it is stored as it is.
// `bytes` starts at an even offset of what is being checked.
quint64 Sum(quint64 sum, const quint8* bytes, size_t size)
{
    quint64 lanes[4] = {sum, 0, 0, 0};
    for (; size >= 16; bytes += 16, size -= 16) {
        quint32 words[4];
        std::memcpy(words, bytes, sizeof words);
        lanes[0] += words[0];
        lanes[1] += words[1];
        lanes[2] += words[2];
        lanes[3] += words[3];
    }
    quint32 tail[4] = {};
    if (size > 0)
        std::memcpy(tail, bytes, size);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + tail[0] + tail[1] + tail[2] + tail[3];
}

quint16 Checksum(quint64 sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return quint16(~sum);
}

void PutChecksum(quint8* at, quint64 sum)
{
    const quint16 checksum = Checksum(sum);
    std::memcpy(at, &checksum, sizeof checksum);
}

// An IPv4 address is written as IPv4 when both sides are IPv4, and as
// ::ffff:a.b.c.d beside an IPv6 one.
std::array<quint8, 16> AddressBytes(const TSocketAddress& address, bool six)
{
    std::array<quint8, 16> bytes{};
    if (address.Family() == AF_INET6) {
        std::memcpy(bytes.data(), &reinterpret_cast<const sockaddr_in6&>(address.storage).sin6_addr, 16);
        return bytes;
    }
    const auto& four = reinterpret_cast<const sockaddr_in&>(address.storage).sin_addr;
    if (!six) {
        std::memcpy(bytes.data(), &four, 4);
        return bytes;
    }
    bytes[10] = 0xFF;
    bytes[11] = 0xFF;
    std::memcpy(bytes.data() + 12, &four, 4);
    return bytes;
}

}  // namespace

TPcapngEncoder::TPcapngEncoder(TSink sink) : sink_(std::move(sink))
{
    quint8 start[28 + 20] = {};
    PutNative32(start, kSectionHeader);
    PutNative32(start + 4, 28);
    PutNative32(start + 8, kByteOrderMagic);
    const quint16 version[2] = {1, 0};
    std::memcpy(start + 12, version, sizeof version);
    // The section's length is not known ahead: -1.
    std::memset(start + 16, 0xFF, 8);
    PutNative32(start + 24, 28);
    quint8* interface = start + 28;
    PutNative32(interface, kInterfaceDescription);
    PutNative32(interface + 4, 20);
    const quint16 link[2] = {quint16(kLinkTypeRawIp), 0};
    std::memcpy(interface + 8, link, sizeof link);
    PutNative32(interface + 12, kSnapLength);
    PutNative32(interface + 16, 20);
    sink_(QByteArrayView(start, sizeof start));
}

void TPcapngEncoder::Opened(qint64 time, const TEndpoint& connection)
{
    datagrams_ = connection.transport == QLatin1String("udp");
    if (datagrams_) {
        localAddress_ = connection.local;
        peerAddress_ = connection.peer;
        open_ = true;
        return;
    }
    six_ = connection.local.Family() == AF_INET6 || connection.peer.Family() == AF_INET6;
    local_ = {AddressBytes(connection.local, six_), quint16(connection.local.Port()), quint32(time)};
    remote_ = {AddressBytes(connection.peer, six_), quint16(connection.peer.Port()), ~quint32(time >> 3)};
    open_ = true;
    // Whoever dialled sent the SYN.
    const bool dialled = !connection.accepted;
    Segment(time, dialled, kSyn);
    Segment(time, !dialled, kSyn | kAck);
    Segment(time, dialled, kAck);
}

void TPcapngEncoder::Passed(qint64 time, TPassKind kind, QByteArrayView bytes)
{
    if (bytes.isEmpty())
        return;
    if (!open_)
        OpenUnknown();
    const bool fromLocal = kind == TPassKind::Sent;
    if (datagrams_) {
        EncodeDatagram(sink_, time, fromLocal ? localAddress_ : peerAddress_, fromLocal ? peerAddress_ : localAddress_,
                       bytes, ipId_++);
        return;
    }
    for (qsizetype at = 0; at < bytes.size(); at += kMaxSegment)
        Segment(time, fromLocal, kPsh | kAck, bytes.sliced(at, std::min(kMaxSegment, bytes.size() - at)));
}

void TPcapngEncoder::Redirected(qint64, const TSocketAddress& peer)
{
    peerAddress_ = peer;
}

void TPcapngEncoder::Ended(qint64 time, TEndKind how)
{
    if (datagrams_) {
        open_ = false;
        datagrams_ = false;
        return;
    }
    if (!open_)
        OpenUnknown();
    if (how == TEndKind::Reset) {
        // Which side reset is not told; the device's is the usual one.
        Segment(time, false, kRst | kAck);
    } else {
        const bool first = how == TEndKind::ByUser;
        Segment(time, first, kFin | kAck);
        Segment(time, !first, kFin | kAck);
        Segment(time, first, kAck);
    }
    open_ = false;
}

void TPcapngEncoder::OpenUnknown()
{
    // Addresses reserved for documentation (RFC 5737) stand in for the ones
    // not known; the capture then starts in the middle of the stream, as a
    // capture started late does.
    six_ = false;
    local_ = {{192, 0, 2, 1}, 0, 1};
    remote_ = {{192, 0, 2, 2}, 0, 1};
    open_ = true;
}

void TPcapngEncoder::Segment(qint64 time, bool fromLocal, quint8 flags, QByteArrayView payload)
{
    TSide& from = fromLocal ? local_ : remote_;
    const TSide& to = fromLocal ? remote_ : local_;
    const qsizetype ipBytes = six_ ? 40 : 20;
    const qsizetype tcpBytes = 20 + payload.size();
    const qsizetype packet = ipBytes + tcpBytes;
    const qsizetype padding = (4 - packet % 4) % 4;
    const qsizetype block = kPacketBlockHeader + packet + padding + 4;

    quint8* header = header_.data();
    PutNative32(header, kEnhancedPacket);
    PutNative32(header + 4, quint32(block));
    PutNative32(header + 8, 0);
    PutNative32(header + 12, quint32(quint64(time) >> 32));
    PutNative32(header + 16, quint32(quint64(time)));
    PutNative32(header + 20, quint32(packet));
    PutNative32(header + 24, quint32(packet));

    quint8* ip = header + kPacketBlockHeader;
    quint64 pseudo = 0;
    if (six_) {
        PutBig32(ip, 0x60000000);
        PutBig16(ip + 4, quint16(tcpBytes));
        ip[6] = kProtocolTcp;
        ip[7] = kHopLimit;
        std::memcpy(ip + 8, from.address.data(), 16);
        std::memcpy(ip + 24, to.address.data(), 16);
        const quint8 rest[8] = {0, 0, quint8(tcpBytes >> 8), quint8(tcpBytes), 0, 0, 0, kProtocolTcp};
        pseudo = Sum(Sum(0, ip + 8, 32), rest, sizeof rest);
    } else {
        ip[0] = 0x45;
        ip[1] = 0;
        PutBig16(ip + 2, quint16(packet));
        PutBig16(ip + 4, ipId_++);
        // Don't fragment: the segment is what went on the wire.
        PutBig16(ip + 6, 0x4000);
        ip[8] = kHopLimit;
        ip[9] = kProtocolTcp;
        PutBig16(ip + 10, 0);
        std::memcpy(ip + 12, from.address.data(), 4);
        std::memcpy(ip + 16, to.address.data(), 4);
        PutChecksum(ip + 10, Sum(0, ip, 20));
        const quint8 rest[4] = {0, kProtocolTcp, quint8(tcpBytes >> 8), quint8(tcpBytes)};
        pseudo = Sum(Sum(0, ip + 12, 8), rest, sizeof rest);
    }

    quint8* tcp = ip + ipBytes;
    PutBig16(tcp, from.port);
    PutBig16(tcp + 2, to.port);
    PutBig32(tcp + 4, from.next);
    PutBig32(tcp + 8, (flags & kAck) ? to.next : 0);
    tcp[12] = 5 << 4;
    tcp[13] = flags;
    PutBig16(tcp + 14, kWindow);
    PutBig16(tcp + 16, 0);
    PutBig16(tcp + 18, 0);
    const auto* data = reinterpret_cast<const quint8*>(payload.data());
    PutChecksum(tcp + 16, Sum(Sum(pseudo, tcp, 20), data, size_t(payload.size())));

    sink_(QByteArrayView(header, kPacketBlockHeader + packet - payload.size()));
    if (!payload.isEmpty())
        sink_(payload);
    quint8 trailer[8] = {};
    PutNative32(trailer + padding, quint32(block));
    sink_(QByteArrayView(trailer, padding + 4));

    from.next += quint32(payload.size()) + ((flags & (kSyn | kFin)) ? 1 : 0);
}
