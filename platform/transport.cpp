/*
 * Moves clear bytes with calls that do not block and turns each outcome into a TIo through Result.
 */
#include "transport.h"

#include "nativesocket_unix.h"

#include <cerrno>
#include <sys/ioctl.h>
#include <sys/socket.h>

namespace {

// Reads errno, so it must follow the call at once. A receive of zero bytes would look like Ended:
// count must be above zero.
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

TIo TPlainTransport::Receive(char* buffer, qsizetype count)
{
    return Result(::recv(fd_, buffer, static_cast<size_t>(count), MSG_DONTWAIT));
}

TIo TPlainTransport::Send(const char* bytes, qsizetype count)
{
    const ssize_t sent = ::send(fd_, bytes, static_cast<size_t>(count), MSG_NOSIGNAL | MSG_DONTWAIT);
    // A send cannot see an end: nothing taken only means "not now".
    if (sent >= 0)
        return {TIo::Done, sent};
    // Only a negative count gets here, so the result is Again or Failed.
    TIo result = Result(sent);
    result.wantWrite = true;
    return result;
}

TIo TPlainTransport::Peek()
{
    // MSG_PEEK leaves the byte queued for the next Receive.
    char probe;
    return Result(::recv(fd_, &probe, 1, MSG_PEEK | MSG_DONTWAIT));
}

qsizetype TPlainTransport::Waiting() const
{
    int waiting = 0;
    if (::ioctl(fd_, FIONREAD, &waiting) != 0)
        return 0;
    return waiting;
}
