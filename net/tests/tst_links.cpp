// What the connection relies on of a link, held against every one: TCP
// over a plain peer, TLS over `openssl s_server`.
#include "loopbacklistener.h"
#include "peer.h"
#include "tlscontext.h"
#include "tcplink.h"
#include "tlspeer.h"
#include "tlstransport.h"

#include <QDeadlineTimer>
#include <QRandomGenerator>
#include <QTest>
#include <fcntl.h>
#include <poll.h>

namespace {

int ConnectTo(quint16 port)
{
    const int fd = DialLoopback(port);
    const int flags = ::fcntl(fd, F_GETFL);
    ::fcntl(fd, F_SETFL, flags | O_NONBLOCK);
    return fd;
}

// Repeats `step` while it answers Again, waiting for the readiness it
// names and letting the peer's events run meanwhile.
TIo Drive(int fd, const std::function<TIo()>& step, int ms = 20000)
{
    const QDeadlineTimer deadline(ms);
    for (;;) {
        const TIo result = step();
        if (result.kind != TIo::Again || deadline.hasExpired())
            return result;
        pollfd watch{fd, short(result.wantWrite ? POLLOUT : POLLIN), 0};
        ::poll(&watch, 1, 10);
        QCoreApplication::processEvents();
    }
}

// A device at the far end, whichever way it speaks.
struct Device {
    quint16 port = 0;
    std::function<void(const QByteArray&)> send;
    std::function<QByteArray()> received;
    std::function<void()> end;
};

QByteArray RandomBytes(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator(7).fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

}  // namespace

class TstLinks : public QObject {
    Q_OBJECT
    std::unique_ptr<tlspeer::Files> files;

private slots:
    void initTestCase() { files = std::make_unique<tlspeer::Files>(); }

    void contract_data()
    {
        QTest::addColumn<bool>("tls");
        QTest::newRow("clear text") << false;
        QTest::newRow("TLS") << true;
    }
    void contract()
    {
        QFETCH(bool, tls);
        std::unique_ptr<Peer> peer;
        std::unique_ptr<tlspeer::Server> server;
        Device device;
        if (tls) {
            server = std::make_unique<tlspeer::Server>(QStringList{"-cert", files->Path(QStringLiteral("device.pem")),
                                                                   "-key", files->Path(QStringLiteral("device.key"))});
            device = {server->port(), [&](const QByteArray& bytes) { server->send(bytes); },
                      [&] { return server->received(); }, [&] { server->endInput(); }};
        } else {
            peer = std::make_unique<Peer>();
            device = {peer->port(), [&](const QByteArray& bytes) { peer->send(bytes); },
                      [&] { return peer->received(); }, [&] { peer->closeLast(); }};
        }
        const int fd = ConnectTo(device.port);
        std::unique_ptr<TLink> transport;
        if (tls) {
            TTlsOptions options;
            options.caFile = files->Path(QStringLiteral("ca.pem"));
            auto session =
                std::make_unique<TTlsTransport>(std::make_unique<TTcpLink>(fd, false),
                                                std::make_shared<TTlsContext>(options), QStringLiteral("127.0.0.1"));
            QCOMPARE(Drive(fd, [&] { return session->Handshake(); }).kind, TIo::Done);
            QVERIFY(session->Trusted());
            transport = std::move(session);
        } else {
            transport = std::make_unique<TTcpLink>(fd, false);
            QVERIFY(QTest::qWaitFor([&] { return peer->last() != nullptr; }, 10000));
        }
        QCOMPARE(transport->ZeroCopy(), !tls);
        QCOMPARE(transport->HasSession(), tls);
        QCOMPARE(transport->Handle(), fd);
        QVERIFY(!transport->Datagrams());
        // Where it runs, as the capture and the session log tell it.
        const TEndpoint& endpoint = transport->Endpoint();
        QCOMPARE(endpoint.transport, tls ? QStringLiteral("tls") : QStringLiteral("tcp"));
        QCOMPARE(endpoint.peer.Endpoint(), QStringLiteral("127.0.0.1:%1").arg(device.port));
        QCOMPARE(endpoint.local.Text(), QStringLiteral("127.0.0.1"));
        QVERIFY(!endpoint.accepted);
        QCOMPARE(transport->State(), TLinkState::Open);

        // Nothing there yet: not now, rather than an end.
        char buffer[1 << 16];
        QCOMPARE(transport->Peek().kind, TIo::Again);
        QCOMPARE(transport->Receive(buffer, sizeof buffer).kind, TIo::Again);

        // Out: every byte, in order, however the socket takes them; a record
        // the socket took only in part goes out with the next send, which
        // then offers nothing new.
        const QByteArray out = RandomBytes(4 << 20);
        qsizetype sent = 0;
        while (sent < out.size() || transport->Unflushed() > 0) {
            const TIo result = Drive(fd, [&] { return transport->Send(out.constData() + sent, out.size() - sent); });
            QCOMPARE(result.kind, TIo::Done);
            sent += result.bytes;
        }
        QVERIFY(QTest::qWaitFor([&] { return device.received().size() >= out.size(); }, 30000));
        QVERIFY(device.received() == out);

        // In: a peek leaves the bytes, the waiting count bounds them, and
        // they arrive exactly, followed by the device's end.
        const QByteArray in = RandomBytes(300000);
        device.send(in);
        QCOMPARE(Drive(fd, [&] { return transport->Peek(); }).kind, TIo::Done);
        QVERIFY(transport->Waiting() > 0);
        device.end();
        QByteArray got;
        TIo result;
        while ((result = Drive(fd, [&] { return transport->Receive(buffer, sizeof buffer); })).kind == TIo::Done)
            got += QByteArray(buffer, result.bytes);
        QCOMPARE(result.kind, TIo::Ended);
        QVERIFY(got == in);
        QCOMPARE(transport->Peek().kind, TIo::Ended);
        QCOMPARE(transport->Failure(), QString());
        QVERIFY(QTest::qWaitFor([&] { return transport->State() == TLinkState::EndedByPeer; }, 10000));

        // Our end in order: nothing taken is dropped, and the link lets go
        // of its socket.
        TEndHow how = TEndHow::Orderly;
        QCOMPARE(transport->End(how), 0);
        QCOMPARE(how, TEndHow::Orderly);
        transport->Release();
        QCOMPARE(transport->Handle(), -1);
    }

