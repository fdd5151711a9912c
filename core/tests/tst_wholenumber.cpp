// The whole numbers the command line and a script take: digits only, in
// range, and everything else refused rather than read as another number.
#include "wholenumber.h"

#include <QTest>

class TstWholeNumber : public QObject {
    Q_OBJECT
private slots:
    void parse_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("expected");  // -1 for refused
        QTest::newRow("the lowest") << "1" << 1;
        QTest::newRow("the highest") << "300" << 300;
        QTest::newRow("leading zeros") << "0042" << 42;
        QTest::newRow("below") << "0" << -1;
        QTest::newRow("above") << "301" << -1;
        QTest::newRow("empty") << "" << -1;
        QTest::newRow("a sign") << "+5" << -1;
        QTest::newRow("negative") << "-5" << -1;
        QTest::newRow("a leading space") << " 5" << -1;
        QTest::newRow("a trailing space") << "5 " << -1;
        QTest::newRow("a unit") << "5s" << -1;
        QTest::newRow("a fraction") << "5.0" << -1;
        QTest::newRow("hexadecimal") << "0x10" << -1;
        QTest::newRow("past int") << "99999999999" << -1;
        QTest::newRow("digits of another script") << QStringLiteral("\u0663") << -1;
    }
    void parse()
    {
        QFETCH(QString, text);
        QFETCH(int, expected);
        const std::optional<int> value = ParseWhole(text, 1, 300);
        QCOMPARE(value.value_or(-1), expected);
    }
};

QTEST_GUILESS_MAIN(TstWholeNumber)
#include "tst_wholenumber.moc"
