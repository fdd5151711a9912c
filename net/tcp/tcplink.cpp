/*
 * Moves bytes over one connected TCP socket, turning each call's return value and errno into a
 * TIo; a call that would have to wait comes back as Again. End either shuts down the sending side
 * or arms a reset, and leaves the socket open. Release then passes the descriptor to
 * TClosingStreams, which closes it or keeps it while the peer catches up.
 */
#include "tcplink.h"

#include "closingstreams.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// Must directly follow the system call, since it reads the errno that call left.
TIo Result(ssize_t moved)
{
    if (moved > 0)
        return {TIo::Done, moved};
    if (moved == 0)
        return {TIo::Ended};
    if (WouldBlock(errno))
        return {TIo::Again};
    return {TIo::Failed, 0, errno};
}

}  // namespace

TTcpLink::TTcpLink(int fd, bool accepted) : fd_(fd)
{
    KeepUrgentInline(fd_);
    endpoint_.transport = QStringLiteral("tcp");
    endpoint_.local = TSocketAddress::Local(fd_);
    endpoint_.peer = TSocketAddress::Peer(fd_);
    endpoint_.accepted = accepted;
}

TTcpLink::~TTcpLink()
{
    Release();
}

TIo TTcpLink::Receive(char* buffer, qsizetype count)
{
    return Result(::recv(fd_, buffer, static_cast<size_t>(count), MSG_DONTWAIT));
}

TIo TTcpLink::Send(const char* bytes, qsizetype count)
{
    const ssize_t sent = ::send(fd_, bytes, static_cast<size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A send cannot see an end: nothing taken only means "not now".
    if (sent >= 0)
        return {TIo::Done, sent};
    TIo result = Result(sent);
    result.wantWrite = true;
    return result;
}

TIo TTcpLink::Peek()
{
    // MSG_PEEK leaves the byte queued, so the next Receive still returns it.
    char probe;
    return Result(::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT));
}

qsizetype TTcpLink::Waiting() const
{
    int waiting = 0;
    if (::ioctl(fd_, FIONREAD, &waiting) != 0)
        return 0;
    return waiting;
}

bool TTcpLink::EndsInOrder()
{
    // Discards received bytes; only a peer that outruns the drain's limit rules out an orderly
    // end.
    return DrainReceived(fd_) != Drained::Flooded;
}

void TTcpLink::EndSending()
{
    ::EndSending(fd_);
}

qint64 TTcpLink::ResetOnClose()
{
    // Counts only bytes not yet on the wire: of 1000 queued with 600 sent but unacknowledged, it
    // gives 400.
    const qint64 dropped = NeverSent(fd_);
    ::ResetOnClose(fd_);
    return dropped;
}

qint64 TTcpLink::End(TEndHow& how)
{
    if (how == TEndHow::Orderly && EndsInOrder()) {
        EndSending();
        return 0;
    }
    // Tells the caller that an orderly end was turned into a reset.
    how = TEndHow::Reset;
    return ResetOnClose();
}

void TTcpLink::Release()
{
    if (fd_ < 0)
        return;
    TClosingStreams::Close(fd_);
    // Makes a second Release, such as the destructor's, do nothing.
    fd_ = -1;
}

TLinkState TTcpLink::State() const
{
    switch (StreamState(fd_)) {
    case TStreamState::EndedByPeer:
        return TLinkState::EndedByPeer;
    case TStreamState::Reset:
        return TLinkState::Reset;
    case TStreamState::Open:
        return TLinkState::Open;
    case TStreamState::Unknown:
        break;
    }
    return TLinkState::Unknown;
}

int TTcpLink::PendingError() const
{
    return ::PendingError(fd_);
}

qsizetype TTcpLink::PassFile(int file, qint64 offset, qsizetype size, int& error)
{
    return SendFile(fd_, file, offset, size, error);
}
