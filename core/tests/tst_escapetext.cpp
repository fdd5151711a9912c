// Text with C-style escapes as typed into the send box: the bytes, and
// where the first escape that is none is told.
#include "escapetext.h"

#include <QTest>

// Two tables drive most of the checks: one for the parsed result and where a fault is placed, one
// for the reason a refused checksum's message gives. The other tests build texts too long for a
// row: one at the limit of what checksums may cover, one with an escape for each byte value.
class TstEscapeText : public QObject {
    Q_OBJECT

private slots:
    void escapeText_data()
    {
        // An accepted row has its bytes, position 0 and nothing shown. A refused row has no bytes
        // at all, not even those before the fault, and a position counted from 1.
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("position");  // 0: accepted
        // The faulty piece as the message quotes it, its quotation marks included: for an unknown
        // escape that is a quote, the backslash, the letter and a quote.
        QTest::addColumn<QString>("shown");
        QTest::newRow("frame") << "\\x02QPW\\x03" << QByteArray("\x02QPW\x03") << 0 << "";
        // The size of 6 is given because the zero byte in the middle would otherwise end the
        // literal after three bytes.
        QTest::newRow("every escape") << "\\r\\n\\t\\0\\e\\\\" << QByteArray("\r\n\t\0\x1b\\", 6) << 0 << "";
        QTest::newRow("hex digits in either case") << "\\xfF\\xA0\\x00" << QByteArray("\xff\xa0\x00", 3) << 0 << "";
        // \x takes exactly two digits: \x41 is "A", and the 4 after it is sent as typed.
        QTest::newRow("a digit after two is a character") << "\\x414" << QByteArray("A4") << 0 << "";
        QTest::newRow("plain text") << "AT+CSQ" << QByteArray("AT+CSQ") << 0 << "";
        // A character up to U+00FF becomes the one byte of its number, so U+00E9 is E9 and not the
        // two bytes of UTF-8.
        QTest::newRow("latin-1 as itself")
            << QString::fromUtf8("\u00e9\\x20\u00ff") << QByteArray("\xe9 \xff") << 0 << "";
        // The typed text is \\x41. The pair becomes one backslash and is used up, so x41 is no
        // longer an escape.
        QTest::newRow("backslash pair before x") << "\\\\x41" << QByteArray("\\x41") << 0 << "";
        QTest::newRow("empty") << "" << QByteArray() << 0 << "";
        // The position is that of the backslash, the third character, not of the letter after it.
        QTest::newRow("unknown escape") << "AB\\q" << QByteArray() << 3 << "\"\\q\"";
        // \0 is the zero byte; digits after it are characters, not octal.
        QTest::newRow("no octal") << "\\012"
                                  << QByteArray(
                                         "\0"
                                         "12",
                                         3)
                                  << 0 << "";
        QTest::newRow("upper-case X") << "\\X41" << QByteArray() << 1 << "\"\\X\"";
        QTest::newRow("\\a is not offered") << "x\\a" << QByteArray() << 2 << "\"\\a\"";
        QTest::newRow("one hex digit") << "\\x4" << QByteArray() << 1 << "\"\\x4\"";
        QTest::newRow("one hex digit, more text") << "\\x4g" << QByteArray() << 1 << "\"\\x4g\"";
        // What is shown stops at the first character that is no hex digit: \xZZ gives "\xZ", while
        // \x4g above gets past the 4 and gives "\x4g".
        QTest::newRow("no hex digit") << "ab\\xZZ" << QByteArray() << 3 << "\"\\xZ\"";
        QTest::newRow("\\x at the end") << "\\x" << QByteArray() << 1 << "\"\\x\"";
        QTest::newRow("backslash at the end") << "abc\\" << QByteArray() << 4 << "\"\\\"";
        // A no-break space between quotes could not be told from a plain one, so its code point is
        // named instead.
        QTest::newRow("invisible after backslash")
            << QString::fromUtf8("\\\u00a0") << QByteArray() << 1 << "\\ followed by U+00A0";
        // U+20AC is above U+00FF and has no byte of its own, so the character itself is the fault
        // and no backslash is involved.
        QTest::newRow("no single byte") << QString::fromUtf8("ok\u20ac") << QByteArray() << 3 << "\"\u20ac\"";
        // Counted as the user sees characters, not as UTF-16 units.
        QTest::newRow("after an emoji") << QString::fromUtf8("\U0001F600") << QByteArray() << 1
                                        << QString::fromUtf8("\"\U0001F600\"");

        // Checksums of the bytes before them; the check string's values are
        // the CRC catalogue's.
        QTest::newRow("modbus rtu request")
            << "\\x01\\x03\\x00\\x00\\x00\\x02\\{crc16-modbus}" << QByteArray::fromHex("010300000002C40B") << 0 << "";
        // The value is 0x0BC4. Without an option crc16-modbus appends the low byte first, C4 0B;
        // ":be" turns that round to 0B C4.
        QTest::newRow("modbus, high byte first") << "\\x01\\x03\\x00\\x00\\x00\\x02\\{crc16-modbus:be}"
                                                 << QByteArray::fromHex("0103000000020BC4") << 0 << "";
        QTest::newRow("crc16-ccitt") << "123456789\\{crc16-ccitt}" << QByteArray("123456789\x89\x21") << 0 << "";
        QTest::newRow("crc16-ccitt, high byte first")
            << "123456789\\{crc16-ccitt:be}" << QByteArray("123456789\x21\x89") << 0 << "";
        // The default order belongs to the checksum: crc16-xmodem puts the high byte first, 31 C3,
        // where crc16-ccitt and crc32 put the low byte first. An option overrides it either way.
        QTest::newRow("crc16-xmodem") << "123456789\\{crc16-xmodem}" << QByteArray("123456789\x31\xc3") << 0 << "";
        QTest::newRow("crc16-xmodem, low byte first")
            << "123456789\\{crc16-xmodem:le}" << QByteArray("123456789\xc3\x31") << 0 << "";
        QTest::newRow("crc32") << "123456789\\{crc32}" << QByteArray("123456789\x26\x39\xf4\xcb") << 0 << "";
        // The digits are the bytes 0x31 to 0x39. The high halves, nine times 3, leave 3, and the
        // low halves 1 to 9 leave 1, which makes 0x31.
        QTest::newRow("xor") << "123456789\\{xor}" << QByteArray("123456789\x31") << 0 << "";
        // 0x31 to 0x39 add up to 477, or 0x1DD, of which the low byte DD is kept. A skip of 0 is
        // allowed and changes nothing.
        QTest::newRow("sum8") << "123456789\\{sum8:0}" << QByteArray("123456789\xdd") << 0 << "";
        // The skipped 0x55 is still sent; it is only left out of the sum. The expected literal is
        // in two parts because a C++ \x escape reads on through every hex digit that follows, here
        // the 1 of "123456789".
        QTest::newRow("skipping a byte") << "\\x55123456789\\{crc16-modbus:1}"
                                         << QByteArray(
                                                "\x55"
                                                "123456789\x37\x4b")
                                         << 0 << "";
        // The skip is read as decimal, leading zero and all, and comes before the byte order.
        QTest::newRow("skipping, then high byte first") << "\\xff\\xfe123456789\\{crc32:02:be}"
                                                        << QByteArray(
                                                               "\xff\xfe"
                                                               "123456789\xcb\xf4\x39\x26")
                                                        << 0 << "";
        // A CRC over the bytes and their own CRC comes out as zero.
        QTest::newRow("over a checksum before it")
            << "123456789\\{crc16-modbus}\\{crc16-modbus}" << QByteArray("123456789\x37\x4b\x00\x00", 13) << 0 << "";
        // 0x41 xor 0x42 is 0x03. CR and LF come after the checksum, so they are not covered.
        QTest::newRow("text after it") << "AB\\{xor}\\r\\n" << QByteArray("AB\x03\r\n") << 0 << "";
        // The skip of 1 passes over the colon. The hex digits are read as the bytes 01 03 00 00 00
        // 02, which add up to 06; the negative of that in one byte is FA, appended as two hex
        // digits and not as a raw byte.
        QTest::newRow("modbus ascii") << ":010300000002\\{lrc:1}\\r\\n" << QByteArray(":010300000002FA\r\n") << 0 << "";
        QTest::newRow("backslash pair before a brace") << "\\\\{crc32}" << QByteArray("\\{crc32}") << 0 << "";

        QTest::newRow("unknown checksum") << "AB\\{crc16}" << QByteArray() << 3 << "\"\\{crc16}\"";
        QTest::newRow("names in lower case") << "1\\{CRC32}" << QByteArray() << 2 << "\"\\{CRC32}\"";
        QTest::newRow("no name") << "1\\{}" << QByteArray() << 2 << "\"\\{}\"";
        // The dots stand where the space was: showing stops at the first character that no
        // checksum could hold.
        QTest::newRow("a space, shown where it is") << "1\\{crc32 }" << QByteArray() << 2 << "\"\\{crc32...\"";
        // The backslash, the brace and 38 letters are 40 characters; the dots replace the rest, so
        // a long text cannot swell the message.
        QTest::newRow("a long name, cut short")
            << "1\\{" + QString(60, u'a') + "}" << QByteArray() << 2 << "\"\\{" + QString(38, u'a') + "...\"";
        QTest::newRow("no closing brace") << "12\\{crc32" << QByteArray() << 3 << "\"\\{crc32\"";
        QTest::newRow("not an option") << "1\\{crc32:x}" << QByteArray() << 2 << "\"\\{crc32:x}\"";
        QTest::newRow("empty option") << "1\\{crc32:}" << QByteArray() << 2 << "\"\\{crc32:}\"";
        // The options have a fixed order. Two bytes stand before this checksum, so a skip of 1
        // would be fine by itself and only the order can be the fault.
        QTest::newRow("order before skip") << "12\\{crc32:le:1}" << QByteArray() << 3 << "\"\\{crc32:le:1}\"";
        QTest::newRow("two orders") << "1\\{crc32:be:le}" << QByteArray() << 2 << "\"\\{crc32:be:le}\"";
        // Only plain digits make a skip, so a sign is refused even where the number would do.
        QTest::newRow("a signed skip") << "12\\{crc32:+1}" << QByteArray() << 3 << "\"\\{crc32:+1}\"";
        QTest::newRow("upper-case order") << "12\\{crc32:BE}" << QByteArray() << 3 << "\"\\{crc32:BE}\"";
        QTest::newRow("three options") << "12\\{crc32:1:be:x}" << QByteArray() << 3 << "\"\\{crc32:1:be:x}\"";
        // A single byte has nothing to turn round, so an order is refused rather than ignored. The
        // same goes for the two hex digits of lrc below.
        QTest::newRow("no order on a byte") << "1\\{xor:be}" << QByteArray() << 2 << "\"\\{xor:be}\"";
        QTest::newRow("no order on hex digits") << "01\\{lrc:le}" << QByteArray() << 3 << "\"\\{lrc:le}\"";
        QTest::newRow("nothing before it") << "\\{crc16-modbus}" << QByteArray() << 1 << "\"\\{crc16-modbus}\"";
        // Skipping both bytes leaves none to cover, which counts as a fault just like having no
        // text before the checksum.
        QTest::newRow("skipping all") << "ab\\{sum8:2}" << QByteArray() << 3 << "\"\\{sum8:2}\"";
        // The number is larger than 64 bits hold. It must be refused as a skip past the text, not
        // wrap round to a small one that would be accepted.
        QTest::newRow("skipping beyond any text")
            << "ab\\{sum8:99999999999999999999999}" << QByteArray() << 3 << "\"\\{sum8:99999999999999999999999}\"";
        QTest::newRow("lrc over a colon") << ":01\\{lrc}" << QByteArray() << 4 << "\"\\{lrc}\"";
        // lrc reads its bytes as pairs of hex digits, so three digits leave one without a partner.
        QTest::newRow("lrc over odd digits") << "010\\{lrc}" << QByteArray() << 4 << "\"\\{lrc}\"";
        // Positions count what was typed, not the bytes it makes: "1" is 1, \{xor} takes 2 to 7,
        // so the next backslash is at 8.
        QTest::newRow("a fault after a checksum") << "1\\{xor}\\q" << QByteArray() << 8 << "\"\\q\"";
        // The first fault from the left is the one told; the checksum behind it is not blamed for
        // having no bytes to cover.
        QTest::newRow("after an escape that is none") << "\\q\\{xor}" << QByteArray() << 1 << "\"\\q\"";
    }
    void escapeText()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(int, position);
        QFETCH(QString, shown);
        const TEscapeText parsed = ParseEscapeText(text);
        // Ok() and a position of 0 must agree, since callers may look at either one.
        QCOMPARE(parsed.Ok(), position == 0);
        QCOMPARE(parsed.bytes, bytes);
        QCOMPARE(parsed.position, position);
        QCOMPARE(parsed.shown, shown);
        const QString message = parsed.Message();
        if (position) {
            QVERIFY2(message.contains(QStringLiteral("position %1").arg(position)), qPrintable(message));
            QVERIFY2(message.startsWith(QStringLiteral("Not sent:")), qPrintable(message));
            // For a lone backslash at the end the message need not quote the piece, so that one
            // fault is left out here.
            if (parsed.fault != TEscapeText::Fault::BackslashAtEnd)
                QVERIFY2(message.contains(shown), qPrintable(message));
        } else {
            QCOMPARE(message, QString());
        }
    }

    // What a refused checksum's message says beyond where it is.
    void aRefusedChecksumSaysWhy_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("why");
        QTest::newRow("unknown") << "1\\{crc}"
                                 << "is not one of crc16-modbus crc16-ccitt crc16-xmodem crc32 lrc xor sum8.";
        // Each row gives only the part of the message that explains the fault; the position and
        // the quoted piece are covered by the table before.
        QTest::newRow("unclosed") << "1\\{crc32"
                                  << "has no closing }";
        QTest::newRow("option") << "1\\{crc32:x}"
                                << "as in \\{crc16-modbus:1:be}";
        QTest::newRow("a byte has no order") << "1\\{sum8:le}"
                                             << "has no byte order: sum8 appends 1 byte.";
        QTest::newRow("hex digits have no order") << "01\\{lrc:be}"
                                                  << "has no byte order: lrc appends 2 hex digits.";
        QTest::newRow("nothing before") << "\\{xor}"
                                        << "covers no bytes: the text has none before it.";
        QTest::newRow("all skipped") << "a\\{xor:5}"
                                     << "the text has only 1 byte before it, and it skips them all.";
        // Bytes are counted among those covered, after the skip. Skipping "x" leaves ":01", whose
        // byte 1 is the colon. The skip the message offers is counted from the start of the text
        // again: 1 already skipped and 1 more make 2.
        QTest::newRow("colon") << "x:01\\{lrc:1}"
                               << "byte 1 of them, \":\", is not one (\\{lrc:2} starts after it).";
        // Here the stray character stands between digits, so no skip is expected in the message,
        // only its place among the four bytes.
        QTest::newRow("later digit") << "01x1\\{lrc}"
                                     << "byte 3 of them, \"x\", is not one.";
        QTest::newRow("odd") << "012\\{lrc}"
                             << "and their count is odd.";
    }
    void aRefusedChecksumSaysWhy()
    {
        QFETCH(QString, text);
        QFETCH(QString, why);
        const QString message = ParseEscapeText(text).Message();
        QVERIFY2(message.contains(why), qPrintable(message));
    }

    // Each checksum covers all before it, so the text's checksums together
    // cover at most so much: the one that would go past it is refused.
    void theChecksumsCoverABoundedSum()
    {
        // 4 of them cover a few bytes less than the most, a fifth far more.
        const qsizetype size = TEscapeText::kMostCovered / 4 - 8;
        // With M for kMostCovered, a multiple of 4, the size is M/4 - 8. Each xor adds one byte
        // for the next to cover, so four cover 4 * size + 6, which is M - 26. A fifth would add
        // size + 4 more and go far past M.
        const QString start(size, u'x');
        const QString four = QStringLiteral("\\{xor}").repeated(4);
        const TEscapeText parsed = ParseEscapeText(start + four);
        QVERIFY2(parsed.Ok(), qPrintable(parsed.Message()));
        QCOMPARE(parsed.bytes.size(), size + 4);
        const TEscapeText refused = ParseEscapeText(start + four + QStringLiteral("\\{xor}"));
        QCOMPARE(refused.fault, TEscapeText::Fault::TooMuchToCheck);
        // The fifth checksum is blamed: before its backslash stand size letters and four pieces of
        // 6 characters each.
        QCOMPARE(refused.position, size + 4 * 6 + 1);
        QVERIFY2(refused.Message().contains(QStringLiteral("cover more than 64 MiB in all")),
                 qPrintable(refused.Message()));
    }

    void everyByteValueHasAnEscape()
    {
        QString text;
        QByteArray bytes;
        for (int i = 0; i < 256; ++i) {
            // Two digits padded with a zero, so 10 becomes \x0a. The escapes follow each other
            // without a gap, which works only because each takes exactly two digits.
            text += QStringLiteral("\\x%1").arg(i, 2, 16, QChar(u'0'));
            bytes.append(char(i));
        }
        QCOMPARE(ParseEscapeText(text).bytes, bytes);
    }
};

QTEST_GUILESS_MAIN(TstEscapeText)
#include "tst_escapetext.moc"
