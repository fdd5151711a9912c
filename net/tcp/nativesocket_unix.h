// The system's calls on a connection's TCP socket, apart from the
// connection object that drives them: none of them waits, and the errno
// values that only mean "not now" are told apart here. What the system
// tells of a connection that is ending (its state, its queues) is read the
// Linux way, through TCP_INFO and the socket ioctls.
#pragma once

#include "sysutils.h"

#include <QtGlobal>

// EAGAIN, EWOULDBLOCK or EINTR: the call did nothing, and may be made again
// once the socket is ready.
bool WouldBlock(int error);

void CloseSocket(int fd);

// An urgent byte stays in the stream, in order, instead of stopping every
// read at its mark.
void KeepUrgentInline(int fd);

// How far the connection has come towards its end, as the system holds it:
// the peer has ended its side in order, or the connection was reset.
// Unknown when the system cannot tell.
enum class TStreamState { Open, EndedByPeer, Reset, Unknown };
TStreamState StreamState(int fd);
// The error a failed connection left on the socket, 0 for none.
int PendingError(int fd);

// Our end of the stream goes out after everything the system took.
void EndSending(int fd);
// The close that follows is a reset, which drops what the system still
// holds unsent.
void ResetOnClose(int fd);

// Closing a socket that still holds received bytes makes the system reset
// the connection instead of ending it, and drop what it had taken but not
// yet sent. What is left is read and dropped first: what the system holds
// now, which its receive buffer bounds, and what a device that stopped
// sending may still have on the way, so that a peer that never stops
// cannot keep the caller busy.
enum class Drained { Empty, Ended, Flooded };
Drained DrainReceived(int fd);

// What the system has taken but not yet put on the wire: a reset drops it.
qint64 NeverSent(int fd);

// Our end of the stream has gone out, but the peer has not yet taken all
// the bytes before it, and may still send: a close now could still turn
// into a reset that drops them.
bool StillDelivering(int fd);

// Bytes sent that the peer has not yet acknowledged, the end not counted.
qint64 Unacknowledged(int fd);

// Hands the system up to `size` bytes of the open file `file` from
// `offset`, straight from its cache to the socket. Returns the count taken,
// 0 at the file's end, -1 with `error` EAGAIN when it takes none now or
// with the reason it failed, which may be the file's or the connection's.
qsizetype SendFile(int fd, int file, qint64 offset, qsizetype size, int& error);
