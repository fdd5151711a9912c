// The connection engine alone, with no window and no form: what it tells
// its owner and its tap, in order, over every transport of the table; holds
// on reading as owned tokens; the endpoint a capture keeps as bytes.
#include "connection.h"
#include "peer.h"
#include "reconnect.h"
#include "syserror.h"
#include "sysutils.h"
#include "tlscontext.h"
#include "tlspeer.h"

#include <QTcpSocket>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>

namespace {

// Every event as a word, and what reading took.
class Recorder : public TConnectionEvents {
public:
    // Holds one word per event in the order told, so a test can compare the whole list. Readable
    // adds no word: how often it comes depends on how the bytes arrive, and would make the list
    // differ from run to run.
    QStringList events;
    QByteArray received;
    // Set by the test after both exist, since the connection takes the recorder in its
    // constructor. Readable uses it unchecked, so it may stay null only in a test where no byte
    // can come in.
    TConnection* connection = nullptr;

    void Connecting() override { events << QStringLiteral("connecting"); }
    void Connected() override { events << QStringLiteral("connected"); }
    void Disconnected() override { events << QStringLiteral("disconnected"); }
    void Writable() override { events << QStringLiteral("writable"); }
    void Readable() override
    {
        // Reads until ReceiveBuf gives zero or less, so one call takes whatever is waiting: 5000
        // bytes come as up to 4096 and then the rest. The array is built with the count, not as a
        // C string, so zero bytes are kept.
        char buffer[4096];
        qsizetype got;
        while ((got = connection->ReceiveBuf(buffer, sizeof buffer)) > 0)
            received += QByteArray(buffer, got);
    }
    // The word keeps the kind as its number and the reason's text; the numeric code is dropped, so
    // a test checks the system's error by its wording.
    int Error(TErrorKind kind, int, const QString& reason) override
    {
        events << QStringLiteral("error %1: %2").arg(int(kind)).arg(reason);
        return 0;
    }
    void Listening() override { events << QStringLiteral("listening"); }
    void Refused(const QString& device) override { events << QStringLiteral("refused ") + device; }
    // The bool is left as the caller set it: the recorder notes the question and gives no answer
    // of its own.
    void Certificate(const TCertificate&, bool&) override { events << QStringLiteral("certificate"); }
    void Session() override { events << QStringLiteral("session"); }
};

// What the tap passes on, as words.
class Watcher : public TSessionObserver {
public:
    QStringList heard;
    TEndpoint endpoint;
    void Opened(qint64, const TEndpoint& opened) override
    {
        // A copy, so that a test can look at the endpoint after this call has returned.
        endpoint = opened;
        heard << QStringLiteral("opened ") + opened.transport;
    }
    // Bytes are not noted, so `heard` holds just the opening, the end and the notes, and its
    // length can be compared exactly.
    void Passed(qint64, TPassKind, QByteArrayView) override {}
    void Ended(qint64, TEndKind how) override { heard << QStringLiteral("ended %1").arg(int(how)); }
    void Noted(qint64, const QString& text) override { heard << text; }
    using TSessionObserver::HoldBack;
};

// Builds the address from a raw sockaddr instead of parsing text, so a scope can be given as a
// bare number, whether or not this machine has such an interface. The result of inet_pton is not
// looked at: `text` has to be a plain numeric address of the given family. For IPv4 the scope is
// ignored.
TSocketAddress Address(int family, const char* text, int port, quint32 scope = 0)
{
    if (family == AF_INET) {
        sockaddr_in four{};
        four.sin_family = AF_INET;
        // The port goes in network byte order: 502 is stored as the bytes 01 F6. The scope further
        // down is an index in the machine's own order and is not swapped.
        four.sin_port = htons(quint16(port));
        inet_pton(AF_INET, text, &four.sin_addr);
        return TSocketAddress::FromRaw(reinterpret_cast<const sockaddr*>(&four), sizeof four);
    }
    sockaddr_in6 six{};
    six.sin6_family = AF_INET6;
    six.sin6_port = htons(quint16(port));
    six.sin6_scope_id = scope;
    inet_pton(AF_INET6, text, &six.sin6_addr);
    return TSocketAddress::FromRaw(reinterpret_cast<const sockaddr*>(&six), sizeof six);
}

}  // namespace

