// The bench's own ends of a connection on 127.0.0.1, and the window's.
#pragma once

#include "form1.h"
#include "loopbacklistener.h"

#include <QCoreApplication>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

// The window connects as the user would, and the bench waits until it has.
inline void ConnectWindow(quint16 port)
{
    Form1->Edit_port->setText(QString::number(port));
    Form1->Button_connect->click();
    while (!Form1->CS->Active())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}
