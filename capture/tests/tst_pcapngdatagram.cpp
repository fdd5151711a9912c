// Datagrams written as a capture's UDP packets, read back by tshark: the
// real addresses and ports over IPv4 and IPv6, checksums it finds good,
// and the device protocols it decodes from the payload alone.
#include "pcapngdatagram.h"
#include "pcapngencoder.h"
#include "shark.h"

#include <QTemporaryDir>
#include <QTest>

namespace {

// Checks UDP datagrams written into a pcapng capture by letting tshark read them back. Write puts
// the capture's opening blocks and the datagrams a test encodes through one sink into a temporary
// file, and the tests then ask tshark for chosen fields, one row per packet. They cover decoding
// by protocol in both directions, payload sizes from nothing to the largest allowed, and the
// checksum that would come out as zero. The temporary directory must live until tshark has read
// the file.
TSocketAddress Address(const char* text, int port)
{
    return ParseHostText(QString::fromLatin1(text), port).address;
}

// An SNMPv2c GET of sysDescr.0, community "public".
const QByteArray kSnmpGet = QByteArray::fromHex(
    "302902010104067075626c6963a01c020412345678020100020100"
    "300e300c06082b060102010101000500");
// A CoAP GET of /.well-known/core, confirmable, message id 0x1234.
const QByteArray kCoapGet = QByteArray::fromHex("40011234bb2e77656c6c2d6b6e6f776e04636f7265");
// A DNS query for example.com's address.
const QByteArray kDnsQuery = QByteArray::fromHex("123401000001000000000000076578616d706c6503636f6d0000010001");
// The priority 34 is facility 4 times 8 plus severity 2. The test expects the text after the host
// name, from "su:" on, as the message.
const QByteArray kSyslog = "<34>Oct 11 22:14:15 plc7 su: 'su root' failed";

QString Write(const QTemporaryDir& dir, const std::function<void(const std::function<void(QByteArrayView)>&)>& feed)
{
    const QString path = dir.filePath(QStringLiteral("datagrams.pcapng"));
    QByteArray file;
    // The encoder and the feed share this sink, so `file` holds their bytes in the order of the
    // calls.
    const auto sink = [&file](QByteArrayView bytes) { file.append(bytes); };
    // The encoder writes the section and the interface of raw IP.
    TPcapngEncoder header(sink);
    // Runs after the encoder is made, because packet blocks must follow the section and the
    // interface they belong to. The encoder itself is given no events.
    feed(sink);
    QFile out(path);
    // QVERIFY returns without a value and so cannot be used in a function that returns a path;
    // qFatal ends the run instead. QFile's destructor flushes and closes the file before the
    // caller gets the path.
    if (!out.open(QIODevice::WriteOnly) || out.write(file) != file.size())
        qFatal("cannot write %s", qPrintable(path));
    return path;
}

// The UDP checksum a datagram is written with, as it stands in the packet.
QByteArray WrittenChecksum(const TSocketAddress& from, const TSocketAddress& to, QByteArrayView payload)
{
    QByteArray headers;
    // The sink keeps only the first piece it is handed. This relies on EncodeDatagram passing the
    // headers as a piece of their own, ahead of the payload.
    EncodeDatagram(
        [&headers](QByteArrayView bytes) {
            if (headers.isEmpty())
                headers = bytes.toByteArray();
        },
        0, from, to, payload, 1);
    // The checksum is the last field of the eight-byte UDP header, so it ends the piece that was
    // kept.
    return headers.sliced(headers.size() - 2);
}

}  // namespace

class TestPcapngDatagram : public QObject {
    Q_OBJECT
private slots:
    void protocolsDecode_data();
    void protocolsDecode();
    void sizesAndChecksums_data();
    void sizesAndChecksums();
    void zeroSumSentAsAllOnes_data();
    void zeroSumSentAsAllOnes();
};

