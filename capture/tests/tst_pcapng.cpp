// The capture the encoder writes, read back byte by byte and by tshark:
// framing, checksums, the handshake and the end, sequence numbers that run
// on in both directions, segments no longer than an IP packet holds.
#include "pcapngencoder.h"
#include "pcapngreader.h"
#include "randombytes.h"
#include "shark.h"

#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <netinet/in.h>

// Checks that a recorded TCP session survives being written as a pcapng capture. The tests feed
// opened, passed and ended events through Encode, which gathers the encoder's output in memory,
// and then read the bytes back either with ReadPcapng, to judge single segments, or with tshark,
// to judge the reassembled streams. The expected streams are rebuilt from the list of exchanges
// that was fed in; its bytes are random, so a test must draw the list once and keep it.
Q_DECLARE_METATYPE(TEndKind)

namespace {

// A colon in the text selects IPv6, since a dotted IPv4 address has none. The text must be a
// numeric address: inet_pton resolves no names.
TSocketAddress Address(const char* text, int port)
{
    // Big and aligned enough for either family, and zeroed so that fields not set below, such as
    // the IPv6 scope, are zero.
    sockaddr_storage storage{};
    socklen_t length = 0;
    if (std::strchr(text, ':')) {
        auto& six = reinterpret_cast<sockaddr_in6&>(storage);
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(quint16(port));
        inet_pton(AF_INET6, text, &six.sin6_addr);
        length = sizeof six;
    } else {
        auto& four = reinterpret_cast<sockaddr_in&>(storage);
        four.sin_family = AF_INET;
        four.sin_port = htons(quint16(port));
        inet_pton(AF_INET, text, &four.sin_addr);
        length = sizeof four;
    }
    return TSocketAddress::FromRaw(reinterpret_cast<const sockaddr*>(&storage), length);
}

// `accepted` tells who dialled: false is the local side, true the peer. The test of the handshake
// expects the SYN from that side.
TEndpoint Tcp(const TSocketAddress& local, const TSocketAddress& peer, bool accepted = false)
{
    TEndpoint endpoint;
    endpoint.transport = QStringLiteral("tcp");
    endpoint.local = local;
    endpoint.peer = peer;
    endpoint.accepted = accepted;
    return endpoint;
}

struct TExchange {
    TPassKind kind;
    QByteArray bytes;
};

// Sizes around the ones that matter: nothing, odd lengths (the checksum's
// last byte alone), exactly one full segment, one byte over, several.
QList<TExchange> Exchanges()
{
    // The empty exchange adds nothing to the expected streams, and the checks on segments hold
    // with or without an empty segment for it.
    return {{TPassKind::Sent, RandomBytes(1)},
            {TPassKind::Received, RandomBytes(3)},
            {TPassKind::Received, {}},
            {TPassKind::Sent, RandomBytes(TPcapngEncoder::kMaxSegment)},
            {TPassKind::Received, RandomBytes(TPcapngEncoder::kMaxSegment + 1)},
            {TPassKind::Sent, RandomBytes(200001)},
            {TPassKind::Received, RandomBytes(1 << 20)}};
}

// `file` is declared before the encoder whose sink refers to it, so it outlives the encoder.
// Whatever the encoder writes, from its constructor on, is appended in order.
QByteArray Encode(const std::function<void(TPcapngEncoder&)>& feed)
{
    QByteArray file;
    TPcapngEncoder encoder([&file](QByteArrayView bytes) { file.append(bytes); });
    feed(encoder);
    return file;
}

}  // namespace

class TestPcapng : public QObject {
    Q_OBJECT
private slots:
    void segmentsFollowTheSession_data();
    void segmentsFollowTheSession();
    void bytesBeforeAnyConnection();
    void tsharkReassemblesTheStream_data();
    void tsharkReassemblesTheStream();
};

