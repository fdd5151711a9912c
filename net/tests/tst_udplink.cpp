// The UDP link and its dialer against real peers on this machine: socat
// echoing, snmpd answering a GET, a CoAP server answering a discovery, a
// device that sends first to a listening link. Broadcast and multicast run
// inside a network namespace of the test's own, so nothing leaves the
// machine; without root the test says why it skips them.
#include "freeport.h"
#include "serverprocess.h"
#include "sysutils.h"
#include "udpdialer.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TSocketAddress Address(const QString& text, int port)
{
    return ParseHostText(text, port).address;
}

// The dialer's outcome, waited for with a deadline.
struct TDialed {
    std::unique_ptr<TLink> link;
    int error = 0;
    QString reason;
    bool failed = false;
    explicit TDialed(TDialer& dialer)
    {
        dialer.OnLinked = [this](std::unique_ptr<TLink> made) { link = std::move(made); };
        dialer.OnFailed = [this](int code, const QString& why) {
            failed = true;
            error = code;
            reason = why;
        };
    }
    bool Wait()
    {
        const QDeadlineTimer deadline(20000);
        while (!link && !failed && !deadline.hasExpired())
            QTest::qWait(5);
        return link != nullptr;
    }
};

// The next datagram the link takes, within the deadline; empty when none.
QByteArray NextDatagram(TLink& link, int timeoutMs = 10000)
{
    const QDeadlineTimer deadline(timeoutMs);
    char buffer[kUdpReceiveSlot];
    while (!deadline.hasExpired()) {
        if (!link.HoldsUnannounced()) {
            pollfd wait{link.Handle(), POLLIN, 0};
            if (::poll(&wait, 1, 50) != 1)
                continue;
        }
        const TIo io = link.Receive(buffer, sizeof buffer);
        if (io.kind == TIo::Done)
            return QByteArray(buffer, io.bytes);
        if (io.kind == TIo::Failed)
            qFatal("receive failed: %s", qPrintable(UdpErrorText(io.error)));
    }
    return {};
}

// Sends `request` again every half second until an answer comes: a server
// started a moment ago may not yet be bound.
QByteArray Ask(TLink& link, const QByteArray& request)
{
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        if (link.Send(request.constData(), request.size()).kind != TIo::Done)
            return {};
        const QByteArray answer = NextDatagram(link, 500);
        if (!answer.isEmpty())
            return answer;
    }
    return {};
}

std::unique_ptr<TLink> Dial(TUdpDialer& dialer, const QString& host, int port)
{
    TDialed dialed(dialer);
    dialer.Connect(host, port, 10);
    if (!dialed.Wait())
        qWarning("dial failed: %s", qPrintable(dialed.reason));
    return std::move(dialed.link);
}

TUdpLink& Udp(TLink& link)
{
    return static_cast<TUdpLink&>(link);
}

}  // namespace

class TestUdpLink : public QObject {
    Q_OBJECT
private slots:
    void echoes_data();
    void echoes();
    void snmpGet();
    void coapDiscovery();
    void refusedInput_data();
    void refusedInput();
    void portUnreachableDoesNotEnd();
    void listeningAnswersTheLastSender();
    void inNamespace();
};

void TestUdpLink::echoes_data()
{
    QTest::addColumn<QString>("host");
    QTest::newRow("IPv4") << QStringLiteral("127.0.0.1");
    QTest::newRow("IPv6") << QStringLiteral("::1");
}

void TestUdpLink::echoes()
{
    QFETCH(QString, host);
    const int port = FreeUdpPort(host);
    ServerProcess socat(QStringLiteral("socat"),
                        {host.contains(u':') ? QStringLiteral("UDP6-RECVFROM:%1,bind=[::1],fork").arg(port)
                                             : QStringLiteral("UDP4-RECVFROM:%1,bind=%2,fork").arg(port).arg(host),
                         QStringLiteral("PIPE")});
    TUdpDialer dialer({});
    std::unique_ptr<TLink> link = Dial(dialer, host, port);
    QVERIFY(link);
    QVERIFY(link->Datagrams());
    QCOMPARE(link->Endpoint().transport, QStringLiteral("udp"));
    QCOMPARE(link->Endpoint().peer.Endpoint(), Address(host, port).Endpoint());
    QCOMPARE(Ask(*link, "hello\r\n"), QByteArray("hello\r\n"));
    // A busy machine may start socat after the first ask: that try met the
    // refusal, told in words, and nothing else was told.
    for (const QString& notice : Udp(*link).TakeNotices())
        QVERIFY2(notice.contains(QLatin1String("ICMP port unreachable")), qPrintable(notice));
    // Each send is one datagram, and so each answer.
    QCOMPARE(link->Send("a", 1).kind, TIo::Done);
    QCOMPARE(NextDatagram(*link), QByteArray("a"));
    const QByteArray zeros(1000, '\0');
    QCOMPARE(link->Send(zeros.constData(), zeros.size()).bytes, zeros.size());
    QCOMPARE(NextDatagram(*link), zeros);
    QVERIFY(Udp(*link).TakeNotices().isEmpty());
}

