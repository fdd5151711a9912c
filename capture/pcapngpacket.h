// What every packet of a capture is made of, whatever it carries: the
// Enhanced Packet Block around it, in the machine's own order (which the
// section's magic tells the reader), and its IP header, in network order,
// with the Internet checksum that the IP header, TCP and UDP share.
#pragma once

#include "hostaddress.h"

#include <QByteArrayView>
#include <array>
#include <functional>

// The Enhanced Packet Block's fields before the packet: type, length,
// interface, time in two halves, the captured and the original length.
constexpr qsizetype kPacketBlockHeader = 28;

void PutNative32(quint8* at, quint32 value);
void PutBig16(quint8* at, quint16 value);
void PutBig32(quint8* at, quint32 value);

// The ones' complement sum of `bytes` added to `sum`, in the machine's
// order, as RFC 1071 allows: folded, it is the checksum in the machine's
// order too, to be stored as it is. `bytes` starts at an even offset of
// what is checked; an odd last byte is the high half of a word.
quint64 OnesComplementSum(quint64 sum, const quint8* bytes, size_t size);
// Folds `sum` and stores its complement at `at`, two bytes.
void PutChecksum(quint8* at, quint64 sum);

// An IPv4 address as IPv4 when the packet is IPv4 (`six` false), and as
// ::ffff:a.b.c.d in an IPv6 one.
std::array<quint8, 16> AddressBytes(const TSocketAddress& address, bool six);

struct TIpHeader {
    bool six = false;
    quint8 protocol = 0;
    std::array<quint8, 16> from{};
    std::array<quint8, 16> to{};
    // The transport's header and payload.
    qsizetype transportBytes = 0;
    // IPv4 only: the packet's number and its flags and fragment offset.
    quint16 id = 0;
    quint16 fragment = 0;
};

// Writes every byte of the IPv4 header (20 bytes) or the IPv6 one (40) at
// `ip`, the IPv4 checksum included. Returns the sum of the pseudo-header
// that the transport's checksum starts from.
quint64 PutIpHeader(quint8* ip, const TIpHeader& header);

// Hands `sink` one Enhanced Packet Block for interface 0 at `time`
// (microseconds since the epoch), in pieces each valid only during the
// call: its header, written into the first kPacketBlockHeader bytes of
// `block`, then the `headers` bytes of the packet's headers that follow
// them there, `payload`, and the padding and the block's length.
void SinkPacketBlock(const std::function<void(QByteArrayView)>& sink, qint64 time, quint8* block, qsizetype headers,
                     QByteArrayView payload);