void TestPcapng::segmentsFollowTheSession_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");
    QTest::addColumn<bool>("accepted");
    // A column's type must be known to Qt's meta-type system, which is why TEndKind is declared to
    // it above.
    QTest::addColumn<TEndKind>("end");
    // The IP version expected of every packet: 6 as soon as one end is IPv6, even when the other
    // is IPv4, as in the last row.
    QTest::addColumn<int>("version");
    QTest::newRow("IPv4, dialled, ended by the user") << "127.0.0.1"
                                                      << "127.0.0.2" << false << TEndKind::ByUser << 4;
    QTest::newRow("IPv4, dialled in, ended by the device") << "10.1.2.3"
                                                           << "192.168.7.9" << true << TEndKind::ByDevice << 4;
    QTest::newRow("IPv6, reset") << "::1"
                                 << "fe80::1:2:3:4" << false << TEndKind::Reset << 6;
    QTest::newRow("IPv4 device beside an IPv6 socket") << "::1"
                                                       << "127.0.0.1" << true << TEndKind::ByUser << 6;
}

void TestPcapng::segmentsFollowTheSession()
{
    QFETCH(QString, local);
    QFETCH(QString, remote);
    QFETCH(bool, accepted);
    QFETCH(TEndKind, end);
    QFETCH(int, version);
    const TEndpoint connection = Tcp(Address(qPrintable(local), 40001), Address(qPrintable(remote), 502), accepted);
    const QList<TExchange> exchanges = Exchanges();
    // The last digits are not zero, so a time rounded to a coarser unit on its way through the
    // file would fail the comparison with the SYN's time.
    const qint64 start = 1'766'000'000'123'456;
    const QByteArray file = Encode([&](TPcapngEncoder& encoder) {
        encoder.Opened(start, connection);
        qint64 time = start;
        for (const TExchange& exchange : exchanges)
            encoder.Passed(++time, exchange.kind, exchange.bytes);
        encoder.Ended(time + 1, end);
    });
    const TCaptureRead read = ReadPcapng(file);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.linkType, TPcapngEncoder::kLinkTypeRawIp);
    // Keeps the fixed indexes below in range: three segments of handshake and at least one after
    // them.
    QVERIFY(read.segments.size() >= 3 + 1);

    // The SYN comes from whoever dialled.
    const TCapturedSegment& syn = read.segments[0];
    // The flag bits are 0x01 FIN, 0x02 SYN, 0x04 RST and 0x10 ACK, so the handshake reads 0x02,
    // then 0x12, then 0x10.
    QCOMPARE(syn.flags, quint8(0x02));
    QCOMPARE(syn.sourcePort, accepted ? quint16(502) : quint16(40001));
    QCOMPARE(read.segments[1].flags, quint8(0x12));
    QCOMPARE(read.segments[1].ack, syn.seq + 1);
    QCOMPARE(read.segments[2].flags, quint8(0x10));
    QCOMPARE(read.segments[0].time, start);

    QByteArray sent;
    QByteArray received;
    // Each side's next sequence number, as the other side acknowledges it.
    QHash<quint16, quint32> next;
    for (const TCapturedSegment& segment : read.segments) {
        QCOMPARE(segment.version, version);
        // Asserted for the IPv6 rows too, though an IPv6 header has no checksum, so the reader
        // must report good there.
        QVERIFY(segment.ipChecksumGood);
        QVERIFY(segment.tcpChecksumGood);
        // 65535, the most an IPv4 packet's length field holds, less 20 bytes of IP header and 20
        // of TCP header.
        QVERIFY(segment.payload.size() <= 65495);
        const bool fromLocal = segment.sourcePort == 40001;
        QCOMPARE(segment.destinationPort, fromLocal ? quint16(502) : quint16(40001));
        // A port's first segment sets where its numbering starts; from the second on, a gap or an
        // overlap fails here.
        if (next.contains(segment.sourcePort))
            QCOMPARE(segment.seq, next[segment.sourcePort]);
        if ((segment.flags & 0x10) && next.contains(segment.destinationPort))
            QCOMPARE(segment.ack, next[segment.destinationPort]);
        // SYN and FIN each take up one sequence number besides the payload. A SYN at s makes the
        // next s + 1, and three bytes sent there make it s + 4. The sum is 32 bits wide, so it
        // wraps as TCP's own numbers do.
        next[segment.sourcePort] = segment.seq + quint32(segment.payload.size()) + ((segment.flags & 0x03) ? 1 : 0);
        (fromLocal ? sent : received) += segment.payload;
    }
    QByteArray sentExpected;
    QByteArray receivedExpected;
    for (const TExchange& exchange : exchanges)
        (exchange.kind == TPassKind::Sent ? sentExpected : receivedExpected) += exchange.bytes;
    QCOMPARE(sent, sentExpected);
    QCOMPARE(received, receivedExpected);

    // A reset ends the session with one segment, an orderly end with three: FIN from one side, FIN
    // from the other, and the last ACK.
    const QList<TCapturedSegment> last = read.segments.mid(read.segments.size() - (end == TEndKind::Reset ? 1 : 3));
    if (end == TEndKind::Reset) {
        QCOMPARE(last[0].flags, quint8(0x14));
    } else {
        // Whoever ends the session sends the first FIN and so also the final ACK; the FIN between
        // them is the other side's.
        const quint16 first = end == TEndKind::ByUser ? 40001 : 502;
        QCOMPARE(last[0].sourcePort, first);
        QCOMPARE(last[0].flags, quint8(0x11));
        QCOMPARE(last[1].flags, quint8(0x11));
        QCOMPARE(last[2].flags, quint8(0x10));
        QCOMPARE(last[2].sourcePort, first);
    }
}