void TestUdpLink::snmpGet()
{
    QTemporaryDir dir;
    const int port = FreeUdpPort();
    QFile config(dir.filePath(QStringLiteral("snmpd.conf")));
    QVERIFY(config.open(QIODevice::WriteOnly));
    config.write(QStringLiteral("agentaddress udp:127.0.0.1:%1\nrocommunity checkcommunity 127.0.0.1\n"
                                "sysdescr testsocket check device\n")
                     .arg(port)
                     .toLatin1());
    config.close();
    ServerProcess snmpd(QStringLiteral("/usr/sbin/snmpd"),
                        {QStringLiteral("-f"), QStringLiteral("-Ln"), QStringLiteral("-r"), QStringLiteral("-C"),
                         QStringLiteral("-c"), config.fileName(), QStringLiteral("-I"), QStringLiteral("system_mib"),
                         QStringLiteral("-p"), dir.filePath(QStringLiteral("pid"))});
    TUdpDialer dialer({});
    std::unique_ptr<TLink> link = Dial(dialer, QStringLiteral("127.0.0.1"), port);
    QVERIFY(link);
    // GET sysDescr.0, SNMPv2c, community "checkcommunity".
    const QByteArray get = QByteArray::fromHex(
        "3031020101040e636865636b636f6d6d756e697479a01c020412345678"
        "020100020100300e300c06082b060102010101000500");
    const QByteArray answer = Ask(*link, get);
    QVERIFY2(answer.contains("testsocket check device"), answer.toHex().constData());
    // A GetResponse to our request id.
    QVERIFY(answer.contains(QByteArray::fromHex("a2")));
    QVERIFY(answer.contains(QByteArray::fromHex("020412345678")));
}

void TestUdpLink::coapDiscovery()
{
    const int port = FreeUdpPort();
    ServerProcess server(QStringLiteral("coap-server-notls"), {QStringLiteral("-A"), QStringLiteral("127.0.0.1"),
                                                               QStringLiteral("-p"), QString::number(port)});
    TUdpDialer dialer({});
    std::unique_ptr<TLink> link = Dial(dialer, QStringLiteral("127.0.0.1"), port);
    QVERIFY(link);
    // GET /.well-known/core, confirmable, as the escapes \x40\x01\x12\x34\xbb.well-known\x04core give it.
    const QByteArray get = QByteArray::fromHex("40011234bb2e77656c6c2d6b6e6f776e04636f7265");
    const QByteArray answer = Ask(*link, get);
    QVERIFY2(answer.size() > 4, answer.toHex().constData());
    // An acknowledgement of message 0x1234 with 2.05 Content and a link list.
    QCOMPARE(quint8(answer[0]) >> 4, 0x6);
    QCOMPARE(quint8(answer[1]), quint8(0x45));
    QCOMPARE(answer.mid(2, 2), QByteArray::fromHex("1234"));
    QVERIFY2(answer.contains("</"), answer.constData());
}

void TestUdpLink::refusedInput_data()
{
    QTest::addColumn<QString>("host");
    QTest::addColumn<int>("port");
    QTest::addColumn<bool>("listen");
    QTest::addColumn<QString>("options");
    QTest::addColumn<QString>("words");
    QTest::newRow("port 0 to send to") << QStringLiteral("127.0.0.1") << 0 << false << QString()
                                       << QStringLiteral("Port 0 cannot be sent to");
    QTest::newRow("not an address") << QStringLiteral("127.1") << 9 << false << QString()
                                    << QStringLiteral("dotted decimal");
    QTest::newRow("a name to listen on") << QStringLiteral("localhost") << 0 << true << QString()
                                         << QStringLiteral("is a name");
    QTest::newRow("a group on a missing interface")
        << QStringLiteral("239.1.2.3") << 0 << true << QStringLiteral("nosuch0")
        << QStringLiteral("Cannot join the group 239.1.2.3: there is no network interface named \"nosuch0\"");
}

