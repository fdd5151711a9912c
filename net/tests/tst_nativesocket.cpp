// The system's side of a connection as the connection object reads it:
// which errno values mean "not now", and how the end of a TCP connection
// shows, against a device on plain sockets.
#include "loopbacklistener.h"
#include "nativesocket_unix.h"
#include "plainpeer.h"

#include <QFile>
#include <QTest>
#include <algorithm>
#include <cerrno>
#include <poll.h>

class TstNativeSocket : public QObject {
    Q_OBJECT

private slots:
    void wouldBlock_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("notNow");
        QTest::newRow("EAGAIN") << EAGAIN << true;
        QTest::newRow("EWOULDBLOCK") << EWOULDBLOCK << true;
        QTest::newRow("EINTR") << EINTR << true;
        QTest::newRow("none") << 0 << false;
        QTest::newRow("EINPROGRESS") << EINPROGRESS << false;
        QTest::newRow("ECONNRESET") << ECONNRESET << false;
        QTest::newRow("EPIPE") << EPIPE << false;
        QTest::newRow("ENOBUFS") << ENOBUFS << false;
        QTest::newRow("EBADF") << EBADF << false;
    }
    void wouldBlock()
    {
        QFETCH(int, error);
        QFETCH(bool, notNow);
        QCOMPARE(WouldBlock(error), notNow);
    }

    void socketErrorNamesTheCallAndTheReason()
    {
        QCOMPARE(SocketError(ECONNREFUSED, "connect").Message(),
                 QStringLiteral("Socket error: %1, on connect").arg(SysErrorMessage(ECONNREFUSED)));
    }

    void streamStateOfAnOpenConnection()
    {
        PlainPeer peer;
        const int fd = DialLoopback(peer.port);
        QVERIFY(peer.Accept());
        QCOMPARE(StreamState(fd), TStreamState::Open);
        QCOMPARE(PendingError(fd), 0);
        CloseSocket(fd);
    }

    void streamStateAfterThePeersEnd()
    {
        PlainPeer peer;
        const int fd = DialLoopback(peer.port);
        QVERIFY(peer.Accept());
        ::shutdown(peer.fd, SHUT_WR);
        QTRY_COMPARE(StreamState(fd), TStreamState::EndedByPeer);
        QCOMPARE(PendingError(fd), 0);
        CloseSocket(fd);
    }

    void streamStateAfterAReset()
    {
        PlainPeer peer;
        const int fd = DialLoopback(peer.port);
        QVERIFY(peer.Accept());
        ResetOnClose(peer.fd);
        CloseSocket(peer.fd);
        peer.fd = -1;
        QTRY_COMPARE(StreamState(fd), TStreamState::Reset);
        QCOMPARE(PendingError(fd), ECONNRESET);
        CloseSocket(fd);
    }

    void streamStateOfNoSocket() { QCOMPARE(StreamState(-1), TStreamState::Unknown); }

    void drainTellsAnEndFromNothingYet()
    {
        PlainPeer peer;
        const int fd = DialLoopback(peer.port);
        QVERIFY(peer.Accept());
        QCOMPARE(DrainReceived(fd), Drained::Empty);
        QVERIFY(peer.Send("bytes nobody reads"));
        ::shutdown(peer.fd, SHUT_WR);
        QTRY_COMPARE(StreamState(fd), TStreamState::EndedByPeer);
        QCOMPARE(DrainReceived(fd), Drained::Ended);
        CloseSocket(fd);
    }

    // A device that sent a burst and stopped is not a flood, however full
    // it had filled its side: the drain reads all of it and finds the end
    // of what came, so that the close can be in order.
    void drainTakesAStoppedBurstWhole_data()
    {
        QTest::addColumn<bool>("largestBuffer");
        QTest::newRow("the system's own send buffer") << false;
        QTest::newRow("the largest send buffer a device may set") << true;
    }
    void drainTakesAStoppedBurstWhole()
    {
        QFETCH(bool, largestBuffer);
        PlainPeer peer;
        const int fd = DialLoopback(peer.port);
        QVERIFY(peer.Accept());
        if (largestBuffer) {
            QFile limit(QStringLiteral("/proc/sys/net/core/wmem_max"));
            QVERIFY(limit.open(QIODevice::ReadOnly));
            const int size = limit.readAll().trimmed().toInt();
            ::setsockopt(peer.fd, SOL_SOCKET, SO_SNDBUF, &size, sizeof size);
        }
        // Read at first, as a view does until it holds reading: both ends'
        // buffers grow to what a fast stream gets.
        const QByteArray chunk(1 << 16, 'b');
        char sink[1 << 16];
        for (qint64 read = 0; read < (qint64(8) << 20);) {
            ::send(peer.fd, chunk.constData(), size_t(chunk.size()), MSG_DONTWAIT);
            const ssize_t n = ::recv(fd, sink, sizeof sink, MSG_DONTWAIT);
            read += std::max<ssize_t>(n, 0);
        }
        // Then nothing is read until the device can send no more.
        pollfd writable{peer.fd, POLLOUT, 0};
        do {
            while (::send(peer.fd, chunk.constData(), size_t(chunk.size()), MSG_DONTWAIT) > 0) {}
        } while (::poll(&writable, 1, 200) > 0);
        QCOMPARE(DrainReceived(fd), Drained::Empty);
        CloseSocket(fd);
    }
};

QTEST_GUILESS_MAIN(TstNativeSocket)
#include "tst_nativesocket.moc"
