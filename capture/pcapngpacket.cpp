/*
 * Writes the bytes that the TCP and UDP encoders have in common into a buffer the caller owns. A
 * packet takes three steps in order: PutIpHeader fills the IP header and returns a sum, the caller
 * continues that sum over its own header and payload and stores it with PutChecksum, and
 * SinkPacketBlock wraps the result. Sums stay unfolded in 64 bits until PutChecksum, so one call's
 * result can start the next.
 */
#include "pcapngpacket.h"

#include <cstring>
#include <netinet/in.h>

namespace {

constexpr quint32 kEnhancedPacket = 6;
constexpr quint8 kHopLimit = 64;

}  // namespace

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

// As 32-bit words into 64 bits, four at a time: no carry to fold until the
// end, and a packet's bytes are far too few to overflow it.
quint64 OnesComplementSum(quint64 sum, const quint8* bytes, size_t size)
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
    // The zeros pad what is missing, so an odd last byte pairs with a 0. With size 0 nothing is
    // copied, as an empty view's pointer may be null.
    quint32 tail[4] = {};
    if (size > 0)
        std::memcpy(tail, bytes, size);
    return lanes[0] + lanes[1] + lanes[2] + lanes[3] + tail[0] + tail[1] + tail[2] + tail[3];
}

void PutChecksum(quint8* at, quint64 sum)
{
    // One fold can carry again, hence the loop: 0x1FFFF gives 0xFFFF + 1 = 0x10000, which gives 0
    // + 1 = 1.
    while (sum >> 16)
        sum = (sum & 0xFFFF) + (sum >> 16);
    const quint16 checksum = quint16(~sum);
    std::memcpy(at, &checksum, sizeof checksum);
}

std::array<quint8, 16> AddressBytes(const TSocketAddress& address, bool six)
{
    std::array<quint8, 16> bytes{};
    // An IPv6 address fills all 16 bytes whatever `six` says, so callers must set it when either
    // end is IPv6; PutIpHeader would otherwise copy only the first four.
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

quint64 PutIpHeader(quint8* ip, const TIpHeader& header)
{
    // For IPv4 another 20 is added below, so transportBytes may be at most 65515, which the
    // largest TCP segment (20 + 65495) and UDP datagram (8 + 65507) just reach.
    const auto length = quint16(header.transportBytes);
    // IPv6's pseudo-header holds the length in 32 bits and the protocol
    // after three zero bytes: the same words to sum as IPv4's.
    const quint8 rest[4] = {0, header.protocol, quint8(length >> 8), quint8(length)};
    if (header.six) {
        PutBig32(ip, 0x60000000);
        PutBig16(ip + 4, length);
        ip[6] = header.protocol;
        ip[7] = kHopLimit;
        std::memcpy(ip + 8, header.from.data(), 16);
        std::memcpy(ip + 24, header.to.data(), 16);
        return OnesComplementSum(OnesComplementSum(0, ip + 8, 32), rest, sizeof rest);
    }
    ip[0] = 0x45;
    ip[1] = 0;
    PutBig16(ip + 2, quint16(20 + length));
    PutBig16(ip + 4, header.id);
    PutBig16(ip + 6, header.fragment);
    ip[8] = kHopLimit;
    ip[9] = header.protocol;
    // The checksum field lies within the 20 bytes summed below, so it must be zero until the
    // result is stored.
    PutBig16(ip + 10, 0);
    std::memcpy(ip + 12, header.from.data(), 4);
    std::memcpy(ip + 16, header.to.data(), 4);
    PutChecksum(ip + 10, OnesComplementSum(0, ip, 20));
    return OnesComplementSum(OnesComplementSum(0, ip + 12, 8), rest, sizeof rest);
}

void SinkPacketBlock(const std::function<void(QByteArrayView)>& sink, qint64 time, quint8* block, qsizetype headers,
                     QByteArrayView payload)
{
    const qsizetype packet = headers + payload.size();
    // Blocks end on a 4-byte boundary: 40 bytes of headers and 1 of payload make 41, so padding is
    // 3 and length 28 + 41 + 3 + 4 = 76. The packet lengths written below leave the padding out.
    const qsizetype padding = (4 - packet % 4) % 4;
    const auto length = quint32(kPacketBlockHeader + packet + padding + 4);
    PutNative32(block, kEnhancedPacket);
    PutNative32(block + 4, length);
    PutNative32(block + 8, 0);
    PutNative32(block + 12, quint32(quint64(time) >> 32));
    PutNative32(block + 16, quint32(quint64(time)));
    PutNative32(block + 20, quint32(packet));
    PutNative32(block + 24, quint32(packet));
    sink(QByteArrayView(block, kPacketBlockHeader + headers));
    if (!payload.isEmpty())
        sink(payload);
    // Room for at most three bytes of padding and the repeated length, which must equal the one in
    // the header.
    quint8 trailer[8] = {};
    PutNative32(trailer + padding, length);
    sink(QByteArrayView(trailer, padding + 4));
}
