/*
 * Checks number parsing, the memory budget, exception names and the full-stop rule. Qt Test calls
 * each _data function first, then runs the test of the same name once per row, and QFETCH picks
 * the values up by column name. memoryBudget alone changes the process: it lowers the
 * address-space limit, takes its readings and puts the limit back before judging them.
 */
#include "sysutils.h"

#include "procstatus.h"

#include <QTest>
#include <sys/resource.h>
#include <unistd.h>

class TstSysUtils : public QObject {
    Q_OBJECT
private slots:
    void strToInt_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("valid");
        QTest::addColumn<int>("value");
        QTest::newRow("plain") << "20200" << true << 20200;
        QTest::newRow("zero") << "0" << true << 0;
        QTest::newRow("plus sign") << "+80" << true << 80;
        QTest::newRow("minus sign") << "-1" << true << -1;
        QTest::newRow("int max") << "2147483647" << true << 2147483647;
        QTest::newRow("int min") << "-2147483648" << true << int(-2147483648LL);
        // From here on the value is a filler: the test does not compare it for an invalid row.
        QTest::newRow("empty") << "" << false << 0;
        QTest::newRow("sign only") << "-" << false << 0;
        QTest::newRow("leading space") << " 80" << false << 0;
        QTest::newRow("trailing space") << "80 " << false << 0;
        QTest::newRow("hex") << "0x50" << false << 0;
        QTest::newRow("letters") << "abc" << false << 0;
        // Refused inside the digit loop at the tenth digit, when the value reaches 9999999999.
        QTest::newRow("overflow") << "99999999999" << false << 0;
        // Passes the check in the loop, which leaves room for int min, and is refused once the
        // sign is known.
        QTest::newRow("just past max") << "2147483648" << false << 0;
        // Unicode counts these as decimal digits, but StrToInt takes just '0' to '9'.
        QTest::newRow("arabic-indic digits") << QString::fromUtf8("\u0668\u0660") << false << 0;
    }
    void strToInt()
    {
        QFETCH(QString, text);
        QFETCH(bool, valid);
        QFETCH(int, value);
        if (valid) {
            QCOMPARE(StrToInt(text), value);
            return;
        }
        try {
            StrToInt(text);
            QFAIL("no EConvertError");
        } catch (const Exception& e) {
            QVERIFY(e.ClassNameIs("EConvertError"));
            QVERIFY2(e.Message().contains(QStringLiteral("'%1'").arg(text)), qPrintable(e.Message()));
        }
    }

    // The budget follows the lower of memory and the address-space limit.
    void memoryBudget()
    {
        const qint64 physical = qint64(::sysconf(_SC_PHYS_PAGES)) * ::sysconf(_SC_PAGESIZE);
        const qint64 free = MemoryBudget(0.5);
        QVERIFY(free > 0);
        // Strictly below half, because the memory the program already holds is taken off.
        QVERIFY(free < physical / 2);
#ifdef __SANITIZE_ADDRESS__
        QSKIP("AddressSanitizer ends the program where an allocation fails");
#endif
        rlimit original{};
        QCOMPARE(::getrlimit(RLIMIT_AS, &original), 0);
        const qint64 used = AddressSpaceBytes();
        QVERIFY(used > 0);
        rlimit limited = original;
        // Only the soft limit is changed. The hard limit stays as it was, so the original can be
        // set again without privileges.
        limited.rlim_cur = rlim_t(2 * used + (qint64(512) << 20));
        QCOMPARE(::setrlimit(RLIMIT_AS, &limited), 0);
        const qint64 underLimit = MemoryBudget(0.5);
        // Half of this limit less what is mapped is below zero, which MemoryBudget raises to 0.
        limited.rlim_cur = rlim_t(used);
        QCOMPARE(::setrlimit(RLIMIT_AS, &limited), 0);
        const qint64 noRoom = MemoryBudget(0.5);
        // Put back before the figures are checked: a failing check returns from the test at once
        // and would leave the tight limit in force for the tests that follow.
        QCOMPARE(::setrlimit(RLIMIT_AS, &original), 0);
        // Half the limit less what is mapped: about 256 MiB, give or take
        // what reading the figures mapped.
        QVERIFY2(underLimit > (qint64(240) << 20) && underLimit <= (qint64(256) << 20),
                 qPrintable(QString::number(underLimit)));
        QCOMPARE(noRoom, 0);
    }

    void classNames()
    {
        QVERIFY(EAbort().ClassNameIs("EAbort"));
        // Names must match exactly, so the name of a base class does not count.
        QVERIFY(!EAbort().ClassNameIs("Exception"));
        QVERIFY(ESocketError("x").ClassNameIs("ESocketError"));
        QVERIFY(Exception("x").ClassNameIs("Exception"));
    }

    void fullStop_data()
    {
        QTest::addColumn<QString>("message");
        QTest::addColumn<QString>("shown");
        QTest::newRow("letter") << "Failed"
                                << "Failed.";
        QTest::newRow("digit") << "Code 7"
                               << "Code 7.";
        QTest::newRow("full stop") << "Done."
                                   << "Done.";
        QTest::newRow("exclamation") << "Stop!"
                                     << "Stop!";
        QTest::newRow("empty") << ""
                               << "";
    }
    void fullStop()
    {
        QFETCH(QString, message);
        QFETCH(QString, shown);
        QCOMPARE(WithFullStop(message), shown);
    }
};

// Runs under a QCoreApplication, so the tests need no display.
QTEST_GUILESS_MAIN(TstSysUtils)
#include "tst_sysutils.moc"
