// Received bytes in words: what a screen reader is given to speak.
#include "spokenbytes.h"

#include <QTest>

// The tests go from single bytes to whole batches: how bytes are worded, how terminal sequences
// are taken out, how a count is summed up, and which of the two forms a batch gets.
class TstSpokenBytes : public QObject {
    Q_OBJECT

private slots:
    void bytesAreSpokenAsTheViewShowsThem_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QString>("spoken");
        // The line end that closes the text is not spoken, while one between two lines stays as a
        // line feed. A CR without its LF is named like other control bytes.
        QTest::newRow("a line") << QByteArray("ALARM 1\r\n") << false << "ALARM 1";
        QTest::newRow("two lines") << QByteArray("+PONG\r\n+OK\r\n") << false << "+PONG\n+OK";
        QTest::newRow("LF alone") << QByteArray("a\nb") << false << "a\nb";
        QTest::newRow("CR alone") << QByteArray("a\rb") << false << "a CR b";
        QTest::newRow("frame") << QByteArray("\x02QPW\x03") << false << "STX QPW ETX";
        QTest::newRow("escape") << QByteArray("\x1b[0m") << false << "ESC [0m";
        // The length is given because the zero would otherwise end the literal after "a".
        QTest::newRow("zero") << QByteArray("a\0b", 3) << false << "a NUL b";
        QTest::newRow("DEL") << QByteArray("\x7f") << false << "DEL";
        QTest::newRow("C1") << QByteArray("\x85") << false << "0x85";
        QTest::newRow("Latin-1") << QByteArray("\xe9t\xe9") << false << QString::fromLatin1("\xe9t\xe9");
        QTest::newRow("tab") << QByteArray("a\tb") << false << "a TAB b";
        // A run of spaces is spoken as one, and a space at the end is dropped.
        QTest::newRow("spaces") << QByteArray("a   b ") << false << "a b";
        // In hex nothing is left out or named: CR, LF and the zero each get their two digits.
        QTest::newRow("hex") << QByteArray("AB\r\n\0", 5) << true << "41 42 0D 0A 00";
        QTest::newRow("empty") << QByteArray() << false << "";
    }
    void bytesAreSpokenAsTheViewShowsThem()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(bool, hex);
        QFETCH(QString, spoken);
        QCOMPARE(SpokenBytes(bytes, hex), spoken);
    }

    void terminalBytesAreSpokenWithoutTheirSequences_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QByteArray>("text");
        QTest::newRow("colours") << QByteArray("\x1b[1;31mRED ALERT\x1b[0m all \x1b[42mclear\x1b[0m\r\n")
                                 << QByteArray("RED ALERT all clear\r\n");
        QTest::newRow("private mode") << QByteArray("\x1b[?2004h$ ") << QByteArray("$ ");
        // A title runs until BEL or until ESC and a backslash, and the text after either end must
        // survive.
        QTest::newRow("title by BEL") << QByteArray("\x1b]0;host\a# ") << QByteArray("# ");
        QTest::newRow("title by ST") << QByteArray("\x1b]2;host\x1b\\# ") << QByteArray("# ");
        QTest::newRow("charset") << QByteArray("\x1b(Bok") << QByteArray("ok");
        QTest::newRow("keypad") << QByteArray("\x1b=ok") << QByteArray("ok");
        // A sequence broken off by the end of the bytes is dropped as far as it goes, so its
        // parameters are not spoken as text.
        QTest::newRow("cut off") << QByteArray("ok\x1b[1;3") << QByteArray("ok");
        QTest::newRow("ESC last") << QByteArray("ok\x1b") << QByteArray("ok");
        QTest::newRow("plain") << QByteArray("a\tb\r\n") << QByteArray("a\tb\r\n");
    }
    void terminalBytesAreSpokenWithoutTheirSequences()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QByteArray, text);
        QCOMPARE(WithoutControlSequences(bytes), text);
    }

    void floodsAreSummarised_data()
    {
        QTest::addColumn<qint64>("bytes");
        QTest::addColumn<qint64>("lines");
        QTest::addColumn<QString>("spoken");
        QTest::newRow("64 KiB of lines") << qint64(64 << 10) << qint64(1024) << "received 64 KiB, 1,024 lines";
        QTest::newRow("one byte") << qint64(1) << qint64(0) << "received 1 byte";
        QTest::newRow("bytes") << qint64(517) << qint64(1) << "received 517 bytes, 1 line";
        // Units are steps of 1024: 1536 / 1024 gives 1.5.
        QTest::newRow("a fraction") << qint64(1536) << qint64(3) << "received 1.5 KiB, 3 lines";
        QTest::newRow("MiB") << (qint64(64) << 20) << qint64(838861) << "received 64 MiB, 838,861 lines";
        // The cast comes before the shift, since 5 << 30 does not fit a 32-bit int. A count of
        // zero lines is left out of the sentence.
        QTest::newRow("GiB") << (qint64(5) << 30) << qint64(0) << "received 5 GiB";
    }
    void floodsAreSummarised()
    {
        QFETCH(qint64, bytes);
        QFETCH(qint64, lines);
        QFETCH(QString, spoken);
        QCOMPARE(SpokenSummary(bytes, lines), spoken);
    }

    void aBatchIsReadOutOnlyWhenItFits()
    {
        // Nineteen digits and CR LF make 21 bytes, so ten lines are 210. Spoken, they are ten
        // times 19 characters and nine line feeds, 199 in all, which fits.
        const QByteArray line("0123456789012345678\r\n");
        QByteArray fits;
        for (int i = 0; i < 10; ++i)
            fits += line;
        QCOMPARE(fits.size(), 210);
        QVERIFY(SpokenBytes(fits, false).size() <= kMostSpoken);
        QCOMPARE(SpokenBatch({fits, fits.size(), 10}, false), SpokenBytes(fits, false));
        // In hex, each byte takes three characters: the same bytes are too many.
        QCOMPARE(SpokenBatch({fits, fits.size(), 10}, true), QStringLiteral("received 210 bytes, 10 lines"));
        // An eleventh line brings the spoken text to 219 characters, and the batch is summed up
        // instead.
        const QByteArray more = fits + line;
        QCOMPARE(SpokenBatch({more, more.size(), 11}, false), QStringLiteral("received 231 bytes, 11 lines"));
        // Only the head of a long batch is kept: never read out.
        QCOMPARE(SpokenBatch({QByteArray("ok"), 5000, 2}, false), QStringLiteral("received 4.9 KiB, 2 lines"));
        // Nothing but spaces is still news.
        QCOMPARE(SpokenBatch({QByteArray("  "), 2, 0}, false), QStringLiteral("received 2 bytes"));
    }
};

// Unlike the guiless macro, this one creates the application object that suits the Qt modules the
// test is built with.
QTEST_MAIN(TstSpokenBytes)
#include "tst_spokenbytes.moc"
