// The UDP socket's calls against real sockets on this machine's loopback:
// datagrams many to a call both ways, each with its sender, a datagram
// larger than its slot told rather than cut silently, drops counted, and
// the failures a user meets told in words.
#include "sysutils.h"
#include "udpsocket.h"

#include <QElapsedTimer>
#include <QTest>
#include <arpa/inet.h>
#include <cerrno>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

TSocketAddress Address(const char* text, int port)
{
    const THostText parsed = ParseHostText(QString::fromLatin1(text), port);
    return parsed.address;
}

// A bound socket of our own, closed at the end of the test.
struct TBound {
    int fd = -1;
    TSocketAddress address;
    explicit TBound(const char* host)
    {
        const TSocketAddress wanted = Address(host, 0);
        fd = OpenUdp(wanted.Family());
        if (::bind(fd, wanted.Raw(), wanted.length) != 0)
            qFatal("bind: %s", strerror(errno));
        address = TSocketAddress::Local(fd);
    }
    ~TBound() { ::close(fd); }
    TBound(const TBound&) = delete;
    TBound& operator=(const TBound&) = delete;
};

// The receive buffer the socket has, as the system counts it.
int ReceiveBuffer(int fd)
{
    int size = 0;
    socklen_t length = sizeof size;
    ::getsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, &length);
    return size;
}

bool Readable(int fd)
{
    pollfd wait{fd, POLLIN, 0};
    return ::poll(&wait, 1, 10000) == 1;
}

// Receives until `count` datagrams have come, or the deadline passes.
QList<QByteArray> ReceiveAll(TDatagramBatch& batch, int fd, int count, QList<TSocketAddress>* senders = nullptr)
{
    QList<QByteArray> got;
    QElapsedTimer deadline;
    deadline.start();
    while (got.size() < count && deadline.elapsed() < 20000) {
        int error = 0;
        if (!Readable(fd))
            continue;
        const int taken = batch.Receive(fd, error);
        if (taken < 0)
            qFatal("recvmmsg: %s", strerror(error));
        for (int i = 0; i < taken; ++i) {
            got << batch.Payload(i).toByteArray();
            if (senders)
                *senders << batch.Sender(i);
        }
    }
    return got;
}

}  // namespace

class TestUdpSocket : public QObject {
    Q_OBJECT

private slots:
    void manyToACallWithTheirSenders_data();
    void manyToACallWithTheirSenders();
    void largerThanTheSlotIsTold();
    void bufferAsLargeAsAllowed();
    void dropsAreCounted();
    void portUnreachableIsTold();
    void addressKinds_data();
    void addressKinds();
    void broadcastWithoutPermissionIsRefused();
    void missingInterfaceIsNamed();
    void errorWords_data();
    void errorWords();
};

void TestUdpSocket::manyToACallWithTheirSenders_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::newRow("IPv4") << QByteArray("127.0.0.1");
    QTest::newRow("IPv6") << QByteArray("::1");
}

void TestUdpSocket::manyToACallWithTheirSenders()
{
    QFETCH(QByteArray, host);
    TBound receiver(host.constData());
    TBound sender(host.constData());
    QList<QByteArray> sent;
    for (int i = 0; i < 300; ++i)
        sent << QByteArray(1 + i % 97, char('a' + i % 26)) + QByteArray::number(i);
    // An empty datagram is a datagram too.
    sent << QByteArray();
    QList<QByteArrayView> views(sent.begin(), sent.end());
    int error = 0;
    QCOMPARE(SendDatagrams(sender.fd, views, &receiver.address, error), int(sent.size()));

    TDatagramBatch batch(16);
    QList<TSocketAddress> senders;
    const QList<QByteArray> got = ReceiveAll(batch, receiver.fd, int(sent.size()), &senders);
    QCOMPARE(got, sent);
    for (const TSocketAddress& from : senders)
        QCOMPARE(from.Endpoint(), sender.address.Endpoint());
    QCOMPARE(batch.Dropped(), 0u);

    // And back to where it came from, over a connected socket.
    QVERIFY(::connect(receiver.fd, senders.first().Raw(), senders.first().length) == 0);
    const QByteArrayView answer[] = {"one", "two"};
    QCOMPARE(SendDatagrams(receiver.fd, answer, nullptr, error), 2);
    QCOMPARE(ReceiveAll(batch, sender.fd, 2), (QList<QByteArray>{"one", "two"}));
}

