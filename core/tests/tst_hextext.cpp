// Hex bytes as typed into the send box: what is accepted, and where the
// first character that is not is told.
#include "hextext.h"

#include <QTest>

namespace {

// The bytes 0 to 255 in order, one of each. Written out as hex they make the row that tries every
// pair of digits.
QByteArray AllByteValues()
{
    QByteArray bytes;
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

}  // namespace

// One table drives the parser through accepted and refused texts. Apart from it, the function that
// reads a single digit is tried on its whole range, both as a code point and as a char.
class TstHexText : public QObject {
    Q_OBJECT

private slots:
    void hexText_data()
    {
        // Positions count from 1, and a refused text gives no bytes, not even for the pairs before
        // the fault.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("position");  // 0: accepted
        QTest::addColumn<QString>("character");
        QTest::newRow("spaced pairs") << "01 03 00 00 00 0A" << QByteArray::fromHex("01030000000a") << 0 << "";
        QTest::newRow("run of pairs") << "010300" << QByteArray::fromHex("010300") << 0 << "";
        QTest::newRow("mixed case") << "aB Cd eF" << QByteArray::fromHex("abcdef") << 0 << "";
        // Each pair may have its own prefix, and the next prefix needs no space before it.
        QTest::newRow("0x and 0X") << "0x01 0XfF0x7f" << QByteArray::fromHex("01ff7f") << 0 << "";
        QTest::newRow("tabs and many spaces") << "\tC0  \t00 " << QByteArray::fromHex("c000") << 0 << "";
        QTest::newRow("every byte") << QString::fromLatin1(AllByteValues().toHex(' ')) << AllByteValues() << 0 << "";
        QTest::newRow("empty") << "" << QByteArray() << 0 << "";
        QTest::newRow("separators only") << " \t " << QByteArray() << 0 << "";
        // The digits pair up from the left: 01 is a byte, and the third digit, left alone, is the
        // one told.
        QTest::newRow("odd run") << "010" << QByteArray() << 3 << "\"0\"";
        // A space ends a pair, so the 1 is not joined with the 0 after it. The lone digit is told,
        // not the space.
        QTest::newRow("lone digit then pair") << "1 02" << QByteArray() << 1 << "\"1\"";
        QTest::newRow("single digit") << "A" << QByteArray() << 1 << "\"A\"";
        QTest::newRow("non-hex letter") << "01 0G" << QByteArray() << 5 << "\"G\"";
        QTest::newRow("non-hex first") << "zz" << QByteArray() << 1 << "\"z\"";
        QTest::newRow("comma") << "01,02" << QByteArray() << 3 << "\",\"";
        // A prefix must have its digits right after it; without them the x is the fault, not the 0
        // before it.
        QTest::newRow("prefix alone") << "01 0x" << QByteArray() << 5 << "\"x\"";
        QTest::newRow("prefix before space") << "0x 01" << QByteArray() << 2 << "\"x\"";
        QTest::newRow("prefix, lone digit") << "0x1" << QByteArray() << 3 << "\"1\"";
        QTest::newRow("double prefix") << "0x0x01" << QByteArray() << 4 << "\"x\"";
        QTest::newRow("x without zero") << "x01" << QByteArray() << 1 << "\"x\"";
        QTest::newRow("h suffix") << "0Ah" << QByteArray() << 3 << "\"h\"";
        // Only the plain space and the tab part the pairs. Other blanks are refused and named by
        // code point, since they could not be seen between quotes.
        QTest::newRow("no-break space") << QString::fromUtf8("01\u00a002") << QByteArray() << 3 << "U+00A0";
        QTest::newRow("line feed") << "01\n02" << QByteArray() << 3 << "U+000A";
        // A digit to Unicode but not to hex text, which takes ASCII digits only.
        QTest::newRow("fullwidth digit") << QString::fromUtf8("0\uff11") << QByteArray() << 2 << "\"\uff11\"";
        // Counted as the user sees characters, not as UTF-16 units.
        QTest::newRow("after an emoji") << QString::fromUtf8("\U0001F600 01 Q") << QByteArray() << 1
                                        << QString::fromUtf8("\"\U0001F600\"");
        QTest::newRow("emoji before") << QString::fromUtf8("01\U0001F600") << QByteArray() << 3
                                      << QString::fromUtf8("\"\U0001F600\"");
    }
    void hexText()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(int, position);
        QFETCH(QString, character);
        const THexText parsed = ParseHexText(text);
        QCOMPARE(parsed.Ok(), position == 0);
        QCOMPARE(parsed.bytes, bytes);
        QCOMPARE(parsed.position, position);
        QCOMPARE(parsed.character, character);
        if (position) {
            const QString message = parsed.Message();
            QVERIFY2(message.contains(QStringLiteral("position %1").arg(position)), qPrintable(message));
            QVERIFY2(message.contains(character), qPrintable(message));
        } else {
            QCOMPARE(parsed.Message(), QString());
        }
    }

    // Every code point: a digit of either case and nothing else; and a
    // byte above 0x7F as a signed char is no digit either.
    void hexValue()
    {
        const QByteArray lower = "0123456789abcdef";
        const QByteArray upper = "0123456789ABCDEF";
        for (char32_t c = 0; c <= 0x10FFFF; ++c) {
            // indexOf gives -1 for no match, so the larger of the two is the digit's value: "B" is
            // -1 and 11, which gives 11. The bound of 0x80 matters because char(c) drops the high
            // bits and would turn U+0130 into "0".
            const int expected = c < 0x80 ? int(std::max(lower.indexOf(char(c)), upper.indexOf(char(c)))) : -1;
            if (HexValue(c) != expected)
                QFAIL(qPrintable(QStringLiteral("U+%1: %2").arg(uint(c), 4, 16, QChar(u'0')).arg(HexValue(c))));
        }
        // Where char is signed, the bytes from 0x80 up arrive as negative numbers; they must give
        // the same answer as the code point of that value.
        for (int byte = 0; byte < 256; ++byte)
            QCOMPARE(HexValue(char(byte)), HexValue(char32_t(byte)));
    }
};

QTEST_GUILESS_MAIN(TstHexText)
#include "tst_hextext.moc"