    // A device that stops reading fills the socket in the middle of a
    // record: the session counts that record as taken and holds what the
    // socket did not take, and a later send that offers nothing new sends
    // it, so that the device gets exactly the bytes counted.
    void aRecordTakenInPartGoesOutLater()
    {
        tlspeer::Server server(
            {"-cert", files->Path(QStringLiteral("device.pem")), "-key", files->Path(QStringLiteral("device.key"))});
        const int fd = ConnectTo(server.port());
        TTlsOptions options;
        options.caFile = files->Path(QStringLiteral("ca.pem"));
        TTlsTransport transport(std::make_unique<TTcpLink>(fd, false), std::make_shared<TTlsContext>(options),
                                QStringLiteral("127.0.0.1"));
        QCOMPARE(Drive(fd, [&] { return transport.Handshake(); }).kind, TIo::Done);
        server.pause();

        const QByteArray out = RandomBytes(64 << 20);
        qsizetype sent = 0;
        TIo result;
        while (sent < out.size() &&
               (result = transport.Send(out.constData() + sent, out.size() - sent)).kind == TIo::Done)
            sent += result.bytes;
        QCOMPARE(result.kind, TIo::Again);
        QVERIFY(result.wantWrite);
        QVERIFY(transport.Unflushed() > 0);
        QVERIFY(transport.Unflushed() <= sent);

        server.resume();
        QCOMPARE(Drive(fd, [&] { return transport.Send(nullptr, 0); }).kind, TIo::Done);
        QCOMPARE(transport.Unflushed(), 0);
        QVERIFY(QTest::qWaitFor([&] { return server.received().size() >= sent; }, 60000));
        QCOMPARE(server.received().size(), sent);
        QVERIFY(server.received() == out.left(sent));
    }
};

QTEST_MAIN(TstLinks)
#include "tst_links.moc"
