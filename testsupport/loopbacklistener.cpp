/*
 * Opens the TCP sockets that tests talk over, on the loopback address only. Listening builds on
 * binding, which reports the chosen port through `port` for a caller to dial. Failures end the
 * program through qFatal, so a returned descriptor is valid, and the caller has to close it.
 */
#include "loopbacklistener.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>

int BindLoopback(quint16& port, const LoopbackOptions& options)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | options.flags, 0);
    // Set before listening, because accepted connections inherit the listener's buffer size.
    if (fd >= 0 && options.receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &options.receiveBuffer, sizeof options.receiveBuffer);
    // Zeroing leaves the port 0, so the kernel picks a free one, which getsockname reads back.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        qFatal("cannot bind on 127.0.0.1: %s", std::strerror(errno));
    port = ntohs(address.sin_port);
    return fd;
}

int ListenLoopback(quint16& port, const LoopbackOptions& options)
{
    const int fd = BindLoopback(port, options);
    if (::listen(fd, options.backlog) != 0)
        qFatal("cannot listen on 127.0.0.1: %s", std::strerror(errno));
    return fd;
}

int DialLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        qFatal("cannot connect to 127.0.0.1:%d: %s", int(port), std::strerror(errno));
    return fd;
}
