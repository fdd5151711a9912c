#include "targets.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

int Bound(sockaddr_in& address)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    address = {};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        qFatal("soak: cannot bind on 127.0.0.1: %s", strerror(errno));
    return fd;
}

}  // namespace

DeadEnds::DeadEnds()
{
    sockaddr_in address{};
    listener_ = Bound(address);
    ::listen(listener_, 0);
    unansweredPort_ = ntohs(address.sin_port);
    // With the queue full, further SYNs are dropped and an attempt stays pending.
    for (int i = 0; i < 3; ++i) {
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers_.push_back(filler);
    }
    refused_ = Bound(address);
    refusedPort_ = ntohs(address.sin_port);
}

DeadEnds::~DeadEnds()
{
    for (int fd : fillers_)
        ::close(fd);
    ::close(listener_);
    ::close(refused_);
}