void TestUdpLink::refusedInput()
{
    QFETCH(QString, host);
    QFETCH(int, port);
    QFETCH(bool, listen);
    QFETCH(QString, options);
    QFETCH(QString, words);
    TUdpOptions udp;
    udp.multicast.interface = options;
    TUdpDialer dialer(udp);
    TDialed dialed(dialer);
    try {
        if (listen)
            dialer.Listen(host, port);
        else
            dialer.Connect(host, port, 10);
        QFAIL("accepted");
    } catch (const ESocketError& e) {
        QVERIFY2(e.Message().contains(words), qPrintable(e.Message()));
    }
    QCOMPARE(dialer.ListenEndpoint(), QString());
    QTest::qWait(0);
    QVERIFY(!dialed.link && !dialed.failed);
}

void TestUdpLink::portUnreachableDoesNotEnd()
{
    const int port = FreeUdpPort();
    TUdpDialer dialer({});
    std::unique_ptr<TLink> link = Dial(dialer, QStringLiteral("127.0.0.1"), port);
    QVERIFY(link);
    QCOMPARE(link->Send("ping", 4).kind, TIo::Done);
    // The ICMP answer is told in words, and the link goes on.
    QStringList notices;
    char buffer[64];
    const QDeadlineTimer deadline(10000);
    while (notices.isEmpty() && !deadline.hasExpired()) {
        pollfd wait{link->Handle(), POLLIN | POLLERR, 50};
        ::poll(&wait, 1, 50);
        QCOMPARE(link->Receive(buffer, sizeof buffer).kind, TIo::Again);
        notices = Udp(*link).TakeNotices();
    }
    QCOMPARE(notices.size(), 1);
    QVERIFY2(notices[0].contains(QStringLiteral("127.0.0.1:%1").arg(port)), qPrintable(notices[0]));
    QVERIFY(notices[0].contains(QLatin1String("ICMP port unreachable")));
    QCOMPARE(link->PendingError(), 0);
    // A device that opens its port later is heard.
    ServerProcess socat(QStringLiteral("socat"),
                        {QStringLiteral("UDP4-RECVFROM:%1,bind=127.0.0.1,fork").arg(port), QStringLiteral("PIPE")});
    // Until it binds, each send meets the refusal once more.
    const QDeadlineTimer echoed(30000);
    QByteArray answer;
    while (answer.isEmpty() && !echoed.hasExpired()) {
        QCOMPARE(link->Send("again", 5).kind, TIo::Done);
        answer = NextDatagram(*link, 300);
    }
    QCOMPARE(answer, QByteArray("again"));
}

