// The connection engine over UDP, with no window: the same events as over
// TCP, every send one datagram and a file a datagram of the chosen size at
// a time, each passed to the tap on its own; listening answers the sender
// heard last and tells the tap when it changes; a device's ICMP port
// unreachable is told in words and ends nothing.
#include "connection.h"
#include "filestream.h"
#include "sysutils.h"

#include <QTemporaryDir>
#include <QTest>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// Keeps the connection's callbacks as text in `events`, so that a test compares their whole order
// with one list. Notices go into a list of their own and do not disturb that comparison. Writable,
// Certificate and Session leave no trace.
class Recorder : public TConnectionEvents {
public:
    QStringList events;
    QStringList notices;
    QList<QByteArray> received;
    // Must be set before the first Readable, which reads through it; TSetUp does this in its
    // constructor.
    TConnection* connection = nullptr;

    void Connecting() override { events << QStringLiteral("connecting"); }
    void Connected() override { events << QStringLiteral("connected"); }
    void Disconnected() override { events << QStringLiteral("disconnected"); }
    void Writable() override {}
    void Readable() override
    {
        // Several datagrams may be waiting at one call, so it reads until nothing more is
        // returned. Each read becomes its own entry, which keeps the boundaries visible: "four"
        // and "sixsix" stay two entries instead of ten joined bytes.
        char buffer[kUdpReceiveSlot];
        qsizetype got;
        while ((got = connection->ReceiveBuf(buffer, sizeof buffer)) > 0)
            received << QByteArray(buffer, got);
    }
    int Error(TErrorKind kind, int, const QString& reason) override
    {
        // An error lands among the events, so a test that expects exactly "connecting",
        // "connected" also proves that no error was told.
        events << QStringLiteral("error %1: %2").arg(int(kind)).arg(reason);
        return 0;
    }
    void Listening() override { events << QStringLiteral("listening"); }
    void Refused(const QString& device) override { events << QStringLiteral("refused ") + device; }
    void Certificate(const TCertificate&, bool&) override {}
    void Session() override {}
    void Noticed(const QString& text) override { notices << text; }
};

// Each pass and each new peer, as the tap hands them on.
class Watcher : public TSessionObserver {
public:
    // One text per call, in order, so that positions in the list tell what came before what.
    QStringList heard;
    TEndpoint endpoint;
    void Opened(qint64, const TEndpoint& opened) override
    {
        // Kept for its local port, which a test needs to send to the connection from outside.
        endpoint = opened;
        heard << QStringLiteral("opened %1 %2").arg(opened.transport, opened.PeerText());
    }
    void Passed(qint64, TPassKind kind, QByteArrayView bytes) override
    {
        // Only the size is noted, so "two!" going out reads "sent 4"; the bytes themselves are
        // compared where they arrive.
        heard << QStringLiteral("%1 %2").arg(kind == TPassKind::Sent ? "sent" : "received").arg(bytes.size());
    }
    void Ended(qint64, TEndKind) override { heard << QStringLiteral("ended"); }
    void Noted(qint64, const QString& text) override { heard << QStringLiteral("note ") + text; }
    void Redirected(qint64, const TSocketAddress& peer) override { heard << QStringLiteral("to ") + peer.Endpoint(); }
    // All but the notes, which the engine makes of its own events.
    QStringList Passes() const
    {
        // Without the notes, positions such as the first entry or the one after a redirect hold
        // however many notes came between.
        QStringList passes;
        for (const QString& event : heard)
            if (!event.startsWith(QLatin1String("note ")))
                passes << event;
        return passes;
    }
};

// A device of our own: a bound socket on this machine.
struct TDevice {
    int fd = -1;
    TSocketAddress address;
    explicit TDevice(const char* host)
    {
        // Port 0 lets the system choose a free port, so tests do not collide on a fixed number.
        const TSocketAddress any = ParseHostText(QString::fromLatin1(host), 0).address;
        // Non-blocking, so that Take gets -1 at once when nothing has come and can let the event
        // loop run.
        fd = ::socket(any.Family(), SOCK_DGRAM | SOCK_NONBLOCK, 0);
        ::bind(fd, any.Raw(), any.length);
        // Read back after the bind, because only then is the chosen port known.
        address = TSocketAddress::Local(fd);
    }
    ~TDevice() { ::close(fd); }
    // A copy would close the same descriptor a second time.
    TDevice(const TDevice&) = delete;
    TDevice& operator=(const TDevice&) = delete;

