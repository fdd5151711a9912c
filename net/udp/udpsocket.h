// The system's calls on a UDP socket, apart from the link that drives
// them: none of them waits. Datagrams come in and go out many to a call
// (recvmmsg, sendmmsg), each with its own address, and what the system
// dropped because the program was behind is counted (SO_RXQ_OVFL), so
// that a flood is read as fast as it comes and nothing is lost unsaid.
#pragma once

#include "hostaddress.h"

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <span>
#include <sys/socket.h>
#include <vector>

// The most payload a UDP datagram over IPv4 can carry.
constexpr qsizetype kMaxUdpPayload = 65507;
// The payload that fits one Ethernet frame: what a file is cut into unless
// the user chooses otherwise.
constexpr qsizetype kDefaultUdpPayload = 1472;
// Every datagram is received into this much, the most one can carry, so
// that none is cut unless the system itself cuts it.
constexpr qsizetype kUdpReceiveSlot = 65535;

// A nonblocking UDP socket of `family` (AF_INET or AF_INET6; an IPv6 one
// takes IPv4 too), that counts the datagrams the system drops, with a
// receive buffer as large as the system allows. Throws ESocketError.
int OpenUdp(int family);

// 255.255.255.255, or the broadcast address of one of this machine's IPv4
// networks: sending there needs SO_BROADCAST.
bool IsBroadcast(const TSocketAddress& address);
// 224.0.0.0/4 or ff00::/8.
bool IsMulticast(const TSocketAddress& address);

void AllowBroadcast(int fd);

// What a multicast socket uses: the interface by name (empty for the one
// the routes pick) and how many routers a datagram may cross.
struct TMulticastOptions {
    QString interface;
    int hops = 1;
};

// Joins `group` for receiving, and sends to groups through the chosen
// interface with the chosen hops. An empty result is success; otherwise
// why, in words: no such interface, no multicast route.
QString JoinGroup(int fd, const TSocketAddress& group, const TMulticastOptions& options);
QString SetMulticastSending(int fd, int family, const TMulticastOptions& options);

// What a UDP send or receive failed with, in the words the window shows:
// the system's, with what it means for datagrams where that is not plain
// (ECONNREFUSED is the device's ICMP port unreachable, EACCES a broadcast
// without permission, EMSGSIZE a datagram over the size).
QString UdpErrorText(int error);

// A receive of many datagrams in one call, with the buffers for them.
class TDatagramBatch {
public:
    // `capacity` datagrams a call, each kept up to `slot` bytes.
    explicit TDatagramBatch(int capacity = 64, qsizetype slot = kUdpReceiveSlot);
    ~TDatagramBatch();
    TDatagramBatch(const TDatagramBatch&) = delete;
    TDatagramBatch& operator=(const TDatagramBatch&) = delete;

    // Takes what the socket holds, up to a batch. Returns the count taken,
    // 0 when nothing is there (EAGAIN), or -1 with `error` for a failure.
    int Receive(int fd, int& error);

    int Count() const { return count_; }
    // The bytes of datagram `i` that fit its slot.
    QByteArrayView Payload(int i) const;
    // The datagram was larger than its slot: only Payload(i) of it is kept.
    bool Truncated(int i) const;
    // Its size as the sender sent it.
    qsizetype SentSize(int i) const;
    TSocketAddress Sender(int i) const;
    // The count of datagrams the system has dropped on this socket since it
    // was opened, as it told with the last datagram taken: the system tells
    // it with the first datagram queued after a drop.
    quint32 Dropped() const { return dropped_; }

private:
    // recvmmsg takes its headers as one array; each slot's address, buffer
    // and control room lie beside, in arrays of their own.
    struct TSlot;
    qsizetype slot_;
    std::vector<char> buffers_;
    std::vector<mmsghdr> headers_;
    std::vector<TSlot> slots_;
    int count_ = 0;
    quint32 dropped_ = 0;
};

// Sends each of `datagrams` as one datagram, to `to` or, when it is null,
// where the socket is connected. Returns how many went, from the first; -1
// with `error` when the first did not.
int SendDatagrams(int fd, std::span<const QByteArrayView> datagrams, const TSocketAddress* to, int& error);