void TestUdpSocket::largerThanTheSlotIsTold()
{
    TBound receiver("127.0.0.1");
    TBound sender("127.0.0.1");
    // The most a datagram carries comes whole: the slot holds it.
    const QByteArray largest(kMaxUdpPayload, 'x');
    const QByteArrayView one[] = {largest};
    int error = 0;
    QCOMPARE(SendDatagrams(sender.fd, one, &receiver.address, error), 1);
    TDatagramBatch batch(2);
    QVERIFY(Readable(receiver.fd));
    QCOMPARE(batch.Receive(receiver.fd, error), 1);
    QCOMPARE(batch.Payload(0).size(), kMaxUdpPayload);
    QVERIFY(!batch.Truncated(0));
    QCOMPARE(batch.SentSize(0), kMaxUdpPayload);

    // One larger than its slot is cut, and said to be, with its size.
    const QByteArray over(3000, 'y');
    const QByteArrayView two[] = {"short", over};
    QCOMPARE(SendDatagrams(sender.fd, two, &receiver.address, error), 2);
    TDatagramBatch small(4, 1000);
    QCOMPARE(ReceiveAll(small, receiver.fd, 2).size(), 2);
    QVERIFY(!small.Truncated(0));
    QVERIFY(small.Truncated(1));
    QCOMPARE(small.SentSize(1), over.size());
    QCOMPARE(small.Payload(1), over.first(1000));
}

void TestUdpSocket::bufferAsLargeAsAllowed()
{
    TBound receiver("127.0.0.1");
    const int plain = ::socket(AF_INET, SOCK_DGRAM, 0);
    int standard = 0;
    socklen_t length = sizeof standard;
    ::getsockopt(plain, SOL_SOCKET, SO_RCVBUF, &standard, &length);
    ::close(plain);
    QVERIFY2(ReceiveBuffer(receiver.fd) >= standard, qPrintable(QString::number(ReceiveBuffer(receiver.fd))));
    if (::geteuid() == 0)
        QVERIFY(ReceiveBuffer(receiver.fd) >= 32 << 20);
}

void TestUdpSocket::dropsAreCounted()
{
    TBound receiver("127.0.0.1");
    // A buffer the flood overruns at once.
    int small = 4096;
    ::setsockopt(receiver.fd, SOL_SOCKET, SO_RCVBUFFORCE, &small, sizeof small);
    ::setsockopt(receiver.fd, SOL_SOCKET, SO_RCVBUF, &small, sizeof small);
    TBound sender("127.0.0.1");
    const QByteArray datagram(512, 'z');
    QList<QByteArrayView> flood(200, datagram);
    int error = 0;
    QCOMPARE(SendDatagrams(sender.fd, flood, &receiver.address, error), 200);
    TDatagramBatch batch(64);
    int received = 0;
    int taken = 0;
    while ((taken = batch.Receive(receiver.fd, error)) > 0)
        received += taken;
    QVERIFY(received > 0);
    QVERIFY(received < 200);
    // The count comes with the next datagram the system queues.
    const QByteArrayView next[] = {"next"};
    QCOMPARE(SendDatagrams(sender.fd, next, &receiver.address, error), 1);
    QCOMPARE(ReceiveAll(batch, receiver.fd, 1).size(), 1);
    QCOMPARE(batch.Dropped(), quint32(200 - received));
}