void TestPcapngDatagram::protocolsDecode_data()
{
    QTest::addColumn<QByteArray>("local");
    QTest::addColumn<QByteArray>("device");
    // The device's port is the protocol's well-known one, from which tshark chooses its dissector.
    QTest::addColumn<int>("port");
    QTest::addColumn<QByteArray>("payload");
    QTest::addColumn<QString>("field");
    QTest::addColumn<QByteArray>("expected");
    QTest::newRow("SNMP over IPv4") << QByteArray("127.0.0.1") << QByteArray("127.0.0.2") << 161 << kSnmpGet
                                    << QStringLiteral("snmp.name") << QByteArray("1.3.6.1.2.1.1.1.0");
    QTest::newRow("SNMP over IPv6") << QByteArray("::1") << QByteArray("2001:db8::7") << 161 << kSnmpGet
                                    << QStringLiteral("snmp.name") << QByteArray("1.3.6.1.2.1.1.1.0");
    QTest::newRow("CoAP") << QByteArray("127.0.0.1") << QByteArray("127.0.0.1") << 5683 << kCoapGet
                          << QStringLiteral("coap.opt.uri_path_recon") << QByteArray("/.well-known/core");
    QTest::newRow("DNS") << QByteArray("::1") << QByteArray("::1") << 53 << kDnsQuery << QStringLiteral("dns.qry.name")
                         << QByteArray("example.com");
    // A packet has one IP version, so this row needs the IPv4 address carried in an IPv6 packet.
    QTest::newRow("syslog, IPv4 beside IPv6") << QByteArray("::1") << QByteArray("10.0.0.7") << 514 << kSyslog
                                              << QStringLiteral("syslog.msg") << QByteArray("su: 'su root' failed");
}

void TestPcapngDatagram::protocolsDecode()
{
    QFETCH(QByteArray, local);
    QFETCH(QByteArray, device);
    QFETCH(int, port);
    QFETCH(QByteArray, payload);
    QFETCH(QString, field);
    QFETCH(QByteArray, expected);
    QTemporaryDir dir;
    const TSocketAddress ours = Address(local.constData(), 40001);
    const TSocketAddress theirs = Address(device.constData(), port);
    const QString file = Write(dir, [&](const auto& sink) {
        EncodeDatagram(sink, 1700000000000000, ours, theirs, payload, 1);
        // The same payload the other way round, so that the well-known port is once the
        // destination and once the source.
        EncodeDatagram(sink, 1700000000000500, theirs, ours, payload, 2);
    });
    const QList<QByteArray> rows = shark::Fields(file, {}, QStringLiteral("udp"),
                                                 {QStringLiteral("udp.srcport"), QStringLiteral("udp.dstport"), field});
    QCOMPARE(rows.size(), 2);
    // tshark separates the fields with tabs: the first SNMP row starts with 40001, a tab, 161 and
    // a tab, and the decoded name follows.
    QVERIFY2(rows[0].startsWith("40001\t" + QByteArray::number(port) + '\t'), rows[0]);
    QVERIFY2(rows[1].startsWith(QByteArray::number(port) + "\t40001\t"), rows[1]);
    for (const QByteArray& row : rows)
        QVERIFY2(row.contains(expected), row);
    // tshark leaves UDP checksums unchecked by default; with the option on, a bad one would be
    // listed among the errors.
    QCOMPARE(shark::Errors(file, {QStringLiteral("-o"), QStringLiteral("udp.check_checksum:TRUE")}), QByteArray());
}

void TestPcapngDatagram::sizesAndChecksums_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::addColumn<int>("size");
    // 0 leaves a bare header, 1 and 3 end in half a checksum word, and 1472 is what a 1500-byte
    // IPv4 packet holds after 20 bytes of IP header and 8 of UDP. The last is the encoder's own
    // limit.
    for (const char* host : {"127.0.0.1", "::1"})
        for (int size : {0, 1, 3, 64, 1472, int(kMaxCapturedDatagram)})
            QTest::addRow("%s, %d bytes", host, size) << QByteArray(host) << size;
}

