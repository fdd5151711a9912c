// The address box with host names and IPv6 addresses, through the real
// window against real peers on ::1 and 127.0.0.1. Names other than the
// system's own `localhost` come from a resolver put in by the test, so that
// no query leaves the machine.
#include "dialogs.h"
#include "resolver.h"
#include "stalledlistener.h"
#include "sysutils.h"
#include "windowfixture.h"

#include <QTcpServer>
#include <algorithm>
#include <cerrno>
#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace window;

namespace {

const QString kConnectFailed = QStringLiteral("A connection request that was already accepted could not be completed.");

TSocketAddress At(const char* text, quint16 port)
{
    return ParseHostText(QString::fromLatin1(text), port).address;
}

quint16 ClosedPort(const QHostAddress& address)
{
    QTcpServer server;
    if (!server.listen(address, 0))
        qFatal("cannot find a free port");
    return server.serverPort();
}

// A resolver that answers only when the test opens the gate.
struct Gate {
    std::mutex lock;
    std::condition_variable opened;
    bool open = false;
    std::atomic<int> asked{0};
    std::atomic<int> answered{0};

    void Open()
    {
        const std::lock_guard guard(lock);
        open = true;
        opened.notify_all();
    }
    void Wait()
    {
        ++asked;
        std::unique_lock guard(lock);
        opened.wait(guard, [this] { return open; });
    }
};

}  // namespace

class TstNames : public QObject {
    Q_OBJECT
    decltype(TResolver::Lookup) systemLookup = TResolver::Lookup;
    decltype(TCustomWinSocket::NameLookup) systemNameLookup = TCustomWinSocket::NameLookup;
    QStringList statuses;

    void Trace()
    {
        for (TSocketNotifyEvent* event : {&Form1->CS->OnConnecting, &Form1->CS->OnConnect, &Form1->CS->OnWrite}) {
            *event = [this, original = *event](TObject* sender, TCustomWinSocket* socket) {
                original(sender, socket);
                statuses << Status();
            };
        }
    }

    void ConnectTo(const QString& address, quint16 port)
    {
        Form1->Edit_adresa->setText(address);
        Form1->Edit_port->setText(QString::number(port));
        Click(Form1->Button_connect);
    }

private slots:
    void initTestCase() { StartApplication(); }
    void init()
    {
        // ::1 has no name in this machine's hosts file: its reverse lookup
        // would ask a name server elsewhere.
        TCustomWinSocket::NameLookup = [](const TSocketAddress& peer) { return "name of " + peer.Text(); };
        QVERIFY(OpenForm());
        statuses.clear();
        Trace();
    }
    void cleanup()
    {
        CloseForm();
        TResolver::Lookup = systemLookup;
        TCustomWinSocket::NameLookup = systemNameLookup;
    }

