/*
 * Drives the real main window against a device on the loopback and checks what observers attached
 * to Form1->SessionTap are told of the connection. Listener turns the tap's calls into one ordered
 * list of Heard entries, except for bytes of a file it is not shown, which it adds to a counter. A
 * test attaches its Listener, usually before connecting, works the window's own controls, waits
 * for the effect to arrive, and then compares the list with what the peer sent or received.
 * Listeners are locals while the window stays open until cleanup(), so each test detaches them at
 * its end.
 */
#include "dialogs.h"
#include "filebytes.h"
#include "sessionrecord.h"
#include "peer.h"
#include "randombytes.h"
#include "tlscontext.h"
#include "tlspeer.h"
#include "windowfixture.h"

#include <QTemporaryDir>
#include <QTest>

using namespace window;

namespace {

// Everything an observer is told, in the order it was told.
struct Heard {
    // Tells which of the other fields count: connection for Opened, kind and bytes for Passed, how
    // for Ended, text for Noted. The time is set for each of them.
    enum class TWhat { Opened, Passed, Ended, Noted };
    TWhat what;
    qint64 time;
    // Stays Sent in entries that are not Passed, and how likewise stays ByUser in entries that are
    // not Ended, so check what before reading either.
    TPassKind kind = TPassKind::Sent;
    QByteArray bytes{};
    TEndKind how = TEndKind::ByUser;
    TEndpoint connection{};
    QString text{};
};

// Keeps the calls in one list rather than one per kind, so a test can compare the order of an
// opening, the bytes and an end.
class Listener : public TSessionObserver {
public:
    // By default it asks for every byte, and attaching it makes the window read files through
    // memory. Pass true for an observer content with counts.
    explicit Listener(bool takesUnread = false) : takesUnread_(takesUnread) {}

    QList<Heard> heard;
    // Run at the end of Passed() when set; a test uses it to act from inside the tap's call.
    std::function<void()> onPassed;

    void Opened(qint64 time, const TEndpoint& connection) override
    {
        heard.append({.what = Heard::TWhat::Opened, .time = time, .connection = connection});
    }
    void Passed(qint64 time, TPassKind kind, QByteArrayView bytes) override
    {
        // The view is copied into an array of its own, because the list is read long after the
        // call that lent the bytes has returned.
        heard.append({.what = Heard::TWhat::Passed, .time = time, .kind = kind, .bytes = bytes.toByteArray()});
        // Called after the append, so a handler that detaches this listener still leaves the
        // current bytes in the list.
        if (onPassed)
            onPassed();
    }
    void Ended(qint64 time, TEndKind how) override
    {
        heard.append({.what = Heard::TWhat::Ended, .time = time, .how = how});
    }
    void Noted(qint64 time, const QString& text) override
    {
        heard.append({.what = Heard::TWhat::Noted, .time = time, .text = text});
    }
    bool TakesUnreadFiles() const override { return takesUnread_; }
    // Adds to the counter and leaves heard alone, so a file told as counts shows up in Unread()
    // while the number of Passed entries stays 0.
    void SentUnread(qint64, qint64 count) override { unread_ += count; }
    qint64 Unread() const { return unread_; }

    // The bytes passed one way, joined.
    QByteArray Stream(TPassKind kind) const
    {
        QByteArray stream;
        // Joining makes the result independent of how TCP cut the data: "one" and "two" give
        // "onetwo" just as a single piece would.
        for (const Heard& item : heard) {
            if (item.what == Heard::TWhat::Passed && item.kind == kind)
                stream += item.bytes;
        }
        return stream;
    }
    int Count(Heard::TWhat what) const
    {
        return int(std::count_if(heard.begin(), heard.end(), [what](const Heard& item) { return item.what == what; }));
    }
    // Null when there is no such entry. The pointer reaches into heard, and a later append may
    // move the list's storage, so take it after the last wait for events.
    const Heard* First(Heard::TWhat what) const
    {
        const auto at =
            std::find_if(heard.begin(), heard.end(), [what](const Heard& item) { return item.what == what; });
        return at == heard.end() ? nullptr : &*at;
    }
    // A query, unlike the two-argument override of the same name: true if some noted text contains
    // the part given.
    bool Noted(const QString& part) const
    {
        return std::any_of(heard.begin(), heard.end(), [&](const Heard& item) {
            return item.what == Heard::TWhat::Noted && item.text.contains(part);
        });
    }

private:
    bool takesUnread_;
    qint64 unread_ = 0;
};

}  // namespace

