// Reads a pcapng capture back the plain way, byte by byte, to judge what
// the program wrote: every block's framing, and each raw-IP packet's
// addresses, TCP header, payload and whether its checksums hold.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QtEndian>
#include <cstring>

// Addresses are kept as the raw bytes of the packet, 4 long for IPv4 and 16 for IPv6; ports, seq
// and ack are already in host order.
struct TCapturedSegment {
    // The block's 64-bit timestamp as it stands, in the interface's own units.
    qint64 time = 0;
    int version = 0;
    QByteArray source;
    QByteArray destination;
    quint16 sourcePort = 0;
    quint16 destinationPort = 0;
    quint32 seq = 0;
    quint32 ack = 0;
    quint8 flags = 0;
    QByteArray payload;
    // Set true for IPv6 as well, whose header has no checksum to fail.
    bool ipChecksumGood = false;
    bool tcpChecksumGood = false;
};

// After an error, the segments read ahead of the bad block are still in the list.
struct TCaptureRead {
    QString error;  // empty when the whole file is well formed
    quint32 linkType = 0;
    QList<TCapturedSegment> segments;
};

namespace pcapng_detail {

// Copied rather than cast, since the address may be unaligned. The value is read in this machine's
// byte order.
inline quint32 Native32(const char* at)
{
    quint32 value;
    std::memcpy(&value, at, sizeof value);
    return value;
}

inline quint32 Big16(const char* at)
{
    return qFromBigEndian<quint16>(at);
}

inline quint32 Big32(const char* at)
{
    return qFromBigEndian<quint32>(at);
}

// RFC 1071 as written: 16-bit words in network order, end-around carry.
inline bool SumsToOnes(const QByteArray& bytes)
{
    quint32 sum = 0;
    for (qsizetype i = 0; i < bytes.size(); i += 2) {
        const quint32 high = quint8(bytes[i]);
        // An odd last byte counts as the high half of a word whose low half is zero.
        const quint32 low = i + 1 < bytes.size() ? quint8(bytes[i + 1]) : 0;
        sum += (high << 8) | low;
        // Folding the carry back at each step keeps the sum within 16 bits: 0xFFFF + 0x0002 =
        // 0x10001 becomes 0x0002.
        sum = (sum & 0xFFFF) + (sum >> 16);
    }
    return sum == 0xFFFF;
}

// Returns an empty string on success, otherwise what is wrong. A bad checksum is no error here: it
// only leaves its flag false, for the caller to judge.
inline QString Packet(const QByteArray& data, TCapturedSegment& out)
{
    if (data.isEmpty())
        return QStringLiteral("empty packet");
    out.version = quint8(data[0]) >> 4;
    qsizetype ipBytes = 0;
    QByteArray pseudo;
    qsizetype tcpBytes = 0;
    if (out.version == 4) {
        ipBytes = 20;
        // 0x45 is version 4 with a header of five words, so IP options are refused and TCP starts
        // at byte 20. The 40 bytes are both minimal headers, which keeps the fixed offsets below
        // in range.
        if (data.size() < 40 || quint8(data[0]) != 0x45 || quint8(data[9]) != 6)
            return QStringLiteral("not an IPv4 TCP packet");
        if (qsizetype(Big16(data.constData() + 2)) != data.size())
            return QStringLiteral("IPv4 length %1 for %2 bytes").arg(Big16(data.constData() + 2)).arg(data.size());
        out.ipChecksumGood = SumsToOnes(data.first(20));
        out.source = data.sliced(12, 4);
        out.destination = data.sliced(16, 4);
        tcpBytes = data.size() - 20;
        // The pseudo-header TCP sums over: addresses, a zero, protocol 6 and the TCP length in
        // network order, so 300 bytes append 0x01 0x2C.
        pseudo = out.source + out.destination + QByteArray("\0\x06", 2) + char(tcpBytes >> 8) + char(tcpBytes);
    } else if (out.version == 6) {
        ipBytes = 40;
        if (data.size() < 60 || quint8(data[6]) != 6)
            return QStringLiteral("not an IPv6 TCP packet");
        if (qsizetype(Big16(data.constData() + 4)) != data.size() - 40)
            return QStringLiteral("IPv6 payload length %1 for %2 bytes")
                .arg(Big16(data.constData() + 4))
                .arg(data.size());
        out.ipChecksumGood = true;
        out.source = data.sliced(8, 16);
        out.destination = data.sliced(24, 16);
        tcpBytes = data.size() - 40;
        // IPv6 has a 32-bit length here; its upper half is zero because the length matched a
        // 16-bit field above.
        pseudo = out.source + out.destination + QByteArray("\0\0", 2) + char(tcpBytes >> 8) + char(tcpBytes) +
                 QByteArray("\0\0\0\x06", 4);
    } else {
        return QStringLiteral("IP version %1").arg(out.version);
    }
    const char* tcp = data.constData() + ipBytes;
    // Five words means no TCP options, so the payload begins exactly 20 bytes further on.
    if ((quint8(tcp[12]) >> 4) != 5)
        return QStringLiteral("TCP header of %1 words").arg(quint8(tcp[12]) >> 4);
    out.sourcePort = quint16(Big16(tcp));
    out.destinationPort = quint16(Big16(tcp + 2));
    out.seq = Big32(tcp + 4);
    out.ack = Big32(tcp + 8);
    out.flags = quint8(tcp[13]);
    out.payload = data.sliced(ipBytes + 20);
    // The segment goes in with its checksum field filled, which is why a good one sums to all
    // ones.
    out.tcpChecksumGood = SumsToOnes(pseudo + data.sliced(ipBytes));
    return {};
}

}  // namespace pcapng_detail

