/*
 * Listens with a backlog of zero, then dials its own port with sockets that are never accepted and
 * stay open until the destructor.
 */
#include "stalledlistener.h"

#include "loopbacklistener.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <unistd.h>

StalledListener::StalledListener()
{
    listener = ListenLoopback(port, {.backlog = 0});
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    for (int i = 0; i < 3; ++i) {
        // Non-blocking, or a connect that finds the queue full would hang the constructor.
        const int filler = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        ::connect(filler, reinterpret_cast<sockaddr*>(&address), sizeof address);
        fillers.push_back(filler);
    }
}

StalledListener::~StalledListener()
{
    for (int fd : fillers)
        ::close(fd);
    ::close(listener);
}