void TestUdpLink::listeningAnswersTheLastSender()
{
    TUdpDialer dialer({});
    TDialed dialed(dialer);
    dialer.Listen(QStringLiteral("::"), 0);
    const QString endpoint = dialer.ListenEndpoint();
    QVERIFY2(endpoint.startsWith(QLatin1String("[::]:")), qPrintable(endpoint));
    const int port = endpoint.mid(endpoint.lastIndexOf(u':') + 1).toInt();
    QVERIFY(port > 0);

    // Two devices, one of each family: the dual-stack socket takes both.
    int devices[2];
    TSocketAddress addresses[2];
    const char* hosts[2] = {"127.0.0.1", "::1"};
    for (int i = 0; i < 2; ++i) {
        const TSocketAddress any = Address(QString::fromLatin1(hosts[i]), 0);
        devices[i] = ::socket(any.Family(), SOCK_DGRAM | SOCK_NONBLOCK, 0);
        ::bind(devices[i], any.Raw(), any.length);
        addresses[i] = TSocketAddress::Local(devices[i]);
        const TSocketAddress to = Address(QString::fromLatin1(hosts[i]), port);
        ::connect(devices[i], to.Raw(), to.length);
    }
    // Listening is not yet a link: that waits for a device to send.
    QVERIFY(!dialed.link);
    QCOMPARE(::send(devices[0], "first", 5, 0), 5);
    QVERIFY(dialed.Wait());
    TLink& link = *dialed.link;
    QCOMPARE(NextDatagram(link), QByteArray("first"));
    // The IPv4 device is shown as IPv4, not as an IPv6 address mapped.
    QCOMPARE(link.Endpoint().PeerText(), addresses[0].Endpoint());
    QVERIFY(link.Endpoint().accepted);
    QCOMPARE(link.Send("to first", 8).kind, TIo::Done);
    char buffer[64];
    QDeadlineTimer deadline(10000);
    ssize_t got = -1;
    while ((got = ::recv(devices[0], buffer, sizeof buffer, 0)) < 0 && !deadline.hasExpired())
        QTest::qWait(5);
    QCOMPARE(QByteArray(buffer, int(got)), QByteArray("to first"));

    QCOMPARE(::send(devices[1], "second", 6, 0), 6);
    QCOMPARE(NextDatagram(link), QByteArray("second"));
    QCOMPARE(link.Endpoint().PeerText(), addresses[1].Endpoint());
    QCOMPARE(link.Send("to second", 9).kind, TIo::Done);
    deadline.setRemainingTime(10000);
    while ((got = ::recv(devices[1], buffer, sizeof buffer, 0)) < 0 && !deadline.hasExpired())
        QTest::qWait(5);
    QCOMPARE(QByteArray(buffer, int(got)), QByteArray("to second"));
    // The first device hears nothing more.
    QCOMPARE(::recv(devices[0], buffer, sizeof buffer, 0), ssize_t(-1));

    // A datagram over the size goes nowhere, with the reason.
    const QByteArray over(kMaxUdpPayload + 1, 'o');
    const TIo refused = link.Send(over.constData(), over.size());
    QCOMPARE(refused.kind, TIo::Failed);
    QCOMPARE(refused.error, EMSGSIZE);
    QVERIFY(UdpErrorText(refused.error).contains(QLatin1String("larger")));
    QTest::qWait(0);
    QCOMPARE(::recv(devices[1], buffer, sizeof buffer, 0), ssize_t(-1));
    for (int fd : devices)
        ::close(fd);
}

// Broadcast and multicast, as root only, in a namespace of its own: this
// binary again, inside `unshare -n`, runs the part below.
void TestUdpLink::inNamespace()
{
    if (::geteuid() != 0)
        QSKIP("broadcast and multicast need a network namespace of their own, which only root can make");
    QProcess inside;
    inside.setProcessChannelMode(QProcess::ForwardedChannels);
    inside.start(QStringLiteral("unshare"),
                 {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-ec"),
                  QStringLiteral("ip link set lo multicast on; ip link set lo up; exec \"$0\" -namespace"),
                  QCoreApplication::applicationFilePath()});
    QVERIFY(inside.waitForFinished(120000));
    QCOMPARE(inside.exitCode(), 0);
}

// Runs inside the namespace only.
class TestUdpNamespace : public QObject {
    Q_OBJECT
private slots:
    void multicast();
    void multicastSix();
    void broadcast();
};

void TestUdpNamespace::multicast()
{
    // With no route for the groups yet, a join names what is missing.
    {
        TUdpDialer dialer({});
        try {
            dialer.Listen(QStringLiteral("239.1.2.3"), 0);
            QFAIL("joined with no route");
        } catch (const ESocketError& e) {
            QVERIFY2(e.Message().contains(QLatin1String("no route leads to multicast groups")),
                     qPrintable(e.Message()));
        }
    }
    QCOMPARE(QProcess::execute(QStringLiteral("ip"), {"route", "add", "224.0.0.0/4", "dev", "lo"}), 0);
    TUdpOptions options;
    options.multicast.hops = 3;
    TUdpDialer listener(options);
    TDialed heard(listener);
    listener.Listen(QStringLiteral("239.1.2.3"), 0);
    const QString endpoint = listener.ListenEndpoint();
    const int port = endpoint.mid(endpoint.lastIndexOf(u':') + 1).toInt();
    QVERIFY2(port > 0, qPrintable(endpoint));

    TUdpOptions sending;
    sending.multicast.interface = QStringLiteral("lo");
    sending.multicast.hops = 2;
    TUdpDialer dialer(sending);
    std::unique_ptr<TLink> link = Dial(dialer, QStringLiteral("239.1.2.3"), port);
    QVERIFY(link);
    int hops = 0;
    socklen_t length = sizeof hops;
    ::getsockopt(link->Handle(), IPPROTO_IP, IP_MULTICAST_TTL, &hops, &length);
    QCOMPARE(hops, 2);
    QCOMPARE(link->Send("to the group", 12).kind, TIo::Done);
    QVERIFY(heard.Wait());
    QCOMPARE(NextDatagram(*heard.link), QByteArray("to the group"));
    QCOMPARE(heard.link->Endpoint().PeerText(), link->Endpoint().local.Endpoint());
}