void TestUdpSocket::portUnreachableIsTold()
{
    // A port that nothing listens on: one bound and closed again.
    TSocketAddress closed;
    {
        TBound gone("127.0.0.1");
        closed = gone.address;
    }
    TBound client("127.0.0.1");
    QVERIFY(::connect(client.fd, closed.Raw(), closed.length) == 0);
    const QByteArrayView one[] = {"ping"};
    int error = 0;
    QCOMPARE(SendDatagrams(client.fd, one, nullptr, error), 1);
    // The ICMP answer comes back as an error on the socket's next call.
    TDatagramBatch batch(4);
    QElapsedTimer deadline;
    deadline.start();
    int taken = 0;
    while ((taken = batch.Receive(client.fd, error)) == 0 && deadline.elapsed() < 10000)
        Readable(client.fd);
    QCOMPARE(taken, -1);
    QCOMPARE(error, ECONNREFUSED);
    QVERIFY(UdpErrorText(error).contains(QLatin1String("ICMP port unreachable")));
    // The socket goes on: the next datagram goes out.
    QCOMPARE(SendDatagrams(client.fd, one, nullptr, error), 1);
}

void TestUdpSocket::addressKinds_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<bool>("broadcast");
    QTest::addColumn<bool>("multicast");
    QTest::newRow("loopback") << QByteArray("127.0.0.1") << false << false;
    QTest::newRow("limited broadcast") << QByteArray("255.255.255.255") << true << false;
    QTest::newRow("IPv4 group") << QByteArray("239.1.2.3") << false << true;
    QTest::newRow("lowest IPv4 group") << QByteArray("224.0.0.1") << false << true;
    QTest::newRow("above the groups") << QByteArray("240.0.0.1") << false << false;
    QTest::newRow("IPv6 group") << QByteArray("ff02::1") << false << true;
    QTest::newRow("IPv6 loopback") << QByteArray("::1") << false << false;
}

void TestUdpSocket::addressKinds()
{
    QFETCH(QByteArray, host);
    QFETCH(bool, broadcast);
    QFETCH(bool, multicast);
    const TSocketAddress address = Address(host.constData(), 9);
    QVERIFY(address.IsValid());
    QCOMPARE(IsBroadcast(address), broadcast);
    QCOMPARE(IsMulticast(address), multicast);
}

void TestUdpSocket::broadcastWithoutPermissionIsRefused()
{
    const int fd = OpenUdp(AF_INET);
    const TSocketAddress everyone = Address("255.255.255.255", 9);
    const QByteArrayView one[] = {"x"};
    int error = 0;
    QCOMPARE(SendDatagrams(fd, one, &everyone, error), -1);
    QCOMPARE(error, EACCES);
    QVERIFY(UdpErrorText(error).contains(QLatin1String("broadcast")));
    ::close(fd);
}

void TestUdpSocket::missingInterfaceIsNamed()
{
    const int fd = OpenUdp(AF_INET);
    const TMulticastOptions options{QStringLiteral("nosuch0"), 1};
    const QString join = JoinGroup(fd, Address("239.1.2.3", 0), options);
    QVERIFY2(join.contains(QLatin1String("no network interface named \"nosuch0\"")), qPrintable(join));
    QCOMPARE(SetMulticastSending(fd, AF_INET, options), join);
    // On the loopback interface by name the join is made.
    QCOMPARE(JoinGroup(fd, Address("239.1.2.3", 0), {QStringLiteral("lo"), 1}), QString());
    ::close(fd);
}

void TestUdpSocket::errorWords_data()
{
    QTest::addColumn<int>("error");
    QTest::addColumn<QString>("words");
    QTest::newRow("refused") << ECONNREFUSED << QStringLiteral("ICMP port unreachable");
    QTest::newRow("broadcast") << EACCES << QStringLiteral("broadcast address");
    QTest::newRow("too large") << EMSGSIZE << QStringLiteral("larger than the network can carry");
    QTest::newRow("other") << ENETUNREACH << SysErrorMessage(ENETUNREACH);
}

void TestUdpSocket::errorWords()
{
    QFETCH(int, error);
    QFETCH(QString, words);
    const QString text = UdpErrorText(error);
    QVERIFY2(text.contains(words), qPrintable(text));
    // The system's own words are always there.
    QVERIFY(text.contains(SysErrorMessage(error)));
}

QTEST_GUILESS_MAIN(TestUdpSocket)
#include "tst_udpsocket.moc"