    // An IPv6 address connects as a dotted one does, and the endpoint shows
    // the address that answered.
    void ipv6Addresses_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::newRow("bare") << QStringLiteral("::1");
        QTest::newRow("in brackets") << QStringLiteral("[::1]");
    }
    void ipv6Addresses()
    {
        QFETCH(QString, typed);
        QTcpServer device;
        QVERIFY(device.listen(QHostAddress::LocalHostIPv6, 0));
        ConnectTo(typed, device.serverPort());
        QVERIFY(WaitFor([] { return Status() == QStringLiteral("LAN Write"); }));
        QCOMPARE(statuses, (QStringList{"Connecting with " + typed, "Connected", "LAN Write"}));
        QCOMPARE(Form1->L_radress->text(), QStringLiteral("::1"));
        QCOMPARE(Form1->L_rport->text(), QString::number(device.serverPort()));
        QVERIFY(WaitFor([] { return Form1->L_rhost->text() == QStringLiteral("name of ::1"); }));
        QTRY_VERIFY(device.hasPendingConnections());
    }

    // A name reaches whichever of its addresses answers, in either family,
    // and the endpoint shows that address, not the name.
    void namesReachTheAddressThatAnswers_data()
    {
        QTest::addColumn<bool>("injected");
        QTest::addColumn<bool>("sixListens");
        QTest::newRow("localhost from the system") << false << false;
        QTest::newRow("IPv6 refused, IPv4 answers") << true << false;
        QTest::newRow("IPv4 refused, IPv6 answers") << true << true;
    }
    void namesReachTheAddressThatAnswers()
    {
        QFETCH(bool, injected);
        QFETCH(bool, sixListens);
        QTcpServer device;
        QVERIFY(device.listen(sixListens ? QHostAddress::LocalHostIPv6 : QHostAddress::LocalHost, 0));
        const quint16 port = device.serverPort();
        if (injected) {
            // As most systems resolve `localhost`: both loopbacks, IPv6 first.
            TResolver::Lookup = [](const QByteArray&, int port) {
                return TResolution{{At("::1", quint16(port)), At("127.0.0.1", quint16(port))}, {}};
            };
        }
        // The other family's loopback is closed at the same port.
        QTcpServer other;
        const bool otherBound =
            injected && other.listen(sixListens ? QHostAddress::LocalHost : QHostAddress::LocalHostIPv6, port);
        if (otherBound)
            other.close();
        DialogCloser closer;
        ConnectTo(QStringLiteral("localhost"), port);
        QVERIFY(WaitFor([] { return Status() == QStringLiteral("LAN Write"); }));
        QCOMPARE(statuses, (QStringList{"Connecting with localhost", "Connected", "LAN Write"}));
        QCOMPARE(Form1->L_radress->text(), sixListens ? QStringLiteral("::1") : QStringLiteral("127.0.0.1"));
        QCOMPARE(Form1->L_rport->text(), QString::number(port));
        QVERIFY(closer.boxes.isEmpty());
    }

    // A failure says why in the box's detail: the resolver's words, or each
    // address tried with the system's reason.
    void failuresSayWhy_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<int>("lines");
        QTest::newRow("name unknown") << QStringLiteral("plc-07.local") << 1;
        QTest::newRow("every address refused") << QStringLiteral("sensor.lab") << 2;
        QTest::newRow("address refused") << QStringLiteral("127.0.0.1") << 1;
    }
    void failuresSayWhy()
    {
        QFETCH(QString, typed);
        QFETCH(int, lines);
        const quint16 port = ClosedPort(QHostAddress::LocalHost);
        TResolver::Lookup = [](const QByteArray& name, int port) {
            if (name == "sensor.lab")
                return TResolution{{At("::1", quint16(port)), At("127.0.0.1", quint16(port))}, {}};
            return TResolution{{}, QString::fromLatin1(name) + QStringLiteral(": Name or service not known")};
        };
        DialogCloser closer;
        ConnectTo(typed, port);
        QVERIFY(WaitFor([&closer] { return !closer.boxes.isEmpty(); }));
        QVERIFY(WaitFor([] { return Status() == QStringLiteral("LAN Error"); }));
        QCOMPARE(closer.boxes.size(), 1);
        QCOMPARE(closer.boxes[0].text, kConnectFailed);
        QCOMPARE(closer.boxes[0].title, kTitle);
        const QStringList detail = closer.boxes[0].detail.split(u'\n');
        QCOMPARE(detail.size(), lines);
        if (typed == QStringLiteral("plc-07.local"))
            QCOMPARE(detail[0], QStringLiteral("plc-07.local: Name or service not known"));
        else if (typed == QStringLiteral("127.0.0.1"))
            QCOMPARE(detail[0], SysErrorMessage(ECONNREFUSED));
        else
            QVERIFY2(detail.last().startsWith(QStringLiteral("127.0.0.1:%1: ").arg(port)), qPrintable(detail.last()));
        QCOMPARE(statuses, QStringList{"Connecting with " + typed});
        QVERIFY(!Form1->CS->Active());
        QVERIFY(Form1->Button_disconnect->isEnabled());
        QCOMPARE(Form1->L_radress->text(), QStringLiteral("?"));
    }

    // A name given up at the time-out names every address tried with what
    // became of it, in the order tried: those that refused, and those that
    // were silent, with the time they had.
    void aTimeOutNamesEveryAddressTried_data()
    {
        QTest::addColumn<bool>("silentFirst");
        QTest::newRow("refused, then silent") << false;
        QTest::newRow("silent, then refused") << true;
    }
    void aTimeOutNamesEveryAddressTried()
    {
        QFETCH(bool, silentFirst);
        StalledListener stalled;
        const quint16 refusing = ClosedPort(QHostAddress::LocalHost);
        const QString silentLine = QStringLiteral("127.0.0.1:%1: no answer within 1 s").arg(stalled.port);
        const QString refusedLine = QStringLiteral("127.0.0.1:%1: %2").arg(refusing).arg(SysErrorMessage(ECONNREFUSED));
        TResolver::Lookup = [&](const QByteArray&, int) {
            QList<TSocketAddress> addresses{At("127.0.0.1", refusing), At("127.0.0.1", stalled.port)};
            if (silentFirst)
                std::reverse(addresses.begin(), addresses.end());
            return TResolution{addresses, {}};
        };
        Form1->CS->SetConnectTimeout(1);
        DialogCloser closer;
        ConnectTo(QStringLiteral("sensor.lab"), stalled.port);
        QVERIFY(WaitFor([&closer] { return !closer.boxes.isEmpty(); }, 30000));
        QCOMPARE(closer.boxes[0].text, kConnectFailed);
        const QStringList expected =
            silentFirst ? QStringList{silentLine, refusedLine} : QStringList{refusedLine, silentLine};
        QCOMPARE(closer.boxes[0].detail.split(u'\n'), expected);
        QVERIFY(WaitFor([] { return Status() == QStringLiteral("LAN Error"); }));
    }

    // Text that is neither an address nor a name is refused before any
    // lookup, with the reason below the box's text.
    void textThatIsNoHostIsRefusedFirst()
    {
        std::atomic<int> lookups{0};
        TResolver::Lookup = [&lookups](const QByteArray&, int) {
            ++lookups;
            return TResolution{};
        };
        DialogCloser closer;
        ConnectTo(QStringLiteral("plc_07.local"), 20200);
        QCOMPARE(closer.boxes.size(), 1);
        QCOMPARE(closer.boxes[0].text, QStringLiteral("Chyba pripojenia"));
        QVERIFY2(closer.boxes[0].detail.startsWith(
                     QStringLiteral("'plc_07.local' is neither an address nor a host name")),
                 qPrintable(closer.boxes[0].detail));
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
        QCOMPARE(lookups.load(), 0);
    }

    // The loose numeric forms the C library takes reach another host in
    // other programs than the user may think; the refusal says which, and
    // why, so that the user can tell which address was meant.
    void looseIpv4FormsSayWhatOthersReach_data()
    {
        QTest::addColumn<QString>("typed");
        QTest::addColumn<QString>("why");
        QTest::addColumn<QString>("reached");
        QTest::newRow("leading zero") << "010.0.0.1"
                                      << "a number with a leading zero is read as octal elsewhere"
                                      << "8.0.0.1";
        QTest::newRow("hexadecimal") << "0x7f.0.0.1"
                                     << "a number led by 0x is read as hexadecimal elsewhere"
                                     << "127.0.0.1";
        QTest::newRow("shortened") << "127.1"
                                   << "fewer than four numbers are filled out with zeros elsewhere"
                                   << "127.0.0.1";
    }
    void looseIpv4FormsSayWhatOthersReach()
    {
        QFETCH(QString, typed);
        QFETCH(QString, why);
        QFETCH(QString, reached);
        DialogCloser closer;
        ConnectTo(typed, 20200);
        QCOMPARE(closer.boxes.size(), 1);
        QCOMPARE(closer.boxes[0].text, QStringLiteral("Chyba pripojenia"));
        QCOMPARE(closer.boxes[0].detail,
                 QStringLiteral("'%1' is not an IPv4 address in dotted decimal form (four numbers from 0 to 255, "
                                "without leading zeros): %2, so other programs would reach %3 with it")
                     .arg(typed, why, reached));
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
    }

    // While the resolver hangs the window goes on, Disconnect gives up the
    // attempt, and an answer that comes after that connects nothing.
    void aHangingResolverHoldsNothingUp()
    {
        QTcpServer device;
        QVERIFY(device.listen(QHostAddress::LocalHost, 0));
        auto gate = std::make_shared<Gate>();
        TResolver::Lookup = [gate](const QByteArray&, int port) {
            gate->Wait();
            const TResolution answer{{At("127.0.0.1", quint16(port))}, {}};
            ++gate->answered;
            return answer;
        };
        ConnectTo(QStringLiteral("plc-07.local"), device.serverPort());
        QCOMPARE(Status(), QStringLiteral("Connecting with plc-07.local"));
        QVERIFY(WaitFor([&gate] { return gate->asked.load() == 1; }));
        Form1->Edit_write->setText(QStringLiteral("typed while waiting"));
        Click(Form1->Button_disconnect);
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
        QVERIFY(!Form1->Button_disconnect->isEnabled());
        gate->Open();
        QVERIFY(WaitFor([&gate] { return gate->answered.load() == 1; }));
        // A connection the window makes afterwards comes after the late
        // answer in the window's queue: the device sees that one only.
        TResolver::Lookup = systemLookup;
        ConnectTo(QStringLiteral("127.0.0.1"), device.serverPort());
        QVERIFY(WaitFor([] { return Status() == QStringLiteral("LAN Write"); }));
        QTRY_VERIFY(device.hasPendingConnections());
        device.nextPendingConnection();
        QVERIFY(!device.hasPendingConnections());
        QCOMPARE(statuses.count(QStringLiteral("Connected")), 1);
    }
};

QTEST_MAIN(TstNames)
#include "tst_names.moc"