void TestPcapngDatagram::sizesAndChecksums()
{
    QFETCH(QByteArray, host);
    QFETCH(int, size);
    QByteArray payload(size, Qt::Uninitialized);
    // Gives 0xFD, 0x04, 0x0B and so on. As 7 is odd, all 256 byte values come up before the
    // pattern repeats, so shifted or missing bytes are noticed.
    for (int i = 0; i < size; ++i)
        payload[i] = char(i * 7 + 0xFD);
    QTemporaryDir dir;
    const QString file = Write(dir, [&](const auto& sink) {
        EncodeDatagram(sink, 1700000000000000, Address(host.constData(), 50000), Address(host.constData(), 50001),
                       payload, 0xFFFF);
    });
    // As plain data, so that no dissector judges the bytes.
    const QStringList asData{QStringLiteral("-d"), QStringLiteral("udp.port==50001,data")};
    const QList<QByteArray> rows = shark::Fields(file, asData, QStringLiteral("udp"),
                                                 {QStringLiteral("udp.length"), QStringLiteral("udp.checksum.status"),
                                                  QStringLiteral("data.data")});
    QCOMPARE(rows.size(), 1);
    const QList<QByteArray> fields = rows[0].split('\t');
    // The UDP length counts its own 8-byte header, so an empty payload gives 8 and 1472 bytes give
    // 1480.
    QCOMPARE(fields[0].toInt(), 8 + size);
    // 1 is "Good": checked and found right, when asked to check.
    const QList<QByteArray> checked =
        shark::Fields(file, asData + QStringList{QStringLiteral("-o"), QStringLiteral("udp.check_checksum:TRUE")},
                      QStringLiteral("udp"),
                      {QStringLiteral("udp.checksum.status"), QStringLiteral("ip.checksum.status")});
    QCOMPARE(checked.size(), 1);
    // Only the first column, the UDP status, is judged; an IPv6 packet has no IP header checksum
    // to report in the second.
    QVERIFY2(checked[0].startsWith("1"), checked[0]);
    // Any colons between the hex digits are dropped before decoding. value(2) gives an empty array
    // if the column is absent, which equals the payload of size 0.
    QCOMPARE(QByteArray::fromHex(fields.value(2).replace(":", "")), payload);
}

void TestPcapngDatagram::zeroSumSentAsAllOnes_data()
{
    QTest::addColumn<QByteArray>("host");
    QTest::newRow("IPv4") << QByteArray("127.0.0.1");
    QTest::newRow("IPv6") << QByteArray("::1");
}

// In UDP a checksum field of zero means that none was computed, so a computed zero has to be sent
// as 0xFFFF, which is equal to it in ones' complement.
void TestPcapngDatagram::zeroSumSentAsAllOnes()
{
    QFETCH(QByteArray, host);
    const TSocketAddress from = Address(host.constData(), 50000);
    const TSocketAddress to = Address(host.constData(), 50001);
    // Two bytes of payload that are the checksum of the datagram with two
    // zero bytes there make the sum all ones, and its complement zero.
    const QByteArray payload = WrittenChecksum(from, to, QByteArray(2, '\0'));
    QCOMPARE(WrittenChecksum(from, to, payload).toHex(), QByteArray("ffff"));
    QTemporaryDir dir;
    const QString file =
        Write(dir, [&](const auto& sink) { EncodeDatagram(sink, 1700000000000000, from, to, payload, 1); });
    const QList<QByteArray> checked = shark::Fields(file,
                                                    {QStringLiteral("-d"), QStringLiteral("udp.port==50001,data"),
                                                     QStringLiteral("-o"), QStringLiteral("udp.check_checksum:TRUE")},
                                                    QStringLiteral("udp"), {QStringLiteral("udp.checksum.status")});
    // Exactly one packet, with status 1: tshark takes the all-ones field for a checksum that was
    // computed and is right.
    QCOMPARE(checked, QList<QByteArray>{"1"});
}

QTEST_GUILESS_MAIN(TestPcapngDatagram)
#include "tst_pcapngdatagram.moc"
