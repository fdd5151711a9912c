#include "random_peer.h"

#include <QSocketNotifier>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What the system has not yet seen acknowledged of what it took.
qint64 OutQueue(int fd)
{
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

qint64 InQueue(int fd)
{
    int waiting = 0;
    return ::ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : 0;
}

}  // namespace

RandomPeer::RandomPeer(int receiveBuffer) : receiveBuffer_(receiveBuffer)
{
    listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    // Set before listening, so that every accepted connection has it.
    if (receiveBuffer > 0)
        ::setsockopt(listener_, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (listener_ < 0 || ::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(listener_, 16) != 0 || ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        qFatal("random peer cannot listen: %s", strerror(errno));
    port_ = ntohs(address.sin_port);
    acceptNotifier_ = new QSocketNotifier(listener_, QSocketNotifier::Read, this);
    connect(acceptNotifier_, &QSocketNotifier::activated, this, [this] { Accept(); });
}

RandomPeer::~RandomPeer()
{
    for (auto& c : connections_)
        if (c->fd >= 0)
            ::close(c->fd);
    ::close(listener_);
}

void RandomPeer::Accept()
{
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        Add(fd, ntohs(from.sin_port));
    }
}

RandomPeer::Connection* RandomPeer::Add(int fd, quint16 remotePort)
{
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->remotePort = remotePort;
    Connection* raw = c.get();
    c->readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(c->readNotifier, &QSocketNotifier::activated, this, [this, raw] { ReadReady(*raw, 1 << 20); });
    c->writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    c->writeNotifier->setEnabled(false);
    connect(c->writeNotifier, &QSocketNotifier::activated, this, [this, raw] { Flush(*raw); });
    connections_.push_back(std::move(c));
    return raw;
}

// A blocking connect to a listener on this machine completes at once.
int RandomPeer::Dial(quint16 port, int receiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd >= 0 && receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

RandomPeer::Connection* RandomPeer::DialIn(quint16 port)
{
    const int fd = Dial(port, receiveBuffer_);
    if (fd < 0)
        return nullptr;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return Add(fd, port);
}

RandomPeer::Connection* RandomPeer::Find(quint16 windowPort)
{
    Accept();
    // The newest first: a port comes back once its connection is gone.
    for (auto c = connections_.rbegin(); c != connections_.rend(); ++c)
        if ((*c)->remotePort == windowPort)
            return c->get();
    return nullptr;
}

void RandomPeer::ReadReady(Connection& c, qsizetype limit)
{
    char buffer[1 << 16];
    while (c.Open() && limit > 0) {
        const ssize_t n = ::recv(c.fd, buffer, static_cast<size_t>(std::min<qsizetype>(limit, sizeof buffer)),
                                 MSG_DONTWAIT);
        if (n > 0) {
            c.received.append(buffer, n);
            limit -= n;
        } else if (n == 0) {
            c.sawEnd = true;
            Finish(c);
        } else if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) {
            return;
        } else {
            c.sawEnd = c.sawReset = true;
            Finish(c);
        }
    }
}

void RandomPeer::Flush(Connection& c)
{
    while (c.Open() && !c.outbox.empty()) {
        const Connection::Item& head = c.outbox.front();
        const ssize_t n = ::send(c.fd, head.bytes.constData() + c.headOffset,
                                 static_cast<size_t>(head.bytes.size() - c.headOffset),
                                 MSG_NOSIGNAL | MSG_DONTWAIT | (head.urgent ? MSG_OOB : 0));
        if (n < 0) {
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) {
                // The window is gone; reading tells how.
                c.outbox.clear();
                c.headOffset = 0;
            }
            break;
        }
        c.sent.append(head.bytes.constData() + c.headOffset, n);
        c.urgentBytes += head.urgent ? 1 : 0;
        c.headOffset += n;
        if (c.headOffset == head.bytes.size()) {
            c.outbox.pop_front();
            c.headOffset = 0;
        }
    }
    if (c.Open())
        c.writeNotifier->setEnabled(!c.outbox.empty());
}

void RandomPeer::Send(Connection& c, const QByteArray& bytes)
{
    if (!c.Open() || c.halfClosed || bytes.isEmpty())
        return;
    c.outbox.push_back({bytes, false});
    Flush(c);
}

void RandomPeer::SendUrgent(Connection& c, char byte)
{
    if (!c.Open() || c.halfClosed)
        return;
    c.outbox.push_back({QByteArray(1, byte), true});
    Flush(c);
}

void RandomPeer::SetReading(Connection& c, Reading reading)
{
    c.reading = reading;
    if (c.Open())
        c.readNotifier->setEnabled(reading == Reading::Fast);
    if (reading == Reading::Fast)
        ReadReady(c, 1 << 20);
}

void RandomPeer::Step(qsizetype slowShare)
{
    for (auto& c : connections_)
        if (c->Open() && c->reading == Reading::Slow)
            ReadReady(*c, slowShare);
}

void RandomPeer::HalfClose(Connection& c)
{
    if (!c.Open() || c.halfClosed)
        return;
    // What the system has not taken yet is never sent: the device stops talking.
    c.outbox.clear();
    c.headOffset = 0;
    c.writeNotifier->setEnabled(false);
    ::shutdown(c.fd, SHUT_WR);
    c.halfClosed = true;
}

void RandomPeer::CloseAtOnce(Connection& c)
{
    if (!c.Open())
        return;
    c.closedAtOnce = true;
    c.abrupt = InQueue(c.fd) > 0;
    c.undeliveredAtClose = OutQueue(c.fd);
    Finish(c);
}

void RandomPeer::Reset(Connection& c)
{
    if (!c.Open())
        return;
    linger option{1, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    c.reset = c.abrupt = true;
    c.undeliveredAtClose = OutQueue(c.fd);
    Finish(c);
}

void RandomPeer::Finish(Connection& c)
{
    // The notifier may be the one whose signal is being handled.
    c.readNotifier->setEnabled(false);
    c.writeNotifier->setEnabled(false);
    c.readNotifier->deleteLater();
    c.writeNotifier->deleteLater();
    c.readNotifier = c.writeNotifier = nullptr;
    c.outbox.clear();
    c.headOffset = 0;
    ::close(c.fd);
    c.fd = -1;
}

void RandomPeer::ReadEverything()
{
    Accept();
    for (auto& c : connections_)
        if (c->Open())
            SetReading(*c, Reading::Fast);
}

bool RandomPeer::AllEnded() const
{
    for (const auto& c : connections_)
        if (c->Open())
            return false;
    return true;
}

qsizetype RandomPeer::Unsent(const Connection& c) const
{
    qsizetype unsent = -c.headOffset;
    for (const Connection::Item& item : c.outbox)
        unsent += item.bytes.size();
    return unsent;
}
