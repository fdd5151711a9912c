// The checksums a send can end with: each against the check value its
// definition gives, the bytes each appends in either order, and the
// README's table against the program's.
#include "checksum.h"

#include <QFile>
#include <QTest>

class TstChecksum : public QObject {
    Q_OBJECT

private slots:
    // Over the characters "123456789". The CRCs' values are the CRC
    // catalogue's for the entry named; LRC, XOR and the sum are not in it
    // and are worked by hand: the bytes 0x31 to 0x39 add up to 0x1DD and
    // XOR to 0x31.
    void checkValue_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("rule");
        QTest::addColumn<quint32>("check");
        QTest::newRow("crc16-modbus") << "crc16-modbus"
                                      << "CRC-16/MODBUS" << 0x4B37u;
        QTest::newRow("crc16-ccitt") << "crc16-ccitt"
                                     << "CRC-16/KERMIT" << 0x2189u;
        QTest::newRow("crc16-xmodem") << "crc16-xmodem"
                                      << "CRC-16/XMODEM" << 0x31C3u;
        QTest::newRow("crc32") << "crc32"
                               << "CRC-32/ISO-HDLC" << 0xCBF43926u;
        QTest::newRow("lrc") << "lrc"
                             << "" << 0x23u;
        QTest::newRow("xor") << "xor"
                             << "" << 0x31u;
        QTest::newRow("sum8") << "sum8"
                              << "" << 0xDDu;
    }
    void checkValue()
    {
        QFETCH(QString, name);
        QFETCH(QString, rule);
        QFETCH(quint32, check);
        const TChecksum* checksum = FindChecksum(name);
        QVERIFY(checksum);
        QCOMPARE(checksum->value("123456789"), check);
        if (!rule.isEmpty())
            QCOMPARE(QString::fromLatin1(checksum->rule), rule);
    }

    // Every name in the table has a check value above, and none other is
    // found.
    void everyNameIsChecked()
    {
        QStringList names;
        for (const TChecksum& checksum : Checksums())
            names << QString::fromLatin1(checksum.name);
        QCOMPARE(names, QStringList({"crc16-modbus", "crc16-ccitt", "crc16-xmodem", "crc32", "lrc", "xor", "sum8"}));
        QVERIFY(!FindChecksum(u"CRC32"));
        QVERIFY(!FindChecksum(u"crc"));
        QVERIFY(!FindChecksum(u""));
    }

    // A CRC that starts from ones reads the zero bytes it covers, and a
    // reflected one the highest bit of each byte too: values the check
    // string alone does not tell apart.
    void valuesBeyondTheCheckString_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<quint32>("value");
        // A Modbus RTU request as devices' manuals print it: 01 03 00 00 00 02 C4 0B.
        QTest::newRow("modbus read holding registers")
            << "crc16-modbus" << QByteArray::fromHex("010300000002") << 0x0BC4u;
        QTest::newRow("modbus zero bytes") << "crc16-modbus" << QByteArray(4, '\0') << 0x2400u;
        QTest::newRow("crc32 of one zero byte") << "crc32" << QByteArray(1, '\0') << 0xD202EF8Du;
        QTest::newRow("crc32 of 0xFF") << "crc32" << QByteArray("\xff") << 0xFF000000u;
        QTest::newRow("xmodem of 0x80") << "crc16-xmodem" << QByteArray("\x80") << 0x9188u;
        QTest::newRow("sum8 wraps") << "sum8" << QByteArray("\xff\x02") << 0x01u;
        QTest::newRow("lrc of Modbus ASCII's example") << "lrc" << QByteArray::fromHex("F7031389000A") << 0x60u;
    }
    void valuesBeyondTheCheckString()
    {
        QFETCH(QString, name);
        QFETCH(QByteArray, bytes);
        QFETCH(quint32, value);
        QCOMPARE(FindChecksum(name)->value(bytes), value);
    }

    void bytesAppended_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<quint32>("value");
        QTest::addColumn<int>("order");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("crc16 low first") << "crc16-modbus" << 0x4B37u << int(TByteOrder::Little)
                                         << QByteArray("\x37\x4b");
        QTest::newRow("crc16 high first")
            << "crc16-modbus" << 0x4B37u << int(TByteOrder::Big) << QByteArray("\x4b\x37");
        QTest::newRow("crc32 low first") << "crc32" << 0xCBF43926u << int(TByteOrder::Little)
                                         << QByteArray("\x26\x39\xf4\xcb");
        QTest::newRow("crc32 high first")
            << "crc32" << 0xCBF43926u << int(TByteOrder::Big) << QByteArray("\xcb\xf4\x39\x26");
        QTest::newRow("one byte") << "xor" << 0x00u << int(TByteOrder::Big) << QByteArray(1, '\0');
        QTest::newRow("hex digits, upper case") << "lrc" << 0xFAu << int(TByteOrder::Big) << QByteArray("FA");
        QTest::newRow("hex digits, leading zero") << "lrc" << 0x0Au << int(TByteOrder::Big) << QByteArray("0A");
    }
    void bytesAppended()
    {
        QFETCH(QString, name);
        QFETCH(quint32, value);
        QFETCH(int, order);
        QFETCH(QByteArray, bytes);
        QCOMPARE(ChecksumBytes(*FindChecksum(name), value, TByteOrder(order)), bytes);
    }

    void defaultOrders_data()
    {
        QTest::addColumn<QString>("name");
        QTest::addColumn<QString>("appends");
        QTest::newRow("crc16-modbus") << "crc16-modbus"
                                      << "2 bytes, low byte first";
        QTest::newRow("crc16-ccitt") << "crc16-ccitt"
                                     << "2 bytes, low byte first";
        QTest::newRow("crc16-xmodem") << "crc16-xmodem"
                                      << "2 bytes, high byte first";
        QTest::newRow("crc32") << "crc32"
                               << "4 bytes, low byte first";
        QTest::newRow("lrc") << "lrc"
                             << "2 hex digits";
        QTest::newRow("xor") << "xor"
                             << "1 byte";
        QTest::newRow("sum8") << "sum8"
                              << "1 byte";
    }
    void defaultOrders()
    {
        QFETCH(QString, name);
        QFETCH(QString, appends);
        QCOMPARE(ChecksumAppends(*FindChecksum(name)), appends);
    }

    void hexDigits_data()
    {
        QTest::addColumn<QByteArray>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("unfit");
        QTest::newRow("either case") << QByteArray("0aF7") << QByteArray("\x0a\xf7") << -1;
        QTest::newRow("empty") << QByteArray() << QByteArray() << -1;
        QTest::newRow("colon first") << QByteArray(":01") << QByteArray() << 0;
        QTest::newRow("second digit") << QByteArray("0g") << QByteArray() << 1;
        QTest::newRow("odd") << QByteArray("010") << QByteArray() << 3;
        QTest::newRow("space") << QByteArray("01 03") << QByteArray() << 2;
    }
    void hexDigits()
    {
        QFETCH(QByteArray, text);
        QFETCH(QByteArray, bytes);
        QFETCH(int, unfit);
        const THexDigits read = ReadHexDigits(text);
        QCOMPARE(read.unfit, qsizetype(unfit));
        QCOMPARE(read.bytes, bytes);
    }

    // The README offers the names the parser takes, with what each appends
    // and its rule, row for row as the program's table has them.
    void theReadmeListsTheTable()
    {
        QFile readme(QStringLiteral(SOURCE_DIR "/README.md"));
        QVERIFY(readme.open(QIODevice::ReadOnly));
        const QString text = QString::fromUtf8(readme.readAll());
        QString table = QStringLiteral("| Checksum | Appends | Computed as |\n|---|---|---|\n");
        for (const TChecksum& checksum : Checksums())
            table += QStringLiteral("| `\\{%1}` | %2 | %3 |\n")
                         .arg(QString::fromLatin1(checksum.name), ChecksumAppends(checksum),
                              QString::fromLatin1(checksum.rule));
        QVERIFY2(text.contains(table), qPrintable(QStringLiteral("README.md lacks:\n") + table));
    }
};

QTEST_GUILESS_MAIN(TstChecksum)
#include "tst_checksum.moc"
