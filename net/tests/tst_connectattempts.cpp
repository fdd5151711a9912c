#include "stalledlistener.h"
#include "connectattempts.h"
#include "procstatus.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <cerrno>
#include <unistd.h>

namespace {

TSocketAddress At(const char* text, quint16 port)
{
    const THostText host = ParseHostText(QString::fromLatin1(text), port);
    if (host.kind != THostText::TKind::Address)
        qFatal("not an address: %s", text);
    return host.address;
}

// A port on `address` where nothing listens now.
quint16 ClosedPort(const QHostAddress& address)
{
    QTcpServer server;
    if (!server.listen(address, 0))
        qFatal("cannot find a free port");
    return server.serverPort();
}

// What the attempts reported, once.
struct Outcome {
    explicit Outcome(TConnectAttempts& attempts)
    {
        attempts.OnConnected = [this](int descriptor, const TSocketAddress& address) {
            ++calls;
            fd = descriptor;
            winner = address.Endpoint();
        };
        attempts.OnFailed = [this](const QString& text, int code) {
            ++calls;
            detail = text;
            error = code;
        };
    }
    ~Outcome()
    {
        if (fd >= 0)
            ::close(fd);
    }
    int calls = 0;
    int fd = -1;
    QString winner;
    QString detail;
    int error = 0;
};

}  // namespace

class TstConnectAttempts : public QObject {
    Q_OBJECT
private slots:
    // The first address that connects wins, whatever went before it; an
    // address that fails hands over to the next at once, and one that does
    // not answer hands over after the stagger.
    void firstToConnectWins_data()
    {
        QTest::addColumn<bool>("sixFirst");
        QTest::addColumn<bool>("answering");
        QTest::addColumn<int>("staggerMs");
        // A stagger far beyond the test's deadline: only the failure itself
        // can start the next attempt in time.
        QTest::newRow("refused, then accepted") << false << true << 600000;
        QTest::newRow("refused on IPv6, then accepted on IPv4") << true << true << 600000;
        QTest::newRow("never answering, then accepted") << false << false << 50;
    }
    void firstToConnectWins()
    {
        QFETCH(bool, sixFirst);
        QFETCH(bool, answering);
        QFETCH(int, staggerMs);
        QTcpServer device;
        QVERIFY(device.listen(QHostAddress::LocalHost, 0));
        StalledListener hole;
        const qsizetype before = Descriptors().size();
        const TSocketAddress first = !answering ? At("127.0.0.1", hole.port)
                                     : sixFirst ? At("::1", ClosedPort(QHostAddress::LocalHostIPv6))
                                                : At("127.0.0.1", ClosedPort(QHostAddress::LocalHost));
        {
            TConnectAttempts attempts({first, At("127.0.0.1", device.serverPort())}, nullptr);
            attempts.SetStagger(staggerMs);
            Outcome outcome(attempts);
            QCOMPARE(attempts.Start(), 0);
            QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, 10000);
            QCOMPARE(outcome.winner, QStringLiteral("127.0.0.1:%1").arg(device.serverPort()));
            QTRY_VERIFY(device.hasPendingConnections());
            QCOMPARE(TSocketAddress::Peer(outcome.fd).Port(), device.serverPort());
            QCOMPARE(TSocketAddress::Local(outcome.fd).Port(), device.nextPendingConnection()->peerPort());
            QCOMPARE(attempts.FailureDetail().isEmpty(), !answering ? true : false);
        }
        // The loser that still waited for an answer is closed with the rest.
        QTRY_COMPARE(Descriptors().size(), before);
    }

    // An address that does not answer holds the next one back for the whole
    // stagger, no less.
    void nextWaitsForTheStagger()
    {
        QTcpServer device;
        QVERIFY(device.listen(QHostAddress::LocalHost, 0));
        StalledListener hole;
        TConnectAttempts attempts({At("127.0.0.1", hole.port), At("127.0.0.1", device.serverPort())}, nullptr);
        Outcome outcome(attempts);
        QElapsedTimer clock;
        clock.start();
        QCOMPARE(attempts.Start(), 0);
        QTRY_COMPARE_WITH_TIMEOUT(outcome.calls, 1, 10000);
        QVERIFY2(clock.elapsed() >= TConnectAttempts::kStaggerMs, qPrintable(QString::number(clock.elapsed())));
        QVERIFY(outcome.fd >= 0);
    }

    // When every address fails, each is named with the system's reason.
    void everyFailureIsNamed()
    {
        const quint16 four = ClosedPort(QHostAddress::LocalHost);
        const quint16 six = ClosedPort(QHostAddress::LocalHostIPv6);
        TConnectAttempts attempts({At("::1", six), At("127.0.0.1", four)}, nullptr);
        Outcome outcome(attempts);
        QCOMPARE(attempts.Start(), 0);
        QTRY_COMPARE(outcome.calls, 1);
        QCOMPARE(outcome.fd, -1);
        QCOMPARE(outcome.error, ECONNREFUSED);
        const QStringList lines = outcome.detail.split(u'\n');
        QCOMPARE(lines.size(), 2);
        QVERIFY2(lines[0].startsWith(QStringLiteral("[::1]:%1: ").arg(six)), qPrintable(lines[0]));
        QVERIFY2(lines[1].startsWith(QStringLiteral("127.0.0.1:%1: ").arg(four)), qPrintable(lines[1]));
        QVERIFY(lines[1].contains(QStringLiteral("(%1)").arg(ECONNREFUSED)));
    }

    // Addresses that fail inside connect itself are told to the caller of
    // Start, with no callback.
    void nothingThatCanStart()
    {
        TConnectAttempts attempts({At("255.255.255.255", 9), At("224.0.0.1", 9)}, nullptr);
        Outcome outcome(attempts);
        QCOMPARE(attempts.Start(), ENETUNREACH);
        QCOMPARE(attempts.FailureDetail().split(u'\n').size(), 2);
        QTest::qWait(0);
        QCOMPARE(outcome.calls, 0);
    }

    // A cancelled attempt reports nothing and keeps no descriptor.
    void cancelledAttemptsAreSilent()
    {
        StalledListener hole;
        const qsizetype before = Descriptors().size();
        TConnectAttempts attempts({At("127.0.0.1", hole.port), At("127.0.0.1", hole.port)}, nullptr);
        attempts.SetStagger(1);
        Outcome outcome(attempts);
        QCOMPARE(attempts.Start(), 0);
        QTRY_VERIFY(Descriptors().size() >= before + 2);
        attempts.Cancel();
        QTRY_COMPARE(Descriptors().size(), before);
        QCOMPARE(outcome.calls, 0);
    }
};

QTEST_MAIN(TstConnectAttempts)
#include "tst_connectattempts.moc"
