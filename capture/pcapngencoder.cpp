/*
 * Turns session events into packet blocks, keeping for a TCP connection the next sequence number
 * of each side. Opened sets the addresses and those counters, Passed cuts bytes into segments and
 * Ended closes the stream. Each TCP packet goes through Segment, which reads both counters and
 * advances the sender's, so events must come in the order they happened. UDP sessions bypass the
 * counters and go to EncodeDatagram. Bytes or an end arriving with no connection open get an
 * invented one first.
 */
#include "pcapngencoder.h"

#include "pcapngdatagram.h"
#include "pcapngpacket.h"

#include <cstring>
#include <netinet/in.h>

namespace {

constexpr quint32 kSectionHeader = 0x0A0D0D0A;
constexpr quint32 kByteOrderMagic = 0x1A2B3C4D;
constexpr quint32 kInterfaceDescription = 1;
// A segment never exceeds this, headers included, so no reader cuts one.
constexpr quint32 kSnapLength = 262144;
constexpr quint8 kProtocolTcp = 6;
constexpr quint16 kWindow = 0xFFFF;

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
    // Both initial sequence numbers derive from the time: at 10, local starts at 10 and remote at
    // ~1, 0xFFFFFFFE, which its SYN moves to 0xFFFFFFFF and its first data byte wraps to 0.
    remote_ = {AddressBytes(connection.peer, six_), quint16(connection.peer.Port()), ~quint32(time >> 3)};
    open_ = true;
    // Whoever dialled sent the SYN.
    const bool dialled = !connection.accepted;
    // The order matters: each SYN advances its sender's counter, which the next segment
    // acknowledges.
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
    // A chunk of 3 MiB (3145728 bytes) gives 48 full segments and one of 1968 bytes, all with the
    // same time.
    for (qsizetype at = 0; at < bytes.size(); at += kMaxSegment)
        Segment(time, fromLocal, kPsh | kAck, bytes.sliced(at, std::min(kMaxSegment, bytes.size() - at)));
}

void TPcapngEncoder::Redirected(qint64, const TSocketAddress& peer)
{
    // Affects the datagrams that follow; TCP segments take their addresses from local_ and
    // remote_.
    peerAddress_ = peer;
}

void TPcapngEncoder::Ended(qint64 time, TEndKind how)
{
    if (datagrams_) {
        open_ = false;
        // Cleared so that bytes passed before the next Opened take the TCP path through
        // OpenUnknown, not the old datagram addresses.
        datagrams_ = false;
        return;
    }
    if (!open_)
        OpenUnknown();
    if (how == TEndKind::Reset) {
        // Which side reset is not told; the device's is the usual one.
        Segment(time, false, kRst | kAck);
    } else {
        // ByUser makes the local side send the first FIN; any other end that is not a reset, the
        // remote side.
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
    quint8* ip = header_.data() + kPacketBlockHeader;
    // Don't fragment: the segment is what went on the wire.
    const quint64 pseudo = PutIpHeader(ip, {six_, kProtocolTcp, from.address, to.address, 20 + payload.size(),
                                            six_ ? quint16(0) : ipId_++, 0x4000});

    quint8* tcp = ip + (six_ ? 40 : 20);
    PutBig16(tcp, from.port);
    PutBig16(tcp + 2, to.port);
    PutBig32(tcp + 4, from.next);
    // Acknowledges all the other side has sent so far; zero on the opening SYN, the one segment
    // without kAck.
    PutBig32(tcp + 8, (flags & kAck) ? to.next : 0);
    tcp[12] = 5 << 4;
    tcp[13] = flags;
    PutBig16(tcp + 14, kWindow);
    // header_ is reused and still holds bytes of the last segment; the checksum field must be zero
    // while the sum is taken.
    PutBig16(tcp + 16, 0);
    PutBig16(tcp + 18, 0);
    const auto* data = reinterpret_cast<const quint8*>(payload.data());
    PutChecksum(tcp + 16, OnesComplementSum(OnesComplementSum(pseudo, tcp, 20), data, size_t(payload.size())));
    SinkPacketBlock(sink_, time, header_.data(), tcp + 20 - ip, payload);

    // Counts payload bytes, plus one for a SYN or FIN, modulo 2^32; a bare ACK or a reset leaves
    // the counter as it was.
    from.next += quint32(payload.size()) + ((flags & (kSyn | kFin)) ? 1 : 0);
}
