// The system's side of a connection as the connection object reads it:
// which errno values mean "not now", and how the end of a TCP connection
// shows, against a device on plain sockets.
#include "loopbacklistener.h"
#include "nativesocket_unix.h"
#include "plainpeer.h"

#include <QTest>
#include <cerrno>

// Checks how raw descriptors are read: which errno values mean "try later", what an error says,
// and whether a stream is open, ended or reset. The tests on a live stream dial a PlainPeer over
// loopback and accept, change the peer's end, then look from the dialling side through `fd`, which
// the test itself closes.
class TstNativeSocket : public QObject {
    Q_OBJECT

private slots:
    void wouldBlock_data()
    {
        QTest::addColumn<int>("error");
        QTest::addColumn<bool>("notNow");
        QTest::newRow("EAGAIN") << EAGAIN << true;
        // On Linux this is the same number as EAGAIN; both rows stay for systems where the two
        // differ.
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
        // The peer's end travels through the stack, so the state is polled. An orderly end leaves
        // no pending error.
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
        // The number is free for reuse once closed, so the peer must not keep it.
        peer.fd = -1;
        QTRY_COMPARE(StreamState(fd), TStreamState::Reset);
        // StreamState has to leave the error in place: reading a socket's pending error clears it,
        // and it is still expected here.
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
        // The 18 unread bytes come before the end, so draining must pass them to find it.
        QCOMPARE(DrainReceived(fd), Drained::Ended);
        CloseSocket(fd);
    }
};

QTEST_GUILESS_MAIN(TstNativeSocket)
#include "tst_nativesocket.moc"
