// The bench's own ends of a connection on 127.0.0.1, and the window's.
#pragma once

#include "form1.h"

#include <QCoreApplication>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

// A listening socket at a port the system picks.
inline int ListenLoopback(quint16& port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    if (::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        qFatal("peer cannot listen");
    port = ntohs(address.sin_port);
    return fd;
}

// The window connects as the user would, and the bench waits until it has.
inline void ConnectWindow(quint16 port)
{
    Form1->Edit_port->setText(QString::number(port));
    Form1->Button_connect->click();
    while (!Form1->CS->Active())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