class TstConnection : public QObject {
    Q_OBJECT
    std::unique_ptr<tlspeer::Files> files;

private slots:
    // Qt Test calls this once before the first test, so the TLS tests share one set of certificate
    // files.
    void initTestCase() { files = std::make_unique<tlspeer::Files>(); }

    // One table, and every row makes a dialer.
    void theTableOfTransports()
    {
        QStringList names;
        for (const TTransportKind& kind : Transports()) {
            // Looked for before it is added, or each name would find itself.
            QVERIFY(!names.contains(QLatin1StringView(kind.name)));
            names << QLatin1StringView(kind.name);
            // Compares pointers: the lookup has to return the table's own row, not a copy. That is
            // why the loop takes each row by reference.
            QCOMPARE(FindTransport(QLatin1StringView(kind.name)), &kind);
            TDialOptions options;
            // Default options, with no certificate, are enough here: the dialer is only made, and
            // nothing is dialled.
            if (kind.needsTls)
                options.tls = std::make_shared<TTlsContext>(TTlsOptions{});
            QVERIFY(kind.dialer(options) != nullptr);
        }
        QVERIFY(names.contains(QStringLiteral("tcp")));
        QVERIFY(names.contains(QStringLiteral("tls")));
        // An unknown name gives null and not some default row. The tests below dereference the
        // result at once, so they may pass only names that are in the table.
        QCOMPARE(FindTransport(u"carrier pigeon"), nullptr);
    }

