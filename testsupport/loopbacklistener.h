// The ends of test connections on 127.0.0.1, at ports the system picks, for
// the tests, the soak and the bench alike. Each is fatal when the system
// cannot make it: nothing could be measured without it.
#pragma once

#include <QtGlobal>
#include <sys/socket.h>

struct LoopbackOptions {
    int backlog = 4;
    // Set before listening, so that every accepted connection has it; 0
    // leaves the system's size.
    int receiveBuffer = 0;
    // SOCK_NONBLOCK for a listener watched by the event loop.
    int flags = SOCK_CLOEXEC;
};

// A socket bound to 127.0.0.1 that does not listen: a connection to its
// port is refused.
int BindLoopback(quint16& port, const LoopbackOptions& options = {});

// A listening socket; `port` is where it listens.
int ListenLoopback(quint16& port, const LoopbackOptions& options = {});

// A blocking connection to `port`: on loopback the system answers at once.
int DialLoopback(quint16 port);
