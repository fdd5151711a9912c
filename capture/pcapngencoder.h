// A session as a capture that Wireshark and tshark read: pcapng with one
// interface of raw IP, every chunk a TCP segment between the connection's
// real addresses, with the handshake and the end as they went on the wire,
// so that the stream reassembles and the device's protocol decodes; over
// UDP, every datagram a UDP packet between the addresses it went between.
#pragma once

#include "sessiontap.h"

#include <QByteArrayView>
#include <array>
#include <functional>

class TPcapngEncoder : public TSessionObserver {
public:
    // Takes the capture's bytes in order; each piece is valid only during
    // the call. The section header and the interface come at once.
    using TSink = std::function<void(QByteArrayView bytes)>;
    explicit TPcapngEncoder(TSink sink);

    void Opened(qint64 time, const TEndpoint& connection) override;
    void Passed(qint64 time, TPassKind kind, QByteArrayView bytes) override;
    void Ended(qint64 time, TEndKind how) override;
    void Noted(qint64, const QString&) override {}
    void Redirected(qint64 time, const TSocketAddress& peer) override;

    // The most payload one segment carries: what an IPv4 packet of the
    // largest size holds after its headers.
    static constexpr qsizetype kMaxSegment = 65495;
    static constexpr quint32 kLinkTypeRawIp = 101;

private:
    struct TSide {
        std::array<quint8, 16> address{};
        quint16 port = 0;
        // The sequence number of the next byte this side sends.
        quint32 next = 0;
    };
    enum TFlag : quint8 { kFin = 0x01, kSyn = 0x02, kRst = 0x04, kPsh = 0x08, kAck = 0x10 };

    void Segment(qint64 time, bool fromLocal, quint8 flags, QByteArrayView payload = {});
    // A connection whose start is not known, as when a log lost its first rows.
    void OpenUnknown();

    TSink sink_;
    bool open_ = false;
    // Over UDP: no handshake and no end, each pass a datagram of its own.
    bool datagrams_ = false;
    TSocketAddress localAddress_;
    TSocketAddress peerAddress_;
    bool six_ = false;
    TSide local_;
    TSide remote_;
    quint16 ipId_ = 0;
    // One segment's block header, IP and TCP headers, built in place.
    alignas(8) std::array<quint8, 28 + 40 + 20> header_{};
};
