// A datagram as a capture that Wireshark and tshark read: one packet of
// raw IP (the link type the capture's interface has) holding a UDP
// datagram between the real addresses and ports, with checksums that hold,
// so that the device's protocol (SNMP, CoAP, DNS, syslog) decodes as it
// does on a capture of the wire.
#pragma once

#include "hostaddress.h"

#include <QByteArrayView>
#include <functional>

// The most payload a packet of the capture carries: what a UDP datagram of
// the largest size holds, over IPv4 and over IPv6 alike. A received
// datagram larger than that (only IPv6's loopback carries one) is written
// cut to it.
constexpr qsizetype kMaxCapturedDatagram = 65507;

// Hands `sink` one Enhanced Packet Block for interface 0, in pieces, each
// valid only during the call: `payload` sent from `from` to `to` at `time`
// (microseconds since the epoch). Both IPv4, the packet is IPv4; otherwise
// IPv6, an IPv4 address written as ::ffff:a.b.c.d. `ipId` numbers IPv4
// packets, as a sender's system does.
void EncodeDatagram(const std::function<void(QByteArrayView)>& sink, qint64 time, const TSocketAddress& from,
                    const TSocketAddress& to, QByteArrayView payload, quint16 ipId);
