#include "udplink.h"

#include "bytecount.h"

#include <cerrno>
#include <cstring>
#include <poll.h>
#include <sys/ioctl.h>
#include <unistd.h>
#include <vector>

TUdpLink::TUdpLink(int fd, bool listening, const TUdpOptions& options)
    : fd_(fd), listening_(listening), options_(options)
{
    endpoint_.transport = QStringLiteral("udp");
    endpoint_.local = TSocketAddress::Local(fd);
    if (listening) {
        // The sender of the datagram waiting, which made the link: the one
        // the link answers until another is heard.
        sockaddr_storage from{};
        socklen_t length = sizeof from;
        if (::recvfrom(fd, nullptr, 0, MSG_PEEK | MSG_DONTWAIT, reinterpret_cast<sockaddr*>(&from), &length) >= 0) {
            replyTo_ = TSocketAddress::FromRaw(reinterpret_cast<const sockaddr*>(&from), length);
            endpoint_.peer = TSocketAddress::Unmap(replyTo_);
        }
    } else {
        endpoint_.peer = TSocketAddress::Peer(fd);
    }
    endpoint_.accepted = listening;
}

TUdpLink::~TUdpLink()
{
    Release();
}

TIo TUdpLink::Fill()
{
    int error = 0;
    const int taken = batch_.Receive(fd_, error);
    next_ = 0;
    taken_ = 0;
    if (taken < 0) {
        // A device's ICMP port unreachable, told by the system on the next
        // call: the device may open its port yet, so the link goes on.
        if (error == ECONNREFUSED) {
            Notice(QStringLiteral("%1 did not take the datagram: %2").arg(endpoint_.PeerText(), UdpErrorText(error)));
            return {TIo::Again};
        }
        return {TIo::Failed, 0, error};
    }
    if (batch_.Dropped() != droppedTold_) {
        Notice(QStringLiteral("The system dropped %1 datagrams that came faster than they were taken (%2 in all)")
                   .arg(GroupedCount(batch_.Dropped() - droppedTold_), GroupedCount(batch_.Dropped())));
        droppedTold_ = batch_.Dropped();
    }
    return {taken == 0 ? TIo::Again : TIo::Done};
}

TIo TUdpLink::Receive(char* buffer, qsizetype count)
{
    if (next_ >= batch_.Count()) {
        const TIo filled = Fill();
        if (filled.kind != TIo::Done)
            return filled;
    }
    const QByteArrayView datagram = batch_.Payload(next_);
    last_ = {taken_ == 0, batch_.Truncated(next_)};
    if (taken_ == 0) {
        const TSocketAddress sender = batch_.Sender(next_);
        if (listening_) {
            replyTo_ = sender;
            endpoint_.peer = TSocketAddress::Unmap(sender);
        }
        if (batch_.Truncated(next_))
            Notice(QStringLiteral("A datagram of %1 from %2 was larger than the %3 a datagram is taken in: only "
                                  "its first %3 are shown")
                       .arg(ByteCount(batch_.SentSize(next_)), TSocketAddress::Unmap(sender).Endpoint(),
                            ByteCount(datagram.size())));
    }
    const qsizetype now = std::min(count, datagram.size() - taken_);
    std::memcpy(buffer, datagram.data() + taken_, size_t(now));
    taken_ += now;
    if (taken_ == datagram.size()) {
        ++next_;
        taken_ = 0;
    }
    return {TIo::Done, now};
}

TIo TUdpLink::Send(const char* bytes, qsizetype count)
{
    if (count > kMaxUdpPayload)
        return {TIo::Failed, 0, EMSGSIZE};
    const TSocketAddress* to = nullptr;
    if (listening_) {
        // Nobody has sent yet, so there is nobody to answer.
        if (!replyTo_.IsValid())
            return {TIo::Failed, 0, EDESTADDRREQ};
        to = &replyTo_;
    }
    const QByteArrayView one[] = {QByteArrayView(bytes, count)};
    int error = 0;
    int went = SendDatagrams(fd_, one, to, error);
    if (went < 0 && error == ECONNREFUSED) {
        // The refusal was of an earlier datagram, and the call that told it
        // sent nothing: this one may go now.
        Notice(QStringLiteral("%1 did not take a datagram: %2").arg(endpoint_.PeerText(), UdpErrorText(error)));
        went = SendDatagrams(fd_, one, to, error);
    }
    if (went == 1)
        return {TIo::Done, count};
    if (error == EAGAIN || error == EWOULDBLOCK || error == EINTR)
        return {TIo::Again, 0, 0, true};
    return {TIo::Failed, 0, error};
}

TIo TUdpLink::Peek()
{
    if (HoldsUnannounced())
        return {TIo::Done};
    pollfd wait{fd_, POLLIN, 0};
    return {::poll(&wait, 1, 0) == 1 ? TIo::Done : TIo::Again};
}

qsizetype TUdpLink::Waiting() const
{
    // The system tells the size of the next datagram alone; the rest of a
    // batch taken is known here.
    int next = 0;
    if (fd_ >= 0)
        ::ioctl(fd_, FIONREAD, &next);
    qsizetype held = 0;
    for (int i = next_; i < batch_.Count(); ++i)
        held += batch_.Payload(i).size();
    return held - taken_ + next;
}

qint64 TUdpLink::End(TEndHow& how)
{
    how = TEndHow::Orderly;
    return 0;
}

void TUdpLink::Release()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

int TUdpLink::PendingError() const
{
    int error = 0;
    socklen_t length = sizeof error;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &error, &length);
    return error == ECONNREFUSED ? 0 : error;
}

qsizetype TUdpLink::PassFile(int, qint64, qsizetype, int& error)
{
    // Never asked while ZeroCopy is false: a file goes out read in, a
    // datagram of FilePiece at a time.
    error = EOPNOTSUPP;
    return -1;
}

QStringList TUdpLink::TakeNotices()
{
    return std::exchange(notices_, {});
}

void TUdpLink::Notice(const QString& text)
{
    notices_ << text;
}
