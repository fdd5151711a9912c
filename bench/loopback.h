// The bench's own ends of a connection on 127.0.0.1, and the window's.
#pragma once

#include "loopbacklistener.h"
#include "stallmeter.h"
#include "windowfixture.h"

#include "form1.h"

#include <QCoreApplication>
#include <QtGlobal>
#include <cstdint>
#include <sys/socket.h>
#include <unistd.h>

// The window connects as the user would, and the bench waits until it has:
// nothing could be measured without it.
inline void ConnectWindow(quint16 port)
{
    if (!window::Connect(port, 60000))
        qFatal("the window cannot connect to 127.0.0.1:%d", int(port));
}

// Sends all of `data`, at most `chunk` bytes a call; false when the
// connection ended first.
inline bool WriteAll(int fd, const char* data, size_t size, size_t chunk = SIZE_MAX)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, std::min(size, chunk), MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

// A peer's part of one flood: `data` to the connection `fd` as fast as it
// takes it, then whatever the window sends until it ends the connection.
inline void StreamThenDrain(int fd, const QByteArray& data, size_t chunk = SIZE_MAX)
{
    WriteAll(fd, data.constData(), size_t(data.size()), chunk);
    char sink[4096];
    while (::recv(fd, sink, sizeof sink, 0) > 0) {}
    ::close(fd);
}

// The peer for a receive run: streams `data` to each connection, until the
// bench ends it.
[[noreturn]] inline void StreamingPeer(int listener, const QByteArray& data)
{
    for (;;)
        StreamThenDrain(::accept(listener, nullptr, nullptr), data);
}

// One flood into the window, in seconds: from the window connected until
// the view holds `size` bytes; then it disconnects and clears the view.
inline double WindowFlood(quint16 port, qint64 size)
{
    double t0 = 0;
    double done = 0;
    const auto read = Form1->CS->OnRead;
    Form1->CS->OnRead = [&, read](TObject* sender, TCustomWinSocket* socket) {
        read(sender, socket);
        if (done == 0 && Form1->Memo1->Store().Size() >= size)
            done = Now();
    };
    const auto connected = Form1->CS->OnConnect;
    Form1->CS->OnConnect = [&, connected](TObject* sender, TCustomWinSocket* socket) {
        connected(sender, socket);
        t0 = Now();
    };
    ConnectWindow(port);
    while (done == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Form1->CS->OnRead = read;
    Form1->CS->OnConnect = connected;
    Form1->Button_disconnect->click();
    while (Form1->CS->Active())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    Form1->Memo1->Clear();
    return done - t0;
}
