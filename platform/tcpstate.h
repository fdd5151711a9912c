// What the system can tell of a TCP connection that is being ended: what
// the peer still sends, what it has not yet taken, what was never sent.
#pragma once

#include <QtGlobal>

// Closing a socket that still holds received bytes makes the system reset
// the connection instead of ending it, and drop what it had taken but not
// yet sent. What is left is read and dropped first: what the system holds
// now, which its receive buffer bounds, and a few MiB more, so that a peer
// that never stops sending cannot keep the caller busy.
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