void TestPcapng::bytesBeforeAnyConnection()
{
    // A log that lost its first rows starts with bytes of a connection
    // whose start is gone: still a capture, the stream mid-way.
    const QByteArray early = RandomBytes(70000);
    const QByteArray file = Encode([&](TPcapngEncoder& encoder) {
        encoder.Passed(1, TPassKind::Received, early);
        encoder.Passed(2, TPassKind::Sent, "ok");
        encoder.Ended(3, TEndKind::ByDevice);
        encoder.Opened(4, Tcp(Address("127.0.0.1", 1000), Address("127.0.0.1", 2000)));
        encoder.Passed(5, TPassKind::Sent, "next");
    });
    const TCaptureRead read = ReadPcapng(file);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    // Two segments of early bytes, one for "ok", three for the end, three for the new handshake
    // and one for "next". That puts the second connection's SYN at index 6 and its payload at
    // index 9.
    QCOMPARE(read.segments.size(), 2 + 1 + 3 + 3 + 1);
    QCOMPARE(read.segments[0].payload + read.segments[1].payload, early);
    QCOMPARE(read.segments[1].seq, read.segments[0].seq + quint32(read.segments[0].payload.size()));
    QVERIFY(read.segments[0].tcpChecksumGood);
    QCOMPARE(read.segments[6].flags, quint8(0x02));
    QCOMPARE(read.segments[9].payload, QByteArray("next"));
}

void TestPcapng::tsharkReassemblesTheStream_data()
{
    QTest::addColumn<QString>("local");
    QTest::addColumn<QString>("remote");
    QTest::newRow("IPv4") << "127.0.0.1"
                          << "127.0.0.1";
    QTest::newRow("IPv6") << "::1"
                          << "::1";
}

void TestPcapng::tsharkReassemblesTheStream()
{
    QFETCH(QString, local);
    QFETCH(QString, remote);
    const QList<TExchange> exchanges = Exchanges();
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("session.pcapng"));
    QFile out(path);
    QVERIFY(out.open(QIODevice::WriteOnly));
    out.write(Encode([&](TPcapngEncoder& encoder) {
        // Both ends have the same address, so only the ports 40001 and 40002 tell the two
        // directions apart.
        encoder.Opened(1'000'000, Tcp(Address(qPrintable(local), 40001), Address(qPrintable(remote), 40002)));
        for (const TExchange& exchange : exchanges)
            encoder.Passed(2'000'000, exchange.kind, exchange.bytes);
        encoder.Ended(3'000'000, TEndKind::ByUser);
    }));
    // Flushes what QFile still buffers; tshark opens the file by its path and would otherwise find
    // it cut short.
    out.close();

    const auto [sent, received] = shark::Followed(path);
    QByteArray sentExpected;
    QByteArray receivedExpected;
    for (const TExchange& exchange : exchanges)
        (exchange.kind == TPassKind::Sent ? sentExpected : receivedExpected) += exchange.bytes;
    // Compared first so that lost or repeated bytes show up as two sizes; the checks after it tell
    // only that the contents differ.
    QCOMPARE(sent.size(), sentExpected.size());
    QVERIFY(sent == sentExpected);
    QVERIFY(received == receivedExpected);
    // Checksums are checked only when asked; a bad one is an expert error.
    const QByteArray errors = shark::Errors(path);
    QVERIFY2(errors.isEmpty(), errors.constData());
}

QTEST_GUILESS_MAIN(TestPcapng)
#include "tst_pcapng.moc"
