// A device on plain sockets on 127.0.0.1, for tests that must see exactly
// how the window's end of a connection arrives.
#pragma once

#include "loopbacklistener.h"

#include <QByteArray>
#include <QtGlobal>
#include <atomic>
#include <cerrno>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

// A device on plain sockets, which tells how the window's end arrived: in
// order (recv gives 0) or as a reset. It reads only when told, and its
// receive queue is small, so that what the window sends piles up in the
// window's own system until then.
struct PlainPeer {
    PlainPeer() { listener = ListenLoopback(port, {.receiveBuffer = 4096, .flags = SOCK_NONBLOCK | SOCK_CLOEXEC}); }
    ~PlainPeer()
    {
        StopFlood();
        if (fd >= 0)
            ::close(fd);
        ::close(listener);
    }
    bool Accept()
    {
        if (fd < 0)
            fd = ::accept4(listener, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
        return fd >= 0;
    }
    // Everything goes to the system at once, or the test cannot tell what
    // was sent before the window closed.
    bool Send(const QByteArray& bytes, int flags = 0)
    {
        return ::send(fd, bytes.constData(), size_t(bytes.size()), MSG_NOSIGNAL | MSG_DONTWAIT | flags) == bytes.size();
    }
    // Reads what has come; true once the window's end has come too.
    bool ReadOn()
    {
        char buffer[1 << 16];
        for (;;) {
            const ssize_t n = ::recv(fd, buffer, sizeof buffer, MSG_DONTWAIT);
            if (n > 0) {
                received.append(buffer, n);
            } else if (n == 0) {
                return true;
            } else if (errno == EAGAIN || errno == EINTR) {
                return false;
            } else {
                error = errno;
                return true;
            }
        }
    }
    // Sends from a thread of its own, as fast as the window takes it, so
    // that it goes on while the window is busy closing.
    void Flood()
    {
        flooder = std::thread([this] {
            const QByteArray chunk(1 << 16, 'f');
            while (!stop) {
                if (::send(fd, chunk.constData(), size_t(chunk.size()), MSG_NOSIGNAL | MSG_DONTWAIT) >= 0)
                    continue;
                if (errno != EAGAIN && errno != EINTR)
                    return;
                pollfd writable{fd, POLLOUT, 0};
                ::poll(&writable, 1, 20);
            }
        });
    }
    void StopFlood()
    {
        stop = true;
        if (flooder.joinable())
            flooder.join();
    }

    int listener = -1;
    int fd = -1;
    quint16 port = 0;
    QByteArray received;
    int error = 0;
    std::thread flooder;
    std::atomic<bool> stop{false};
};