    // The datagrams that come within the deadline, until `count` have.
    QList<QByteArray> Take(int count)
    {
        QList<QByteArray> got;
        char buffer[kUdpReceiveSlot];
        const QDeadlineTimer deadline(20000);
        // After 20 seconds it returns what it has, and the caller's comparison fails on the
        // shorter list. The short waits run this thread's event loop, so that sends still pending
        // there can go on.
        while (got.size() < count && !deadline.hasExpired()) {
            const ssize_t size = ::recv(fd, buffer, sizeof buffer, 0);
            // On a datagram socket 0 is an empty datagram and not an end, so it counts as one.
            if (size >= 0)
                got << QByteArray(buffer, int(size));
            else
                QTest::qWait(2);
        }
        return got;
    }
    // Goes out from the bound socket, so the receiver sees `address` as the sender. `host` must be
    // of the family the device was made with.
    void SendTo(const QString& host, int port, const QByteArray& bytes)
    {
        const TSocketAddress to = ParseHostText(host, port).address;
        ::sendto(fd, bytes.constData(), size_t(bytes.size()), 0, to.Raw(), to.length);
    }
};

// A connection wired to its recorder and tap before any Open or Listen. The recorder is declared
// before the connection, which takes it at construction, and so outlives it.
struct TSetUp {
    Recorder recorder;
    TConnection connection{recorder, nullptr};
    TSessionTap tap;
    Watcher watcher;
    explicit TSetUp(const TUdpOptions& options = {})
    {
        recorder.connection = &connection;
        tap.Attach(&watcher);
        connection.SetTap(&tap);
        TDialOptions dial;
        dial.udp = options;
        connection.SetTransport(*FindTransport(u"udp"), dial);
    }
    // Members go in reverse order, the tap before the connection, so the connection must let go of
    // the tap first.
    ~TSetUp() { connection.SetTap(nullptr); }
};

// Takes what follows the last colon, as an IPv6 address has colons of its own: "[::]:5000" gives
// 5000. An empty endpoint gives 0, which the caller rejects.
int ListenPort(const TConnection& connection)
{
    const QString endpoint = connection.ListenEndpoint();
    return endpoint.mid(endpoint.lastIndexOf(u':') + 1).toInt();
}

}  // namespace

class TstUdpConnection : public QObject {
    Q_OBJECT
private slots:
    void eachSendOneDatagram_data();
    void eachSendOneDatagram();
    void fileAsDatagrams();
    void listeningAnswersTheLastSender();
    void portUnreachableEndsNothing();
};

void TstUdpConnection::eachSendOneDatagram_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::newRow("IPv4") << QByteArray("127.0.0.1");
    QTest::newRow("IPv6") << QByteArray("::1");
}

void TstUdpConnection::eachSendOneDatagram()
{
    QFETCH(QByteArray, host);
    TDevice device(host.constData());
    TSetUp setUp;
    setUp.connection.Open(QString::fromLatin1(host), device.address.Port(), 20);
    QTRY_VERIFY(setUp.connection.Connected());
    QCOMPARE(setUp.recorder.events, (QStringList{"connecting", "connected"}));
    QCOMPARE(setUp.watcher.Passes().first(), QStringLiteral("opened udp ") + device.address.Endpoint());
    QCOMPARE(setUp.connection.RemotePort(), device.address.Port());

    // Two writes are two datagrams, never one stream.
    QCOMPARE(setUp.connection.SendBuf("one", 3), 3);
    QCOMPARE(setUp.connection.SendBytes(QByteArray("two!")), 4);
    QCOMPARE(device.Take(2), (QList<QByteArray>{"one", "two!"}));

    // What the device sends comes as it was sent, one datagram at a time.
    const int ours = setUp.watcher.endpoint.local.Port();
    // Sent to the local port that the tap was given at the opening.
    device.SendTo(QString::fromLatin1(host), ours, "four");
    device.SendTo(QString::fromLatin1(host), ours, "sixsix");
    QTRY_COMPARE(setUp.recorder.received, (QList<QByteArray>{"four", "sixsix"}));
    // Skips the "opened" entry checked above.
    QCOMPARE(setUp.watcher.Passes().mid(1), (QStringList{"sent 3", "sent 4", "received 4", "received 6"}));
    setUp.connection.Close();
    // Compared without waiting: both the tap and the recorder must have been told by the time
    // Close returns.
    QCOMPARE(setUp.watcher.Passes().last(), QStringLiteral("ended"));
    QCOMPARE(setUp.recorder.events.last(), QStringLiteral("disconnected"));
}

