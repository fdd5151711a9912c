// The Internet checksum and the IP header a capture's packets carry, held
// against packets whose checksums are known: RFC 1071's example, a real
// IPv4 header, and UDP datagrams whose checksums tshark found good. The
// sum runs in the machine's order; what it stores must be the network's.
#include "pcapngpacket.h"

#include <QTest>
#include <cstring>

namespace {

std::array<quint8, 16> Address(const char* text)
{
    return AddressBytes(ParseHostText(QString::fromLatin1(text), 0).address, std::strchr(text, ':') != nullptr);
}

QByteArray Checksum(quint64 sum)
{
    quint8 checksum[2];
    PutChecksum(checksum, sum);
    return QByteArray(reinterpret_cast<const char*>(checksum), 2);
}

quint64 Sum(quint64 sum, QByteArrayView bytes)
{
    return OnesComplementSum(sum, reinterpret_cast<const quint8*>(bytes.data()), size_t(bytes.size()));
}

// Bytes i*7+0xFD: many carries, an odd length, and more than the sum
// takes in one step.
QByteArray Pattern(int size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (int i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + 0xFD);
    return bytes;
}

}  // namespace

class TestPcapngPacket : public QObject {
    Q_OBJECT
private slots:
    void checksumOfKnownBytes_data();
    void checksumOfKnownBytes();
    void ipv4HeaderOfAKnownPacket();
    void udpChecksumOverThePseudoHeader_data();
    void udpChecksumOverThePseudoHeader();
};

void TestPcapngPacket::checksumOfKnownBytes_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QByteArray>("checksum");
    QTest::newRow("RFC 1071's example") << QByteArray::fromHex("0001f203f4f5f6f7") << QByteArray::fromHex("220d");
    QTest::newRow("IPv4 header, its checksum zero")
        << QByteArray::fromHex("450000730000400040110000c0a80001c0a800c7") << QByteArray::fromHex("b861");
    QTest::newRow("UDP over IPv4 with its pseudo-header, odd length")
        << QByteArray::fromHex("7f0000017f000002001100159c4100a10015000068656c6c6f2c20646576696365")
        << QByteArray::fromHex("cca1");
    QTest::newRow("a last byte alone is a word's high half")
        << QByteArray::fromHex("01") << QByteArray::fromHex("feff");
    QTest::newRow("nothing") << QByteArray() << QByteArray::fromHex("ffff");
    QTest::newRow("zeros") << QByteArray(20, '\0') << QByteArray::fromHex("ffff");
    QTest::newRow("ones: the sum is all ones, its complement zero")
        << QByteArray(40, '\xFF') << QByteArray::fromHex("0000");
    QTest::newRow("1501 bytes") << Pattern(1501) << QByteArray::fromHex("f974");
}

void TestPcapngPacket::checksumOfKnownBytes()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QByteArray, checksum);
    QCOMPARE(Checksum(Sum(0, bytes)).toHex(), checksum.toHex());
    // What is checked comes in pieces (pseudo-header, header, payload),
    // each starting at an even offset.
    for (qsizetype cut = 2; cut < bytes.size(); cut += 2)
        QCOMPARE(Checksum(Sum(Sum(0, bytes.first(cut)), bytes.sliced(cut))).toHex(), checksum.toHex());
    // With its checksum in its place, the whole sums to all ones.
    if (bytes.size() % 2 == 0)
        QCOMPARE(Checksum(Sum(0, bytes + checksum)).toHex(), QByteArray("0000"));
}

void TestPcapngPacket::ipv4HeaderOfAKnownPacket()
{
    // 192.168.0.1 to 192.168.0.199, 115 bytes, don't fragment, UDP.
    std::array<quint8, 20> ip;
    ip.fill(0xAA);
    const quint64 pseudo =
        PutIpHeader(ip.data(), {false, 17, Address("192.168.0.1"), Address("192.168.0.199"), 95, 0, 0x4000});
    QCOMPARE(QByteArray(reinterpret_cast<const char*>(ip.data()), 20).toHex(), QByteArray("4500007300004000"
                                                                                          "4011b861c0a80001c0a800c7"));
    // Both addresses, the protocol and the transport's length.
    QCOMPARE(Checksum(pseudo).toHex(), Checksum(Sum(0, QByteArray::fromHex("c0a80001c0a800c7"
                                                                           "0011"
                                                                           "005f")))
                                           .toHex());
}

void TestPcapngPacket::udpChecksumOverThePseudoHeader_data()
{
    QTest::addColumn<QByteArray>("from");
    QTest::addColumn<QByteArray>("to");
    QTest::addColumn<QByteArray>("checksum");
    QTest::newRow("IPv4") << QByteArray("127.0.0.1") << QByteArray("127.0.0.2") << QByteArray::fromHex("cca1");
    QTest::newRow("IPv6") << QByteArray("::1") << QByteArray("2001:db8::7") << QByteArray::fromHex("9ce4");
}

void TestPcapngPacket::udpChecksumOverThePseudoHeader()
{
    QFETCH(QByteArray, from);
    QFETCH(QByteArray, to);
    QFETCH(QByteArray, checksum);
    // "hello, device" from port 40001 to 161.
    const QByteArray udp = QByteArray::fromHex("9c4100a100150000") + "hello, device";
    const bool six = from.contains(':');
    std::array<quint8, 40> ip;
    ip.fill(0xAA);
    const quint64 pseudo =
        PutIpHeader(ip.data(), {six, 17, Address(from.constData()), Address(to.constData()), udp.size(), 1, 0});
    QCOMPARE(Checksum(Sum(pseudo, udp)).toHex(), checksum.toHex());
}

QTEST_GUILESS_MAIN(TestPcapngPacket)
#include "tst_pcapngpacket.moc"