// Lets a TEndKind be a column of the test data, stored by addColumn() and read back by QFETCH.
Q_DECLARE_METATYPE(TEndKind)

class TstSessionTap : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    // Text both ways, every byte value, and a file larger than the socket's
    // buffers: all of it reaches `listener` in order, exactly as it passed.
    void Exchange(Peer& peer, Listener& listener)
    {
        // Grows with each send into the exact stream the device must have received. The listener
        // must take every byte here: one content with counts would lack the file in its Sent
        // stream.
        QByteArray sent;
        Form1->CheckBox_esc->setChecked(true);
        Form1->Edit_write->setText(QStringLiteral("READ 1"));
        Click(Form1->Button_write);
        // With the box checked an ESC byte goes out before the text, 7 bytes in all. The hex
        // escape ends at R, which is no hex digit; a command starting with A to F would need the
        // literal split after it.
        sent += "\x1bREAD 1";
        QByteArray all(256, Qt::Uninitialized);
        for (int i = 0; i < 256; ++i)
            all[i] = char(i);
        peer.send(all);
        QVERIFY(WaitFor([&] { return listener.Stream(TPassKind::Received) == all; }));
        // Without this the text sent after the file would also start with ESC.
        Form1->CheckBox_esc->setChecked(false);
        const QByteArray file = RandomContent(3 << 20);
        Form1->Edit_File->setText(WriteFile(dir, QStringLiteral("piece.bin"), file));
        QVERIFY(SendFile());
        sent += file;
        Form1->Edit_write->setText(QStringLiteral("after the file"));
        Click(Form1->Button_write);
        sent += "after the file";
        // Compares sizes while waiting and the contents once afterwards, which spares comparing 3
        // MiB on each check. The total is 7 + 3,145,728 + 14 = 3,145,749 bytes.
        QVERIFY(WaitFor([&] { return peer.received().size() == sent.size(); }, 60000));
        QCOMPARE(peer.received(), sent);
        QCOMPARE(listener.Stream(TPassKind::Sent), sent);
        peer.send("answer");
        QVERIFY(WaitFor([&] { return listener.Stream(TPassKind::Received) == all + "answer"; }));
    }

