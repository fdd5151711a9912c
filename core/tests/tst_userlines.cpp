// The lines of the files the user writes: which reach the parser, with
// which numbers and text, and how the refusals read, in the file's order.
#include "userlines.h"

#include <QTest>

// lines() runs once for each row of lines_data(), and each row names the lines expected at the
// callback and the messages expected in the error list.
class TstUserLines : public QObject {
    Q_OBJECT
private slots:
    void lines_data()
    {
        QTest::addColumn<QByteArray>("content");
        // Number and text are joined into one string, so a right line under a wrong number fails
        // the comparison too.
        QTest::addColumn<QStringList>("taken");  // "number:text"
        QTest::addColumn<QStringList>("errors");
        QTest::newRow("nothing") << QByteArray() << QStringList() << QStringList();
        QTest::newRow("a last line without a line feed")
            << QByteArray("a\nb") << QStringList{"1:a", "2:b"} << QStringList();
        // Only the CR right before the line feed goes: "b\rc\r\n" arrives as "b\rc".
        QTest::newRow("CR LF, and a CR inside a line kept")
            << QByteArray("a\r\nb\rc\r\n") << QStringList{"1:a", "2:b\rc"} << QStringList();
        // Four lines are skipped before the fifth, which is taken because its '#' is not the first
        // character; the sixth is blank once its CR is gone.
        QTest::newRow("blank lines and comments skipped, numbers kept")
            << QByteArray("\n  \t\n# one\n   # two\nx # not a comment\n\r\n") << QStringList{"5:x # not a comment"}
            << QStringList();
        QTest::newRow("the text as written, spaces and all")
            << QByteArray("  F1: a = b  ") << QStringList{"1:  F1: a = b  "} << QStringList();
        QTest::newRow("UTF-8 text") << QByteArray("caf\xc3\xa9") << QStringList{QStringLiteral("1:caf\u00e9")}
                                    << QStringList();
        QTest::newRow("refusals in the file's order, not UTF-8 among them")
            << QByteArray("bad\nok\n\xe9t\xe9\nbad\n# \xff\n") << QStringList{"1:bad", "2:ok", "4:bad"}
            << QStringList{"Line 1: refused", "Line 3: it is not UTF-8 text.", "Line 4: refused",
                           "Line 5: it is not UTF-8 text."};
    }
    void lines()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, taken);
        QFETCH(QStringList, errors);
        QStringList seen;
        QStringList refused;
        // A line is recorded before it is refused, so "bad" appears in both lists.
        ReadUserLines(content, refused, [&](int number, const QString& line, const TRefuseLine& refuse) {
            seen << QStringLiteral("%1:%2").arg(number).arg(line);
            if (line == QLatin1String("bad"))
                refuse(QStringLiteral("refused"));
        });
        QCOMPARE(seen, taken);
        QCOMPARE(refused, errors);
    }
};

QTEST_GUILESS_MAIN(TstUserLines)
#include "tst_userlines.moc"