void TestUdpNamespace::multicastSix()
{
    // The loopback does not carry IPv6 groups: a network of two ends does,
    // and loops a datagram sent to a group back to this machine. The route
    // to the groups is made here rather than waited for: the system makes
    // its own only once the link's carrier is up, a moment later.
    QCOMPARE(QProcess::execute(
                 QStringLiteral("sh"),
                 {"-ec",
                  "ip link add m0 type veth peer name m1; ip addr add fd00::1/64 dev m0 nodad; ip link set m0 up; "
                  "ip link set m1 up; ip -6 route replace ff05::/16 dev m0"}),
             0);
    TUdpOptions options;
    options.multicast.interface = QStringLiteral("m0");
    TUdpDialer listener(options);
    TDialed heard(listener);
    listener.Listen(QStringLiteral("ff05::114"), 0);
    const QString endpoint = listener.ListenEndpoint();
    const int port = endpoint.mid(endpoint.lastIndexOf(u':') + 1).toInt();
    QVERIFY2(port > 0, qPrintable(endpoint));
    TUdpDialer dialer(options);
    std::unique_ptr<TLink> link = Dial(dialer, QStringLiteral("ff05::114"), port);
    QVERIFY(link);
    int hops = 0;
    socklen_t length = sizeof hops;
    ::getsockopt(link->Handle(), IPPROTO_IPV6, IPV6_MULTICAST_HOPS, &hops, &length);
    QCOMPARE(hops, 1);
    QCOMPARE(link->Send("to the six group", 16).kind, TIo::Done);
    QVERIFY(heard.Wait());
    QCOMPARE(NextDatagram(*heard.link), QByteArray("to the six group"));
}

void TestUdpNamespace::broadcast()
{
    // A network of two ends on this machine, whose broadcast comes back to
    // it, and a route for the limited broadcast through the loopback.
    QCOMPARE(QProcess::execute(QStringLiteral("sh"),
                               {"-ec",
                                "ip link add v0 type veth peer name v1; ip addr add 10.9.9.1/24 brd + dev v0; "
                                "ip link set v0 up; ip link set v1 up; ip route add 255.255.255.255 dev lo"}),
             0);
    QVERIFY(!IsBroadcast(Address(QStringLiteral("10.9.9.7"), 9)));
    for (const QString& everyone : {QStringLiteral("10.9.9.255"), QStringLiteral("255.255.255.255")}) {
        QVERIFY(IsBroadcast(Address(everyone, 9)));
        TUdpDialer listener({});
        TDialed heard(listener);
        listener.Listen(QStringLiteral("0.0.0.0"), 0);
        const QString endpoint = listener.ListenEndpoint();
        const int port = endpoint.mid(endpoint.lastIndexOf(u':') + 1).toInt();
        // The dialer allows the broadcast by itself.
        TUdpDialer dialer({});
        std::unique_ptr<TLink> link = Dial(dialer, everyone, port);
        QVERIFY(link);
        QCOMPARE(link->Send("everyone", 8).kind, TIo::Done);
        QVERIFY2(heard.Wait(), qPrintable(everyone));
        QCOMPARE(NextDatagram(*heard.link), QByteArray("everyone"));
    }
}

int main(int argc, char* argv[])
{
    QCoreApplication application(argc, argv);
    if (argc >= 2 && QByteArray(argv[1]) == "-namespace") {
        TestUdpNamespace inside;
        return QTest::qExec(&inside, 1, argv);
    }
    TestUdpLink test;
    return QTest::qExec(&test, argc, argv);
}

#include "tst_udplink.moc"