inline TCaptureRead ReadPcapng(const QByteArray& file)
{
    using namespace pcapng_detail;
    TCaptureRead read;
    qsizetype at = 0;
    bool interface = false;
    while (at < file.size()) {
        // Type, length and trailing length take 12 bytes, the smallest block there is.
        if (file.size() - at < 12)
            return read.error = QStringLiteral("%1 stray bytes at the end").arg(file.size() - at), read;
        const char* block = file.constData() + at;
        const quint32 type = Native32(block);
        const quint32 length = Native32(block + 4);
        // Checked before the length is used to find the trailing copy, which must lie inside the
        // file.
        if (length % 4 != 0 || length < 12 || qsizetype(length) > file.size() - at)
            return read.error = QStringLiteral("block at %1 of length %2").arg(at).arg(length), read;
        if (Native32(block + length - 4) != length)
            return read.error = QStringLiteral("block at %1: trailing length differs").arg(at), read;
        if (at == 0 && (type != 0x0A0D0D0A || Native32(block + 8) != 0x1A2B3C4D))
            return read.error = QStringLiteral("no section header first"), read;
        if (type == 1) {
            interface = true;
            read.linkType = quint16(Native32(block + 8));
        } else if (type == 6) {
            if (!interface)
                return read.error = QStringLiteral("a packet before any interface"), read;
            const quint32 captured = Native32(block + 20);
            // Truncated packets are refused, as both lengths must agree. Data is padded to four
            // bytes between 28 bytes of header and 4 of trailing length: 41 captured bytes take
            // 44, for a block of 76.
            if (captured != Native32(block + 24) || 28 + ((captured + 3) & ~3u) + 4 != length)
                return read.error = QStringLiteral("packet block at %1 of wrong lengths").arg(at), read;
            TCapturedSegment segment;
            segment.time = qint64((quint64(Native32(block + 12)) << 32) | Native32(block + 16));
            // Only the captured bytes are passed on, as padding would break the IP length check.
            const QString bad = Packet(file.sliced(at + 28, captured), segment);
            if (!bad.isEmpty())
                return read.error = QStringLiteral("packet %1: %2").arg(read.segments.size()).arg(bad), read;
            read.segments.append(segment);
        }
        // Blocks of other types are stepped over once their framing has passed.
        at += length;
    }
    return read;
}
