// The system's side of a connection as the connection object reads it:
// which errno values mean "not now", and how the end of a TCP connection
// shows, against a device on plain sockets.
#include "nativesocket_unix.h"
#include "plainpeer.h"

#include <QTest>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>

namespace {

// A blocking connect: on loopback the device's system answers at once.
int ConnectTo(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        qFatal("cannot connect to the test peer");
    return fd;
}

}  // namespace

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
        const int fd = ConnectTo(peer.port);
        QVERIFY(peer.Accept());
        QCOMPARE(StreamState(fd), TStreamState::Open);
        QCOMPARE(PendingError(fd), 0);
        CloseSocket(fd);
    }

    void streamStateAfterThePeersEnd()
    {
        PlainPeer peer;
        const int fd = ConnectTo(peer.port);
        QVERIFY(peer.Accept());
        ::shutdown(peer.fd, SHUT_WR);
        QTRY_COMPARE(StreamState(fd), TStreamState::EndedByPeer);
        QCOMPARE(PendingError(fd), 0);
        CloseSocket(fd);
    }

    void streamStateAfterAReset()
    {
        PlainPeer peer;
        const int fd = ConnectTo(peer.port);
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
        const int fd = ConnectTo(peer.port);
        QVERIFY(peer.Accept());
        QCOMPARE(DrainReceived(fd), Drained::Empty);
        QVERIFY(peer.Send("bytes nobody reads"));
        ::shutdown(peer.fd, SHUT_WR);
        QTRY_COMPARE(StreamState(fd), TStreamState::EndedByPeer);
        QCOMPARE(DrainReceived(fd), Drained::Ended);
        CloseSocket(fd);
    }
};

QTEST_GUILESS_MAIN(TstNativeSocket)
#include "tst_nativesocket.moc"
