/*
 * Lays a UDP header behind an IP one in a stack buffer whose front is left free for the block
 * header. The IP header is built first because it returns the pseudo-header sum that the UDP
 * checksum continues from. SinkPacketBlock then fills the front and emits the pieces, the payload
 * uncopied.
 */
#include "pcapngdatagram.h"

#include "pcapngpacket.h"

#include <array>
#include <netinet/in.h>

namespace {

constexpr quint8 kProtocolUdp = 17;

}  // namespace

void EncodeDatagram(const std::function<void(QByteArrayView)>& sink, qint64 time, const TSocketAddress& from,
                    const TSocketAddress& to, QByteArrayView payload, quint16 ipId)
{
    // Cut before any length is taken, so that lengths and checksum agree: 65507 + 8 + 20 is 65535,
    // the most IPv4's 16-bit length holds.
    payload = payload.first(std::min(payload.size(), kMaxCapturedDatagram));
    const bool six = from.Family() == AF_INET6 || to.Family() == AF_INET6;
    const qsizetype udpBytes = 8 + payload.size();
    alignas(8) std::array<quint8, kPacketBlockHeader + 40 + 8> header{};
    quint8* ip = header.data() + kPacketBlockHeader;
    const quint64 pseudo =
        PutIpHeader(ip, {six, kProtocolUdp, AddressBytes(from, six), AddressBytes(to, six), udpBytes, ipId, 0});

    quint8* udp = ip + (six ? 40 : 20);
    PutBig16(udp, quint16(from.Port()));
    PutBig16(udp + 2, quint16(to.Port()));
    PutBig16(udp + 4, quint16(udpBytes));
    const auto* data = reinterpret_cast<const quint8*>(payload.data());
    PutChecksum(udp + 6, OnesComplementSum(OnesComplementSum(pseudo, udp, 8), data, size_t(payload.size())));
    // A sum of zero is sent as all ones: zero means "no checksum" over IPv4
    // and is not allowed over IPv6.
    if (udp[6] == 0 && udp[7] == 0)
        PutBig16(udp + 6, 0xFFFF);
    SinkPacketBlock(sink, time, header.data(), udp + 8 - ip, payload);
}