void TstUdpConnection::fileAsDatagrams()
{
    TDevice device("127.0.0.1");
    TUdpOptions options;
    // The 6500 bytes below then make six datagrams of 1000 and a last one of 500.
    options.fileDatagram = 1000;
    TSetUp setUp(options);
    setUp.connection.Open(QStringLiteral("127.0.0.1"), device.address.Port(), 20);
    QTRY_VERIFY(setUp.connection.Connected());
    QTemporaryDir dir;
    QByteArray bytes(6500, Qt::Uninitialized);
    // The pattern repeats every 256 bytes, and 1000 is no multiple of that, so each of the seven
    // pieces starts with a different byte and a swapped pair would show.
    for (int i = 0; i < bytes.size(); ++i)
        bytes[i] = char(i * 13);
    QFile file(dir.filePath(QStringLiteral("frames.bin")));
    QVERIFY(file.open(QIODevice::WriteOnly) && file.write(bytes) == bytes.size());
    file.close();
    bool finished = false;
    TFileStream stream(TFileHandle::OpenRead(file.fileName()), &setUp.connection, nullptr);
    connect(&stream, &TFileStream::Finished, this, [&](const TFileStream::TResult& result) {
        // Set before the comparisons, since a failing one leaves only this lambda and the wait
        // below must still end.
        finished = true;
        QCOMPARE(result.end, TFileStream::TEnd::Complete);
        QCOMPARE(result.sent, bytes.size());
    });
    const QList<QByteArray> got = device.Take(7);
    QList<int> sizes;
    for (const QByteArray& datagram : got)
        sizes << int(datagram.size());
    QCOMPARE(sizes, (QList<int>{1000, 1000, 1000, 1000, 1000, 1000, 500}));
    QCOMPARE(got.join(), bytes);
    QTRY_VERIFY(finished);
    // The tap saw each datagram on its own.
    QCOMPARE(setUp.watcher.heard.count(QStringLiteral("sent 1000")), 6);
    QCOMPARE(setUp.watcher.heard.count(QStringLiteral("sent 500")), 1);
}

void TstUdpConnection::listeningAnswersTheLastSender()
{
    TSetUp setUp;
    setUp.connection.Listen(QStringLiteral("::"), 0);
    QTRY_VERIFY(setUp.recorder.events.contains(QStringLiteral("listening")));
    QVERIFY(setUp.connection.Listening());
    const int port = ListenPort(setUp.connection);
    QVERIFY(port > 0);

    TDevice first("127.0.0.1");
    TDevice second("::1");
    first.SendTo(QStringLiteral("127.0.0.1"), port, "hello");
    // Nothing was dialled: the first datagram makes the link.
    QTRY_VERIFY(setUp.connection.Connected());
    // The sender that made the link is the one shown, as IPv4.
    QCOMPARE(setUp.connection.RemoteAddress(), QStringLiteral("127.0.0.1"));
    QCOMPARE(setUp.connection.RemotePort(), first.address.Port());
    QTRY_COMPARE(setUp.recorder.received, (QList<QByteArray>{"hello"}));
    // No destination is named; the reply goes to whoever was heard last.
    QCOMPARE(setUp.connection.SendBuf("to first", 8), 8);
    QCOMPARE(first.Take(1), (QList<QByteArray>{"to first"}));

    second.SendTo(QStringLiteral("::1"), port, "again");
    // Once the second datagram has been read, the remote address must already be the new sender's.
    QTRY_COMPARE(setUp.recorder.received.size(), 2);
    QCOMPARE(setUp.connection.RemoteAddress(), QStringLiteral("::1"));
    QCOMPARE(setUp.connection.SendBuf("to second", 9), 9);
    QCOMPARE(second.Take(1), (QList<QByteArray>{"to second"}));
    // The tap was told of the new sender before its datagram.
    const QStringList passes = setUp.watcher.Passes();
    const qsizetype to = passes.indexOf(QStringLiteral("to ") + second.address.Endpoint());
    // Missing would be -1, and 0 is the place of "opened".
    QVERIFY2(to > 0, qPrintable(passes.join(u'|')));
    QCOMPARE(passes.value(to + 1), QStringLiteral("received 5"));
    // The first sender came with the opening, so it is no redirect.
    QCOMPARE(passes.count(QStringLiteral("to ") + first.address.Endpoint()), 0);

    setUp.connection.Close();
    QVERIFY(!setUp.connection.Connected());
    QCOMPARE(setUp.watcher.Passes().last(), QStringLiteral("ended"));
}

void TstUdpConnection::portUnreachableEndsNothing()
{
    int port = 0;
    {
        // The inner scope closes this socket again, which leaves a port number that was free a
        // moment ago and has no listener.
        TDevice gone("127.0.0.1");
        port = gone.address.Port();
    }
    TSetUp setUp;
    setUp.connection.Open(QStringLiteral("127.0.0.1"), port, 20);
    QTRY_VERIFY(setUp.connection.Connected());
    QCOMPARE(setUp.connection.SendBuf("ping", 4), 4);
    // The send itself succeeds; the refusal comes back later, so it has to be waited for.
    QTRY_VERIFY_WITH_TIMEOUT(!setUp.recorder.notices.isEmpty(), 20000);
    QVERIFY2(setUp.recorder.notices.first().contains(QLatin1String("ICMP port unreachable")),
             qPrintable(setUp.recorder.notices.first()));
    QVERIFY(setUp.watcher.heard.contains(QStringLiteral("note ") + setUp.recorder.notices.first()));
    QVERIFY(setUp.connection.Connected());
    // Neither an error nor a disconnect was added by the refusal.
    QCOMPARE(setUp.recorder.events, (QStringList{"connecting", "connected"}));
}

QTEST_GUILESS_MAIN(TstUdpConnection)
#include "tst_udpconnection.moc"