    void eventsInOrder_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::newRow("tcp") << QStringLiteral("tcp");
        QTest::newRow("tls") << QStringLiteral("tls");
    }
    // Told as it happens, to the owner and to the tap, the same way over
    // each transport; the peer's end ends the connection.
    void eventsInOrder()
    {
        QFETCH(QString, transport);
        const bool tls = transport == QStringLiteral("tls");
        // Just one of the two peers is made for a row and the other pointer stays null, so each
        // later use has to branch on `tls` again.
        std::unique_ptr<Peer> peer;
        std::unique_ptr<tlspeer::Server> server;
        TDialOptions options;
        quint16 port = 0;
        if (tls) {
            server = std::make_unique<tlspeer::Server>(QStringList{"-cert", files->Path(QStringLiteral("device.pem")),
                                                                   "-key", files->Path(QStringLiteral("device.key"))});
            TTlsOptions tlsOptions;
            // The client is given the authority's certificate, and `certificate` is not among the
            // words expected below: the device's certificate must pass without the owner being
            // asked.
            tlsOptions.caFile = files->Path(QStringLiteral("ca.pem"));
            options.tls = std::make_shared<TTlsContext>(tlsOptions);
            port = server->port();
        } else {
            peer = std::make_unique<Peer>();
            port = peer->port();
        }
        // Declared before the connection that refers to it, so it is destroyed after it and can
        // still take a last event.
        Recorder recorder;
        TConnection connection(recorder, nullptr);
        recorder.connection = &connection;
        TSessionTap tap;
        Watcher watcher;
        tap.Attach(&watcher);
        connection.SetTap(&tap);
        connection.SetTransport(*FindTransport(transport), options);
        connection.Open(QStringLiteral("127.0.0.1"), port, 20);
        // Looked at before the event loop has run: Open itself tells `connecting` and returns, and
        // the outcome is told later.
        QCOMPARE(recorder.events, QStringList{QStringLiteral("connecting")});
        QTRY_VERIFY_WITH_TIMEOUT(connection.Connected(), 20000);
        QStringList expected{QStringLiteral("connecting"), QStringLiteral("connected")};
        // Over TLS the session is told between `connected` and `writable`, so an owner that starts
        // sending on `writable` already knows the session.
        if (tls)
            expected << QStringLiteral("session");
        expected << QStringLiteral("writable");
        QCOMPARE(recorder.events, expected);
        // The session log hears the engine's own notes, with no window.
        QCOMPARE(watcher.heard.mid(0, 2), QStringList({QStringLiteral("Connecting with 127.0.0.1 port %1").arg(port),
                                                       QStringLiteral("opened ") + transport}));
        // Both transports give the same first two notes; TLS adds one about its session. The
        // prefix checked next ends at `TLSv1.`, so 1.2 and 1.3 both fit.
        QCOMPARE(watcher.heard.size(), tls ? 3 : 2);
        if (tls)
            QVERIFY2(watcher.heard.last().startsWith(QStringLiteral("TLS session: TLSv1.")),
                     qPrintable(watcher.heard.last()));
        QCOMPARE(watcher.endpoint.peer.Endpoint(), QStringLiteral("127.0.0.1:%1").arg(port));
        QCOMPARE(connection.RemotePort(), int(port));
        QCOMPARE(connection.TlsSession().isEmpty(), !tls);

        QCOMPARE(connection.SendBuf("hello", 5), 5);
        if (tls) {
            QTRY_COMPARE_WITH_TIMEOUT(server->received(), QByteArray("hello"), 20000);
            server->send("back");
        } else {
            // The system can complete the connect before the peer has accepted it, so the peer's
            // socket is waited for before it is used.
            QTRY_VERIFY(peer->last());
            QTRY_COMPARE(peer->received(), QByteArray("hello"));
            peer->send("back");
        }
        // Bytes are gathered over as many Readable calls as it takes, so the answer may also come
        // in pieces.
        QTRY_COMPARE_WITH_TIMEOUT(recorder.received, QByteArray("back"), 20000);

        if (tls)
            server->endInput();
        else
            peer->closeLast();
        QTRY_VERIFY_WITH_TIMEOUT(recorder.events.contains(QStringLiteral("disconnected")), 20000);
        QVERIFY(!connection.Connected());
        // The peer ended the connection on either transport, so the end must count as the
        // device's, and nothing may be noted after it.
        QCOMPARE(watcher.heard.last(), QStringLiteral("ended %1").arg(int(TEndKind::ByDevice)));
        QCOMPARE(connection.PendingBytes(), 0);
        // Locals are destroyed in reverse order, so the watcher and the tap go before the
        // connection. Taking the tap off first keeps the connection from reaching one that is
        // gone.
        connection.SetTap(nullptr);
    }

    // Reading waits while any hold is kept, and goes on once the last is
    // let go; a hold taken while not connected, or one that outlives its
    // connection, holds nothing.
    void holdsOnReadingAreOwned()
    {
        Peer peer;
        Recorder recorder;
        TConnection connection(recorder, nullptr);
        recorder.connection = &connection;
        // Not connected yet: the call still returns a token, but an empty one.
        QVERIFY(!connection.HoldReading().Holds());
        connection.Open(QStringLiteral("127.0.0.1"), peer.port(), 20);
        QTRY_VERIFY(connection.Connected());
        QTRY_VERIFY(peer.last());

        TReadingHold view = connection.HoldReading();
        TReadingHold capture = connection.HoldReading();
        QVERIFY(view.Holds() && capture.Holds());
        peer.send("waits");
        // The five bytes have arrived and are counted, though the owner has not been given them.
        QTRY_COMPARE(connection.ReceiveLength(), 5);
        view.Release();
        QVERIFY(connection.ReadingHeld());
        // That something does not happen can only be seen by giving it time: the event loop runs
        // here, so a Readable that ignored the remaining hold would show.
        QTest::qWait(200);
        QCOMPARE(recorder.received, QByteArray());
        // A move hands the hold over and does not add one: `capture` is empty afterwards and
        // reading is still held, now through `moved` alone.
        TReadingHold moved = std::move(capture);
        QVERIFY(!capture.Holds());
        QVERIFY(connection.ReadingHeld());
        // Assigning an empty token lets go of the one held before, here the last. The peer sends
        // nothing more, so the connection itself has to tell the owner of the bytes that were
        // already waiting.
        moved = TReadingHold();
        QVERIFY(!connection.ReadingHeld());
        QTRY_COMPARE(recorder.received, QByteArray("waits"));

        // Kept across Close on purpose. Close empties the token, and releasing it during the next
        // connection must change nothing there: if it took one off a count of holds, the fresh
        // hold below would bring that count from -1 to 0 and reading would not be held.
        TReadingHold stale = connection.HoldReading();
        connection.Close();
        QVERIFY(!stale.Holds());
        connection.Open(QStringLiteral("127.0.0.1"), peer.port(), 20);
        QTRY_VERIFY(connection.Connected());
        stale.Release();
        TReadingHold fresh = connection.HoldReading();
        QVERIFY(connection.ReadingHeld());
        fresh.Release();
        QVERIFY(!connection.ReadingHeld());
    }

    // An observer behind holds the session back through the tap, and its
    // detach lets go.
    void anObserverBehindHoldsTheSessionBack()
    {
        Peer peer;
        Recorder recorder;
        TConnection connection(recorder, nullptr);
        recorder.connection = &connection;
        TSessionTap tap;
        Watcher slow;
        Watcher other;
        tap.Attach(&slow);
        tap.Attach(&other);
        connection.SetTap(&tap);
        connection.Open(QStringLiteral("127.0.0.1"), peer.port(), 20);
        QTRY_VERIFY(connection.Connected());
        slow.HoldBack(true);
        other.HoldBack(true);
        // A hold through the tap stops both directions the engine can slow: reading from the
        // connection, and the source of what is sent.
        QVERIFY(connection.ReadingHeld());
        QVERIFY(connection.SourceHeld());
        // One observer lets go while the other is still behind, so the session stays held: the
        // holds are kept for each observer, not as one flag that the last call sets.
        other.HoldBack(false);
        QVERIFY(connection.ReadingHeld());
        // `slow` never calls HoldBack(false). Detaching has to drop its hold, or an observer that
        // goes away while behind would stop the session for good.
        tap.Detach(&slow);
        QVERIFY(!connection.ReadingHeld());
        QVERIFY(!connection.SourceHeld());
        connection.SetTap(nullptr);
    }

    // Text that is neither an address nor a name is refused before
    // anything is tried or told.
    void badTextIsRefusedAtOnce()
    {
        Recorder recorder;
        TConnection connection(recorder, nullptr);
        QVERIFY_THROWS_EXCEPTION(ESocketError, connection.Open(QStringLiteral("127.1"), 1, 20));
        // The owner does hear `disconnected`, with no `connecting` before it, so it has to take
        // that word even when nothing was under way.
        QCOMPARE(recorder.events, QStringList{QStringLiteral("disconnected")});
        QVERIFY(!connection.Connecting());
    }

    void everyDialerRefusesTextAlike_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<bool>("listen");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("refusal");
        // Spelled out because ParseHostText accepts this text as a name and has no refusal for it:
        // the reason comes from listening, which needs an address. The other two rows take their
        // reason from ParseHostText, so they check that a dialer passes it on unchanged.
        const QString listenName = QStringLiteral(
            "'plc.local' is a name: listening needs an address of this machine, or 0.0.0.0 or :: for every interface");
        // Rows are made from the table itself, three for each transport, so a transport added
        // there is tested with no change here.
        for (const TTransportKind& kind : Transports()) {
            const QString name = QLatin1StringView(kind.name);
            QTest::addRow("%s, connecting to a shortened address", kind.name)
                << name << false << QStringLiteral("127.1") << ParseHostText(QStringLiteral("127.1"), 1).error;
            QTest::addRow("%s, listening on a name", kind.name)
                << name << true << QStringLiteral("plc.local") << listenName;
            QTest::addRow("%s, listening on an underscore", kind.name)
                << name << true << QStringLiteral("plc_7") << ParseHostText(QStringLiteral("plc_7"), 1).error;
        }
    }
    // Every transport refuses the same text with the same reason, before it
    // tries anything or tells its callbacks.
    void everyDialerRefusesTextAlike()
    {
        QFETCH(QString, transport);
        QFETCH(bool, listen);
        QFETCH(QString, text);
        QFETCH(QString, refusal);
        const TTransportKind& kind = *FindTransport(transport);
        TDialOptions options;
        if (kind.needsTls) {
            // Listening over TLS needs a certificate and its key. With both given, the text is the
            // one thing left for the dialer to refuse.
            TTlsOptions tls;
            tls.certFile = files->Path(QStringLiteral("device.pem"));
            tls.keyFile = files->Path(QStringLiteral("device.key"));
            options.tls = std::make_shared<TTlsContext>(tls);
        }
        const std::unique_ptr<TDialer> dialer = kind.dialer(options);
        QStringList told;
        dialer->OnDialing = [&] { told << QStringLiteral("dialing"); };
        dialer->OnFailed = [&](int, const QString& reason) { told << reason; };
        QString thrown;
        try {
            if (listen)
                dialer->Listen(text, 0);
            else
                dialer->Connect(text, 1, 20);
        } catch (const ESocketError& e) {
            thrown = e.Message();
        }
        // Without this a row could pass by mistake: if ParseHostText came to accept the text,
        // `refusal` would be empty, and a dialer that threw nothing would match it.
        QVERIFY(!refusal.isEmpty());
        QCOMPARE(thrown, refusal);
        QCOMPARE(dialer->ListenEndpoint(), QString());
        // Runs what is already queued, so a callback put off until later is caught as well as one
        // made inside the call.
        QCoreApplication::processEvents();
        QCOMPARE(told, QStringList());
    }

    // A connect that fails is noted with what failed and why, before the
    // owner hears of it.
    void aFailedConnectIsNoted()
    {
        quint16 closed = 0;
        {
            // Lives just long enough to get a free port. Once it is gone nothing listens there, so
            // the connect is refused at once and does not wait for a timeout.
            Peer gone;
            closed = gone.port();
        }
        Recorder recorder;
        TConnection connection(recorder, nullptr);
        TSessionTap tap;
        Watcher watcher;
        tap.Attach(&watcher);
        connection.SetTap(&tap);
        connection.Open(QStringLiteral("127.0.0.1"), closed, 20);
        QTRY_VERIFY(!connection.Connecting());
        const QString refused =
            QStringLiteral("A connection request that was already accepted could not be completed. %1")
                .arg(SysErrorMessage(ECONNREFUSED));
        // The whole list is compared: a connection that never opened gives neither an `opened` nor
        // an `ended`.
        QCOMPARE(watcher.heard,
                 QStringList({QStringLiteral("Connecting with 127.0.0.1 port %1").arg(closed), refused}));
        // The owner gets the kind and the system's bare reason; the sentence around it is for the
        // session's notes only.
        QCOMPARE(recorder.events.last(),
                 QStringLiteral("error %1: %2").arg(int(TErrorKind::Connect)).arg(SysErrorMessage(ECONNREFUSED)));
        connection.SetTap(nullptr);
    }

    // Listening takes one device; a second is turned away at once, and the
    // session says so.
    void aSecondDeviceIsTurnedAway()
    {
        Recorder recorder;
        TConnection connection(recorder, nullptr);
        recorder.connection = &connection;
        TSessionTap tap;
        Watcher watcher;
        tap.Attach(&watcher);
        connection.SetTap(&tap);
        connection.Listen(QStringLiteral("127.0.0.1"), 0);
        QVERIFY(connection.Listening());
        const QString endpoint = connection.ListenEndpoint();
        QCOMPARE(watcher.heard, QStringList{QStringLiteral("Listening on ") + endpoint});
        const quint16 port = quint16(endpoint.section(u':', -1).toUInt());
        QTcpSocket first;
        first.connectToHost(QHostAddress::LocalHost, port);
        QTRY_VERIFY(connection.Connected());
        QVERIFY(watcher.endpoint.accepted);
        QTcpSocket second;
        quint16 secondPort = 0;
        // Kept at the moment of connecting: once the socket has been turned away and closed,
        // localPort gives 0.
        connect(&second, &QTcpSocket::connected, this, [&] { secondPort = second.localPort(); });
        second.connectToHost(QHostAddress::LocalHost, port);
        QTRY_VERIFY(!recorder.events.filter(QStringLiteral("refused ")).isEmpty());
        // Both ends run in this one event loop, so the refusal may be told before the second
        // socket reports that it connected.
        QTRY_VERIFY(secondPort != 0);
        const QString device = QStringLiteral("127.0.0.1:%1").arg(secondPort);
        QCOMPARE(recorder.events.filter(QStringLiteral("refused ")), QStringList{QStringLiteral("refused ") + device});
        QVERIFY(watcher.heard.contains(QStringLiteral("Turned away %1: another device is connected").arg(device)));
        QVERIFY(connection.Connected());
        connection.SetTap(nullptr);
    }

    // Waits that double up to half a minute, counted again once connected;
    // the wait's end starts a try the policy calls its own.
    void reconnectPolicy()
    {
        TReconnect reconnect(nullptr);
        int tries = 0;
        reconnect.OnTry = [&] { ++tries; };
        QVERIFY(!reconnect.Armed());
        reconnect.Arm();
        QList<int> waits;
        for (int i = 0; i < 7; ++i)
            waits << reconnect.Schedule();
        // Each wait doubles the one before until 32 would pass the limit and becomes 30. The seven
        // calls follow each other with no wait between them, and `tries` is still 1 at the end: a
        // new wait replaces the last one and does not add to it.
        QCOMPARE(waits, QList<int>({1, 2, 4, 8, 16, 30, 30}));
        QCOMPARE(reconnect.Try(), 7);
        QVERIFY(reconnect.Waiting());
        // A range and not 30 exactly, since part of a second may already have gone.
        QVERIFY(reconnect.SecondsLeft() >= 1 && reconnect.SecondsLeft() <= 30);
        reconnect.Connected();
        // Connecting starts the doubling over: this wait is 1 second, where without it the eighth
        // would have been 30.
        QCOMPARE(reconnect.Schedule(), 1);
        QVERIFY(!reconnect.Automatic());
        QTRY_COMPARE_WITH_TIMEOUT(tries, 1, 20000);
        // True only once the wait has run out and made the try; while the wait was running it was
        // still false.
        QVERIFY(reconnect.Automatic());
        QVERIFY(!reconnect.Waiting());
        reconnect.Schedule();
        // With a wait under way Restart returns true, and leaves the policy armed but no longer
        // automatic. It makes no try itself, as the count at the end shows. Stop then finds no
        // wait, returns false and disarms.
        QVERIFY(reconnect.Restart());
        QVERIFY(!reconnect.Automatic());
        QVERIFY(reconnect.Armed());
        QVERIFY(!reconnect.Stop());
        QVERIFY(!reconnect.Armed());
        QCOMPARE(tries, 1);
    }

    void endpointsRoundTrip_data()
    {
        QTest::addColumn<QString>("transport");
        QTest::addColumn<TSocketAddress>("local");
        QTest::addColumn<TSocketAddress>("peer");
        QTest::addColumn<QString>("device");
        QTest::addColumn<bool>("accepted");
        QTest::newRow("IPv4") << "tcp" << Address(AF_INET, "127.0.0.1", 40001) << Address(AF_INET, "10.1.2.3", 502)
                              << QString() << false;
        QTest::newRow("IPv6 with a scope, dialled in") << "tls" << Address(AF_INET6, "fe80::1", 8883, 2)
                                                       << Address(AF_INET6, "fe80::2", 40000, 2) << QString() << true;
        // Neither address is valid here, so PeerText has to fall back to the device's path.
        QTest::newRow("a device path") << "serial" << TSocketAddress() << TSocketAddress()
                                       << QStringLiteral("/dev/ttyUSB0") << false;
    }
    // What the capture's writer reads back is the endpoint written, and
    // bytes that are not one are refused.
    void endpointsRoundTrip()
    {
        QFETCH(QString, transport);
        QFETCH(TSocketAddress, local);
        QFETCH(TSocketAddress, peer);
        QFETCH(QString, device);
        QFETCH(bool, accepted);
        TEndpoint endpoint;
        endpoint.transport = transport;
        endpoint.local = local;
        endpoint.peer = peer;
        endpoint.device = device;
        endpoint.accepted = accepted;
        const QByteArray bytes = endpoint.Serialise();
        const std::optional<TEndpoint> back = TEndpoint::Deserialise(bytes);
        QVERIFY(back.has_value());
        QVERIFY(*back == endpoint);
        QCOMPARE(back->peer.Endpoint(), peer.Endpoint());
        QCOMPARE(back->PeerText(), peer.IsValid() ? peer.Endpoint() : device);
        // Cuts the record at every length from empty to one byte short; each has to be refused.
        // One byte too many is refused as well, so a reader can't take a damaged record for a
        // whole one.
        for (qsizetype size = 0; size < bytes.size(); ++size)
            QVERIFY(!TEndpoint::Deserialise(QByteArrayView(bytes).first(size)).has_value());
        QVERIFY(!TEndpoint::Deserialise(bytes + "x").has_value());
    }
};

// Gives the tests a QCoreApplication: sockets, timers and the QTRY macros need its event loop, but
// no display.
QTEST_GUILESS_MAIN(TstConnection)
#include "tst_connection.moc"
