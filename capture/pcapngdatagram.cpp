#include "pcapngdatagram.h"

#include <array>
#include <cstring>
#include <netinet/in.h>

namespace {

constexpr quint32 kEnhancedPacket = 6;
constexpr qsizetype kPacketBlockHeader = 28;
constexpr quint8 kProtocolUdp = 17;
constexpr quint8 kHopLimit = 64;

// pcapng is written in the machine's own order, which its section's magic
// tells the reader; the packet itself is in network order.
void PutNative32(quint8* at, quint32 value)
{
    std::memcpy(at, &value, sizeof value);
}

void PutBig16(quint8* at, quint16 value)
{
    at[0] = quint8(value >> 8);
    at[1] = quint8(value);
}

// The ones' complement sum of big-endian 16-bit words; an odd last byte is
// the high half of a word. `bytes` starts at an even offset of what is
// checked, and a datagram is far too short to overflow 64 bits.
quint64 Sum(quint64 sum, const quint8* bytes, qsizetype size)
{
    for (; size >= 2; bytes += 2, size -= 2)
        sum += quint32(bytes[0]) << 8 | bytes[1];
    if (size > 0)
        sum += quint32(bytes[0]) << 8;
    return sum;
}

quint16 Folded(quint64 sum)
{
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    return quint16(~sum);
}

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

void EncodeDatagram(const std::function<void(QByteArrayView)>& sink, qint64 time, const TSocketAddress& from,
                    const TSocketAddress& to, QByteArrayView payload, quint16 ipId)
{
    payload = payload.first(std::min(payload.size(), kMaxCapturedDatagram));
    const bool six = from.Family() == AF_INET6 || to.Family() == AF_INET6;
    const std::array<quint8, 16> source = AddressBytes(from, six);
    const std::array<quint8, 16> target = AddressBytes(to, six);
    const qsizetype ipBytes = six ? 40 : 20;
    const qsizetype udpBytes = 8 + payload.size();
    const qsizetype packet = ipBytes + udpBytes;
    const qsizetype padding = (4 - packet % 4) % 4;
    const qsizetype block = kPacketBlockHeader + packet + padding + 4;

    alignas(8) std::array<quint8, kPacketBlockHeader + 40 + 8> header{};
    PutNative32(header.data(), kEnhancedPacket);
    PutNative32(header.data() + 4, quint32(block));
    PutNative32(header.data() + 8, 0);
    PutNative32(header.data() + 12, quint32(quint64(time) >> 32));
    PutNative32(header.data() + 16, quint32(quint64(time)));
    PutNative32(header.data() + 20, quint32(packet));
    PutNative32(header.data() + 24, quint32(packet));

    quint8* ip = header.data() + kPacketBlockHeader;
    const qsizetype addressBytes = six ? 16 : 4;
    if (six) {
        ip[0] = 0x60;
        PutBig16(ip + 4, quint16(udpBytes));
        ip[6] = kProtocolUdp;
        ip[7] = kHopLimit;
        std::memcpy(ip + 8, source.data(), 16);
        std::memcpy(ip + 24, target.data(), 16);
    } else {
        ip[0] = 0x45;
        PutBig16(ip + 2, quint16(packet));
        PutBig16(ip + 4, ipId);
        ip[8] = kHopLimit;
        ip[9] = kProtocolUdp;
        std::memcpy(ip + 12, source.data(), 4);
        std::memcpy(ip + 16, target.data(), 4);
        PutBig16(ip + 10, Folded(Sum(0, ip, 20)));
    }

    quint8* udp = ip + ipBytes;
    PutBig16(udp, quint16(from.Port()));
    PutBig16(udp + 2, quint16(to.Port()));
    PutBig16(udp + 4, quint16(udpBytes));
    // The pseudo-header: both addresses, the protocol and the length.
    quint64 sum = Sum(0, ip + ipBytes - 2 * addressBytes, 2 * addressBytes) + kProtocolUdp + quint64(udpBytes);
    sum = Sum(Sum(sum, udp, 8), reinterpret_cast<const quint8*>(payload.data()), payload.size());
    // A sum of zero is sent as all ones: zero means "no checksum" over IPv4
    // and is not allowed over IPv6.
    const quint16 checksum = Folded(sum);
    PutBig16(udp + 6, checksum == 0 ? 0xFFFF : checksum);

    sink(QByteArrayView(header.data(), kPacketBlockHeader + packet - payload.size()));
    if (!payload.isEmpty())
        sink(payload);
    quint8 trailer[8] = {};
    PutNative32(trailer + padding, quint32(block));
    sink(QByteArrayView(trailer, padding + 4));
}
