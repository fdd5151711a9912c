// Text with C-style escapes as typed into the send box: the bytes, and
// where the first escape that is none is told.
#include "escapetext.h"

#include <QTest>

// Each row gives the typed text and either its bytes with position 0, or no bytes with the
// position and the excerpt that the fault shows.
class TstEscapeText : public QObject {
    Q_OBJECT

private slots:
    void escapeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("position");  // 0: accepted
        QTest::addColumn<QString>("shown");
        QTest::newRow("frame") << "\\x02QPW\\x03" << QByteArray("\x02QPW\x03") << 0 << "";
        // The length is given because the zero byte would otherwise end the literal after three
        // bytes.
        QTest::newRow("every escape") << "\\r\\n\\t\\0\\e\\\\" << QByteArray("\r\n\t\0\x1b\\", 6) << 0 << "";
        QTest::newRow("hex digits in either case") << "\\xfF\\xA0\\x00" << QByteArray("\xff\xa0\x00", 3) << 0 << "";
        // \x takes exactly two digits: 41 gives A, and the 4 after it is sent as a character.
        QTest::newRow("a digit after two is a character") << "\\x414" << QByteArray("A4") << 0 << "";
        QTest::newRow("plain text") << "AT+CSQ" << QByteArray("AT+CSQ") << 0 << "";
        QTest::newRow("latin-1 as itself")
            << QString::fromUtf8("\u00e9\\x20\u00ff") << QByteArray("\xe9 \xff") << 0 << "";
        // The pair of backslashes is used up first and gives one backslash, so x41 after it is
        // plain text.
        QTest::newRow("backslash pair before x") << "\\\\x41" << QByteArray("\\x41") << 0 << "";
        QTest::newRow("empty") << "" << QByteArray() << 0 << "";
        // Positions count from 1 and point at the backslash: A is 1, B is 2, the escape is 3. The
        // bytes stay empty although AB was good, so a faulty text yields no partial result.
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
        // The excerpt ends with the first character that is no hex digit, so the second Z is left
        // out.
        QTest::newRow("no hex digit") << "ab\\xZZ" << QByteArray() << 3 << "\"\\xZ\"";
        QTest::newRow("\\x at the end") << "\\x" << QByteArray() << 1 << "\"\\x\"";
        QTest::newRow("backslash at the end") << "abc\\" << QByteArray() << 4 << "\"\\\"";
        // A no-break space could not be seen between quotes, so it is told by its code point.
        QTest::newRow("invisible after backslash")
            << QString::fromUtf8("\\\u00a0") << QByteArray() << 1 << "\\ followed by U+00A0";
        // A character up to U+00FF becomes the byte of the same value; U+20AC is above that and
        // has none.
        QTest::newRow("no single byte") << QString::fromUtf8("ok\u20ac") << QByteArray() << 3 << "\"\u20ac\"";
        // Counted as the user sees characters, not as UTF-16 units.
        QTest::newRow("after an emoji") << QString::fromUtf8("\U0001F600") << QByteArray() << 1
                                        << QString::fromUtf8("\"\U0001F600\"");
    }
    void escapeText()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(int, position);
        QFETCH(QString, shown);
        const TEscapeText parsed = ParseEscapeText(text);
        QCOMPARE(parsed.Ok(), position == 0);
        QCOMPARE(parsed.bytes, bytes);
        QCOMPARE(parsed.position, position);
        QCOMPARE(parsed.shown, shown);
        const QString message = parsed.Message();
        if (position) {
            QVERIFY2(message.contains(QStringLiteral("position %1").arg(position)), qPrintable(message));
            QVERIFY2(message.startsWith(QStringLiteral("Not sent:")), qPrintable(message));
            // The message for a trailing backslash need not quote the excerpt, so that fault is
            // left out of this check.
            if (parsed.fault != TEscapeText::Fault::BackslashAtEnd)
                QVERIFY2(message.contains(shown), qPrintable(message));
        } else {
            QCOMPARE(message, QString());
        }
    }

    void everyByteValueHasAnEscape()
    {
        QString text;
        QByteArray bytes;
        for (int i = 0; i < 256; ++i) {
            // The number is padded to two digits, as the parser demands: 10 becomes \x0a.
            text += QStringLiteral("\\x%1").arg(i, 2, 16, QChar(u'0'));
            bytes.append(char(i));
        }
        QCOMPARE(ParseEscapeText(text).bytes, bytes);
    }
};

QTEST_GUILESS_MAIN(TstEscapeText)
#include "tst_escapetext.moc"