private slots:
    void initTestCase()
    {
        StartApplication();
        QVERIFY(dir.isValid());
    }
    void init()
    {
        // Builds the peer's name from its address, so the result does not depend on the resolver
        // of the machine running the tests.
        TCustomWinSocket::NameLookup = [](const TSocketAddress& peer) { return "name of " + peer.Text(); };
        QVERIFY(OpenForm());
    }
    void cleanup() { CloseForm(); }

    void exchangeAndEnd_data()
    {
        // Each row runs the whole exchange again, with a window of its own from init() and
        // cleanup().
        QTest::addColumn<TEndKind>("how");
        QTest::newRow("closed by the device") << TEndKind::ByDevice;
        QTest::newRow("closed by the user") << TEndKind::ByUser;
        QTest::newRow("reset by the device") << TEndKind::Reset;
    }
    // One connection from Opened to Ended: the addresses as the system has
    // them, the bytes both ways, what the device sent just before its end,
    // and how it ended, once.
    void exchangeAndEnd()
    {
        QFETCH(TEndKind, how);
        DialogCloser closer;
        Peer peer;
        Listener listener;
        // Attached before connecting, so that the "Connecting with" note, which comes ahead of the
        // connection, is heard too.
        Form1->SessionTap->Attach(&listener);
        QVERIFY(ConnectTo(peer));
        // The device's end of the connection: the port it sees as its peer's is the window's local
        // port, compared with connection.local further down.
        QTcpSocket* device = peer.last();
        // The peer lets go of its socket once the connection has ended.
        const int windowPort = device->peerPort();
        Exchange(peer, listener);
        // A failed QVERIFY in Exchange() returns from that helper alone, so the caller has to look
        // for the failure itself.
        if (QTest::currentTestFailed())
            return;
        peer.send("last words");
        QVERIFY(WaitFor([&] {
            return listener.Stream(TPassKind::Received)
                .endsWith(
                    "answer"
                    "last words");
        }));
        switch (how) {
        case TEndKind::ByDevice:
            peer.closeLast();
            break;
        case TEndKind::ByUser:
            // Waiting when the user closes, with no event between: read at
            // the close, before the end.
            peer.send("at the close");
            Click(Form1->Button_disconnect);
            break;
        case TEndKind::Reset:
            peer.resetLast();
            break;
        }
        QVERIFY(WaitFor([&] { return listener.Count(Heard::TWhat::Ended) == 1; }));
        // Either state will do: a closed connection leaves the socket inactive, while the error
        // status also counts as settled.
        QVERIFY(WaitFor([] { return !Form1->CS->Active() || Status() == QStringLiteral("LAN Error"); }));
        // Late events would be a second end.
        QTest::qWait(100);
        QCOMPARE(listener.Count(Heard::TWhat::Opened), 1);
        QCOMPARE(listener.Count(Heard::TWhat::Ended), 1);
        const Heard* opened = listener.First(Heard::TWhat::Opened);
        const Heard* ended = listener.First(Heard::TWhat::Ended);
        QCOMPARE(ended->how, how);
        QVERIFY(!opened->connection.accepted);
        QCOMPARE(opened->connection.peer.Text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(opened->connection.peer.Port(), int(peer.port()));
        QCOMPARE(opened->connection.local.Port(), windowPort);
        // Opened before any byte, Ended after all, times in order and now.
        qint64 last = listener.heard.first().time;
        // These flags hold the bytes between the opening and the end. Notes are left out of that
        // check, as "Connecting with" comes before Opened.
        bool sawOpened = false;
        bool sawEnded = false;
        for (const Heard& item : listener.heard) {
            // Equal times are accepted, since two calls can fall on the same tick of the clock.
            QVERIFY(item.time >= last);
            last = item.time;
            sawOpened = sawOpened || item.what == Heard::TWhat::Opened;
            if (item.what == Heard::TWhat::Passed)
                QVERIFY(sawOpened && !sawEnded);
            sawEnded = sawEnded || item.what == Heard::TWhat::Ended;
        }
        // After the loop last is the newest time heard. It must lie within 600,000,000 units of
        // the tap's own clock, in either direction.
        QVERIFY(qAbs(TSessionTap::Now() - last) < 600 * 1000000LL);
        // Neighbouring literals join into one string, so a close by the user expects "answerlast
        // wordsat the close" and the other two ends "answerlast words".
        const QByteArray expected = how == TEndKind::ByUser ? "answer"
                                                              "last words"
                                                              "at the close"
                                                            : "answer"
                                                              "last words";
        QVERIFY(listener.Stream(TPassKind::Received).endsWith(expected));
        QVERIFY(listener.Noted(QStringLiteral("Connecting with 127.0.0.1 port %1").arg(peer.port())));
        if (how == TEndKind::Reset)
            QVERIFY(listener.Noted(QStringLiteral("Connection reset by peer")));
        Form1->SessionTap->Detach(&listener);
    }

    // A device that dials in: the connection is an accepted one, and the
    // next device that tries meanwhile is turned away in words.
    void dialledIn()
    {
        DialogCloser closer;
        Listener listener;
        Form1->SessionTap->Attach(&listener);
        Form1->Action_listen->setChecked(true);
        Form1->Edit_adresa->setText(QStringLiteral("127.0.0.1"));
        // Port 0 lets the system pick a free port, so the test cannot collide with one in use; the
        // number is read back from the listening endpoint.
        Form1->Edit_port->setText(QStringLiteral("0"));
        Click(Form1->Button_connect);
        QVERIFY(WaitFor([] { return !Form1->CS->Socket()->ListenEndpoint().isEmpty(); }));
        const quint16 port = quint16(Form1->CS->Socket()->ListenEndpoint().section(u':', -1).toUInt());
        QTcpSocket device;
        device.connectToHost(QHostAddress::LocalHost, port);
        QVERIFY(device.waitForConnected(10000));
        // The device counts as connected once the system has completed the handshake, which can be
        // before the window has accepted it, hence this second wait.
        QVERIFY(WaitFor([] { return Form1->CS->Active(); }));
        QTcpSocket second;
        second.connectToHost(QHostAddress::LocalHost, port);
        // The second device's local port is read anew on each check, because it is known only once
        // its connect is under way.
        QVERIFY(WaitFor(
            [&] { return listener.Noted(QStringLiteral("Turned away 127.0.0.1:%1").arg(second.localPort())); }));
        device.write("from the device");
        QVERIFY(WaitFor([&] { return listener.Stream(TPassKind::Received) == "from the device"; }));
        Click(Form1->Button_disconnect);
        QVERIFY(WaitFor([&] { return listener.Count(Heard::TWhat::Ended) == 1; }));
        const Heard* opened = listener.First(Heard::TWhat::Opened);
        QVERIFY(opened->connection.accepted);
        // For an accepted connection the local port is the one listened on and the peer's is the
        // port the system gave the device.
        QCOMPARE(opened->connection.local.Port(), int(port));
        QCOMPARE(opened->connection.peer.Port(), int(device.localPort()));
        QCOMPARE(listener.First(Heard::TWhat::Ended)->how, TEndKind::ByUser);
        QVERIFY(listener.Noted(QStringLiteral("Listening on 127.0.0.1:%1").arg(port)));
        Form1->SessionTap->Detach(&listener);
    }

    // While every observer can do with a file's count (the window's own
    // record does), a file goes out from the system's cache and is told as
    // counts; one that needs every byte, attached while the connection is
    // up, is told of the connection first and gets the file's bytes, read
    // through memory, while the others still get counts.
    void fileFromCacheUntilItsBytesAreWanted()
    {
        DialogCloser closer;
        Peer peer;
        Listener counting(true);
        Form1->SessionTap->Attach(&counting);
        QVERIFY(ConnectTo(peer));
        // Holds because both observers at this point, the counting one and the window's own
        // record, make do with counts.
        QVERIFY(Form1->CS->Socket()->PassesFiles());
        const QByteArray file = RandomContent(2 << 20);
        Form1->Edit_File->setText(WriteFile(dir, QStringLiteral("piece.bin"), file));
        QVERIFY(SendFile());
        QVERIFY(WaitFor([&] { return peer.received().size() == file.size(); }, 60000));
        QCOMPARE(counting.Unread(), file.size());
        QCOMPARE(counting.Count(Heard::TWhat::Passed), 0);
        Listener everyByte;
        Form1->SessionTap->Attach(&everyByte);
        QVERIFY(!Form1->CS->Socket()->PassesFiles());
        // No events run between Attach() and this check, so the single Opened entry was delivered
        // by Attach() itself. Nothing of the file sent earlier is replayed.
        QCOMPARE(everyByte.heard.size(), 1);
        QCOMPARE(everyByte.heard.first().what, Heard::TWhat::Opened);
        QCOMPARE(everyByte.heard.first().connection.peer.Port(), int(peer.port()));
        QVERIFY(SendFile());
        QVERIFY(WaitFor([&] { return peer.received().size() == 2 * file.size(); }, 60000));
        QCOMPARE(peer.received(), file + file);
        // Just the second sending: the device has 2 x 2,097,152 = 4,194,304 bytes by now, this
        // listener half of them, and the counting one the full number as counts.
        QCOMPARE(everyByte.Stream(TPassKind::Sent), file);
        QCOMPARE(counting.Unread(), 2 * file.size());
        QCOMPARE(counting.Count(Heard::TWhat::Passed), 0);
        // The window's record counted both sends too.
        qint64 recorded = 0;
        // Begin() to End() is a half-open range of row numbers. The counts are summed because one
        // file may be spread over several rows.
        for (qint64 row = Form1->SessionRecord->Begin(); row < Form1->SessionRecord->End(); ++row)
            if (Form1->SessionRecord->Row(row).kind == TRowKind::SentFile)
                recorded += Form1->SessionRecord->Row(row).count;
        QCOMPARE(recorded, 2 * file.size());
        Form1->SessionTap->Detach(&everyByte);
        QVERIFY(Form1->CS->Socket()->PassesFiles());
        Form1->SessionTap->Detach(&counting);
    }

    // Over TLS the bytes are the application's, both ways; the connection
    // opens with the TCP connection, before the handshake, whose outcome
    // comes in words.
    void overTls()
    {
        tlspeer::Files files;
        tlspeer::Server server(
            {"-cert", files.Path(QStringLiteral("device.pem")), "-key", files.Path(QStringLiteral("device.key"))});
        TTlsOptions options;
        options.caFile = files.Path(QStringLiteral("ca.pem"));
        // Has to come before the click on connect, so that the connection is made with this
        // context.
        Form1->UseTls(std::make_shared<TTlsContext>(options));
        Listener listener;
        Form1->SessionTap->Attach(&listener);
        Form1->Edit_port->setText(server.portText());
        Click(Form1->Button_connect);
        QVERIFY(WaitFor([] { return Status() == QLatin1String("LAN Write"); }, 20000));
        server.send("from the device\n");
        QVERIFY(WaitFor([&] { return listener.Stream(TPassKind::Received) == "from the device\n"; }, 20000));
        Form1->Edit_write->setText(QStringLiteral("to the device"));
        Click(Form1->Button_write);
        QVERIFY(WaitFor([&] { return server.received().contains("to the device"); }, 20000));
        // An exact comparison, so handshake data or encrypted records among the sent bytes would
        // fail it.
        QCOMPARE(listener.Stream(TPassKind::Sent), QByteArray("to the device"));
        // Iterators instead of First(), because the positions of the two entries are compared.
        // Both are taken with no events between, so the list cannot change under them.
        const auto opened = std::find_if(listener.heard.begin(), listener.heard.end(),
                                         [](const Heard& item) { return item.what == Heard::TWhat::Opened; });
        const auto session = std::find_if(listener.heard.begin(), listener.heard.end(), [](const Heard& item) {
            // Fixes the protocol version and leaves the words after the comma open.
            return item.what == Heard::TWhat::Noted && item.text.startsWith(QLatin1String("TLS session: TLSv1.3, "));
        });
        QVERIFY(opened != listener.heard.end() && session != listener.heard.end());
        QVERIFY(opened < session);
        QCOMPARE(opened->connection.peer.Port(), int(server.port()));
        Click(Form1->Button_disconnect);
        QVERIFY(WaitFor([&] { return listener.Count(Heard::TWhat::Ended) == 1; }));
        Form1->SessionTap->Detach(&listener);
    }

    // An observer may leave from inside its own call, and the others are
    // still told of the same bytes.
    void detachWhileTold()
    {
        DialogCloser closer;
        Peer peer;
        Listener leaving;
        Listener staying;
        // Detaches while the tap is still in the middle of telling its observers of the same
        // bytes.
        leaving.onPassed = [&] { Form1->SessionTap->Detach(&leaving); };
        // Attached ahead of staying, so that taking it out part-way through a round would show if
        // the tap then skipped the observer behind it.
        Form1->SessionTap->Attach(&leaving);
        Form1->SessionTap->Attach(&staying);
        QVERIFY(ConnectTo(peer));
        peer.send("one");
        // Waiting here keeps "one" and "two" apart. Sent together they could arrive as a single
        // piece, and leaving would then hold both.
        QVERIFY(WaitFor([&] { return staying.Stream(TPassKind::Received) == "one"; }));
        peer.send("two");
        QVERIFY(WaitFor([&] { return staying.Stream(TPassKind::Received) == "onetwo"; }));
        QCOMPARE(leaving.Stream(TPassKind::Received), QByteArray("one"));
        Form1->SessionTap->Detach(&staying);
        peer.send("three");
        // With both listeners gone, the view is what shows that "three" has arrived; without this
        // wait the unchanged stream below would prove nothing.
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes().endsWith("three"); }));
        QCOMPARE(staying.Stream(TPassKind::Received), QByteArray("onetwo"));
    }
};

// The class with Q_OBJECT is defined in this source file, so its moc output has to be included
// after it.
QTEST_MAIN(TstSessionTap)
#include "tst_sessiontap.moc"
