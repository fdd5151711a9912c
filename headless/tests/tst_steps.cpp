// The steps of a run without the window, as options and as a script's
// lines: what each becomes, each fault with the line or option at fault,
// and what the expectations find in what arrived.
#include "arguments.h"
#include "expectation.h"
#include "hexdump.h"
#include "script.h"

#include <QTemporaryDir>
#include <QTest>

// Checks the way from written steps to a parsed list, and from one step to a match in the bytes
// that arrived. Script text goes through AddScript and whole command lines through
// ParseRunOptions; both give a step list that Kinds flattens to a line of text, so that a row can
// state the expected result as a string. The search tests instead build a single step by hand and
// feed chunks to a TArrived buffer that a TExpectation searches. The last tests pin down the
// printed forms of bytes. The tests share no state, so they can run in any order or alone.
Q_DECLARE_METATYPE(TStepKind)

namespace {

// Options go before the address and port, so an option that lacks its value takes the address as
// that value; a row below relies on this.
QStringList Run(const QStringList& options)
{
    return QStringList{QStringLiteral("testsocket"), QStringLiteral("--no-window")} + options +
           QStringList{QStringLiteral("127.0.0.1"), QStringLiteral("6379")};
}

// One word for each step, joined by spaces. The switch has no default, so a kind without a case
// here would leave no word in the result.
QString Kinds(const TSteps& steps)
{
    QStringList kinds;
    for (const TStep& step : steps.steps)
        switch (step.kind) {
        case TStepKind::Send:
            kinds << QStringLiteral("send:") + QString::fromLatin1(step.bytes.toHex());
            break;
        // The path is left out because it differs from run to run; scriptFile compares it
        // separately.
        case TStepKind::SendFile:
            kinds << QStringLiteral("file");
            break;
        case TStepKind::Expect:
            // The second arg fills the marker left by the first. That is sound because hex digits
            // can never bring in a percent sign of their own.
            kinds << QStringLiteral("expect:%1/%2").arg(QString::fromLatin1(step.bytes.toHex())).arg(step.milliseconds);
            break;
        case TStepKind::ExpectRegex:
            kinds << QStringLiteral("regex:%1").arg(QString::fromLatin1(step.bytes));
            break;
        case TStepKind::Wait:
            kinds << QStringLiteral("wait:%1").arg(step.milliseconds);
            break;
        // The index of the step to go back to, then x, the passes, and the interval after the @.
        // So repeat:0x1000@0 is a thousand passes from step 0, not a hexadecimal number.
        case TStepKind::Repeat:
            kinds << QStringLiteral("repeat:%1x%2@%3").arg(step.first).arg(step.passes).arg(step.milliseconds);
            break;
        }
    return kinds.join(u' ');
}

}  // namespace

// Qt Test runs a private slot once for each row added by the slot of the same name with _data at
// its end. A QFETCH variable must have the name and type of its column, or the row fails when it
// runs.
class TstSteps : public QObject {
    Q_OBJECT

private slots:
    void script_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("fault");  // its start, empty for none
        // Comment and blank lines give no step, and blanks around a line and a carriage return at
        // its end are dropped: the padded expect yields just 2b504f4e47. The doubled backslashes
        // reach the script as escapes, which send turns into 0d0a, while send-line adds 0d0a by
        // itself.
        QTest::newRow("every step") << QByteArray(
                                           "# ping\nsend PING\\r\\n\n  expect +PONG  \r\nsend-hex 01 03\n"
                                           "send-line GET a\nexpect-hex 0d0a\nexpect-regex ^\\$[0-9]+\nwait 100\n")
                                    << QStringLiteral(
                                           "send:50494e470d0a expect:2b504f4e47/5000 send:0103 send:47455420610d0a "
                                           "expect:0d0a/5000 regex:^\\$[0-9]+ wait:100")
                                    << QString();
        // The first expect keeps the 5000 ms default, and 0.25 seconds becomes 250 for the second.
        // A repeat goes back to the step after the previous repeat, or to the first step: with the
        // first repeat at index 3, the second starts at index 4 and covers only send y.
        QTest::newRow("settings hold for the steps after them")
            << QByteArray("expect a\ntimeout 0.25\nexpect b\ninterval 50\nsend x\nrepeat 3\nsend y\nrepeat 2\n")
            << QStringLiteral("expect:61/5000 expect:62/250 send:78 repeat:0x3@50 send:79 repeat:4x2@50") << QString();
        QTest::newRow("a command by its name") << QByteArray("Read holding\nexpect-hex 01 03\n")
                                               << QStringLiteral("send:010300000002c40b expect:0103/5000") << QString();
        QTest::newRow("an unknown word") << QByteArray("send a\n\nsned b\n") << QString()
                                         << QStringLiteral("s.txt line 3: \"sned\" is neither a step");
        QTest::newRow("a bad escape") << QByteArray("send \\q\n") << QString()
                                      << QStringLiteral("s.txt line 1: the escape \"\\q\" at position 1");
        // Positions count from 1 within the value: in 0d0 the digit without a partner is the
        // third.
        QTest::newRow("odd hex") << QByteArray("#\nexpect-hex 0d0\n") << QString()
                                 << QStringLiteral("s.txt line 2: the hex digit \"0\" at position 3");
        QTest::newRow("a bad regex") << QByteArray("expect-regex (a\n") << QString()
                                     << QStringLiteral("s.txt line 1: the regular expression is not valid: ");
        // x* also matches zero bytes, so such an expectation would be met before the device had
        // sent anything.
        QTest::newRow("a regex met by nothing") << QByteArray("expect-regex x*\n") << QString()
                                                << QStringLiteral("s.txt line 1: the regular expression matches no");
        QTest::newRow("expecting nothing")
            << QByteArray("expect\n") << QString() << QStringLiteral("s.txt line 1: an expectation of no bytes");
        QTest::newRow("a wait that is no number")
            << QByteArray("wait 1s\n") << QString() << QStringLiteral("s.txt line 1: give the milliseconds");
        QTest::newRow("a time-out of nothing")
            << QByteArray("timeout 0\n") << QString() << QStringLiteral("s.txt line 1: give the seconds");
        // The first repeat closes off the steps before it, which leaves the second with nothing to
        // repeat.
        QTest::newRow("a repeat of nothing") << QByteArray("send a\nrepeat 2\nrepeat 2\n") << QString()
                                             << QStringLiteral("s.txt line 3: there is no step before it");
        QTest::newRow("a missing file") << QByteArray("send-file absent.bin\n") << QString()
                                        << QStringLiteral("s.txt line 1: the file ");
        QTest::newRow("not UTF-8") << QByteArray("send \xe9\n") << QString()
                                   << QStringLiteral("s.txt line 1: it is not UTF-8 text.");
    }
    void script()
    {
        QFETCH(QByteArray, script);
        QFETCH(QString, steps);
        QFETCH(QString, fault);
        const QList<TCommand> commands{{QStringLiteral("Read holding"), QByteArray::fromHex("010300000002C40B"), 0}};
        TSteps added;
        const QString found = AddScript(added, script, QStringLiteral("s.txt"), {QString(), &commands});
        // Every string starts with the empty one, so the first test alone would let any fault
        // through in a row that expects none; comparing the two isEmpty results closes that gap.
        QVERIFY2(found.startsWith(fault) && found.isEmpty() == fault.isEmpty(), qPrintable(found));
        // A script at fault adds nothing, so that none of it runs.
        QCOMPARE(Kinds(added), steps);
    }

    void options_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("steps");
        QTest::addColumn<QString>("fault");
        // The time-out of 2 seconds holds for the expect after it, as 2000 ms. With no interval
        // given, the repeat carries 0.
        QTest::newRow("in the order given")
            << QStringList{"--send-line", "PING", "--timeout", "2", "--expect", "+PONG\\r\\n", "--repeat", "1000"}
            << QStringLiteral("send:50494e470d0a expect:2b504f4e470d0a/2000 repeat:0x1000@0") << QString();
        QTest::newRow("a bad step names itself") << QStringList{"--send", "a", "--expect-hex", "zz"} << QString()
                                                 << QStringLiteral("--expect-hex zz: \"z\" at position 1");
        QTest::newRow("an unknown option")
            << QStringList{"--sendd", "a"} << QString() << QStringLiteral("Unknown option '--sendd'.");
        QTest::newRow("a step without its value")
            << QStringList{"--expect"} << QString() << QStringLiteral("Give the device's ADDRESS and PORT.");
        QTest::newRow("a missing script") << QStringList{"--script", "/nonexistent/p.txt"} << QString()
                                          << QStringLiteral("The script /nonexistent/p.txt cannot be read: ");
        // The connect time-out is a setting of the run, so it adds no step and only the send is
        // listed.
        QTest::newRow("a connect time-out")
            << QStringList{"--connect-timeout", "7", "--send", "a"} << QStringLiteral("send:61") << QString();
        // C's strtol would take a leading space or a plus sign; here both are refused, and the
        // fault quotes the value with its space.
        QTest::newRow("a connect time-out after a space")
            << QStringList{"--connect-timeout", " 7"} << QString() << QStringLiteral("Invalid connect time-out ' 7'");
        QTest::newRow("a connect time-out signed")
            << QStringList{"--connect-timeout", "+7"} << QString() << QStringLiteral("Invalid connect time-out '+7'");
        QTest::newRow("a key without its certificate")
            << QStringList{"--tls-key", "k.pem"} << QString() << QStringLiteral("--tls-cert and --tls-key go together");
    }
    void options()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, steps);
        QFETCH(QString, fault);
        const TRunOptions parsed = ParseRunOptions(Run(options));
        // An empty fault is the start of any text, so in rows without one it is the request
        // compared next that tells success from error.
        QVERIFY2(parsed.text.startsWith(fault), qPrintable(parsed.text));
        QCOMPARE(parsed.request, fault.isEmpty() ? TRunOptions::TRequest::Run : TRunOptions::TRequest::Error);
        if (fault.isEmpty()) {
            QCOMPARE(Kinds(parsed.steps), steps);
            QCOMPARE(parsed.address, QStringLiteral("127.0.0.1"));
            QCOMPARE(parsed.port, 6379);
        }
    }

    // The device's port is read as the window's numbers are, digits only;
    // port 0 only for listening, where the system picks one.
    void port_data()
    {
        // A taken value of -1 marks a port that must be refused; 0 cannot serve for that, as it is
        // a valid result when listening.
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("port");
        QTest::addColumn<int>("taken");
        QTest::newRow("a port") << QStringList{} << QStringLiteral("502") << 502;
        QTest::newRow("the highest") << QStringList{} << QStringLiteral("65535") << 65535;
        QTest::newRow("over the highest") << QStringList{} << QStringLiteral("65536") << -1;
        QTest::newRow("0 to connect to") << QStringList{} << QStringLiteral("0") << -1;
        QTest::newRow("0 to listen on") << QStringList{"--listen"} << QStringLiteral("0") << 0;
        QTest::newRow("after a space") << QStringList{} << QStringLiteral(" 502") << -1;
        QTest::newRow("before a space") << QStringList{} << QStringLiteral("502 ") << -1;
        QTest::newRow("signed") << QStringList{} << QStringLiteral("+502") << -1;
    }
    void port()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, port);
        QFETCH(int, taken);
        // The line is put together here because Run always ends it with port 6379.
        const TRunOptions parsed =
            ParseRunOptions(QStringList{QStringLiteral("testsocket"), QStringLiteral("--no-window")} + options +
                            QStringList{QStringLiteral("127.0.0.1"), port});
        if (taken < 0) {
            QCOMPARE(parsed.request, TRunOptions::TRequest::Error);
            // The text names the range for connecting, which fits because no refused row uses
            // --listen. The port is quoted as given, spaces and sign included.
            QCOMPARE(parsed.text, QStringLiteral("Invalid port '%1': give a number from 1 to 65535.").arg(port));
            return;
        }
        // Compared before the request, so that a failure prints the fault's text and not just a
        // differing enum value.
        QCOMPARE(parsed.text, QString());
        QCOMPARE(parsed.request, TRunOptions::TRequest::Run);
        QCOMPARE(parsed.port, taken);
    }

    // A script's files are found beside it, and its commands by name from
    // a commands file named anywhere on the line.
    void scriptFile()
    {
        // Removes itself with its files at the end of the test. It is declared before the files,
        // so they are destroyed first.
        QTemporaryDir dir;
        QFile firmware(dir.filePath(QStringLiteral("fw.bin")));
        QVERIFY(firmware.open(QIODevice::WriteOnly));
        // E is written as \x45 because a plain E after \x7f would be read as one more digit of
        // that escape.
        firmware.write("\x7f\x45LF");
        // Writes are buffered, so each file is closed before the parser opens it by name.
        firmware.close();
        QFile script(dir.filePath(QStringLiteral("flash.txt")));
        QVERIFY(script.open(QIODevice::WriteOnly));
        script.write("Hello\nsend-file fw.bin\nexpect OK\n");
        script.close();
        QFile commands(dir.filePath(QStringLiteral("cmds.txt")));
        QVERIFY(commands.open(QIODevice::WriteOnly));
        commands.write("Hello = HI\\r\\n\n");
        commands.close();
        // The script comes before the commands file on purpose: its line Hello must still resolve
        // to the bytes 48 49 0d 0a.
        const TRunOptions parsed =
            ParseRunOptions(Run({"--script", script.fileName(), "--commands", commands.fileName()}));
        QCOMPARE(parsed.text, QString());
        QCOMPARE(Kinds(parsed.steps), QStringLiteral("send:48490d0a file expect:4f4b/5000"));
        // The script names only fw.bin; the step holds the full path in the script's directory,
        // whatever the working directory is.
        QCOMPARE(parsed.steps.steps[1].file, firmware.fileName());
        // A step keeps the script, line number and text it came from, here for a line that is a
        // command's name.
        QCOMPARE(parsed.steps.steps[0].written, script.fileName() + QStringLiteral(" line 1: Hello"));
    }

    void find_data()
    {
        QTest::addColumn<bool>("regex");
        QTest::addColumn<QByteArray>("expected");
        QTest::addColumn<QList<QByteArray>>("chunks");
        QTest::addColumn<qsizetype>("end");  // in all the chunks, -1 for none
        // The end is the offset just past the match: two bytes of xx and five of +PONG give 7.
        QTest::newRow("text in one chunk")
            << false << QByteArray("+PONG") << QList<QByteArray>{"xx+PONG\r\n"} << qsizetype(7);
        QTest::newRow("text split over chunks")
            << false << QByteArray("+PONG") << QList<QByteArray>{"+P", "O", "NG"} << qsizetype(5);
        QTest::newRow("text not there") << false << QByteArray("+PONG") << QList<QByteArray>{"-ERR\r\n"}
                                        << qsizetype(-1);
        // The lengths are given because a QByteArray made from a plain literal stops at the first
        // zero byte.
        QTest::newRow("zero bytes") << false << QByteArray("\0\x03", 2)
                                    << QList<QByteArray>{QByteArray("\x01\0", 2), QByteArray("\x03", 1)}
                                    << qsizetype(3);
        QTest::newRow("regex over chunks")
            << true << QByteArray("\\$[0-9]+\\r\\n") << QList<QByteArray>{"$1", "2\r", "\n"} << qsizetype(5);
        QTest::newRow("regex over every byte value") << true << QByteArray("\\xff[\\x00-\\x02]")
                                                     << QList<QByteArray>{QByteArray("a\xff\x01", 3)} << qsizetype(3);
        // A lone e9 is not valid UTF-8, so the pattern has to be matched byte by byte for the dot
        // to take it.
        QTest::newRow("a dot is any one byte")
            << true << QByteArray("x.y") << QList<QByteArray>{QByteArray("x\xe9y")} << qsizetype(3);
        // The line feed keeps the first chunk from matching. The match is a-b in the second, which
        // ends at 3 + 4 = 7.
        QTest::newRow("a dot stops at a line feed")
            << true << QByteArray("a.b") << QList<QByteArray>{"a\nb", " a-b"} << qsizetype(7);
        // A pattern RE2 runs in linear time: a backtracking matcher takes
        // years over these bytes.
        QTest::newRow("no catastrophic backtracking")
            << true << QByteArray("(a+)+$") << QList<QByteArray>{QByteArray(100000, 'a') + "!"} << qsizetype(-1);
    }
    void find()
    {
        QFETCH(bool, regex);
        QFETCH(QByteArray, expected);
        QFETCH(QList<QByteArray>, chunks);
        QFETCH(qsizetype, end);
        TStep step;
        step.kind = regex ? TStepKind::ExpectRegex : TStepKind::Expect;
        step.bytes = expected;
        const TExpectation expectation(step);
        // The budget of 1048576 bytes is more than any row sends, so nothing is dropped and
        // offsets count from the first chunk.
        TArrived arrived(1 << 20);
        qsizetype found = -1;
        for (const QByteArray& chunk : chunks) {
            arrived.Add(chunk);
            found = expectation.Find(arrived.Bytes(), arrived.Searched());
            // Must follow Find: marked earlier, the new chunk would be passed to the search as
            // already covered. A match may still begin in searched bytes, as when +P, O and NG
            // arrive apart.
            arrived.SetSearched();
            if (found >= 0)
                break;
        }
        QCOMPARE(found, end);
    }

    // A flood while nothing is expected keeps the budget; what is dropped
    // is counted, and a match uses what it covered only.
    void arrivedBudget()
    {
        TArrived arrived(1000);
        // 10000 chunks of 100 bytes make 1000000; the budget keeps 1000 of them, so 999000 are
        // dropped. They are all lower-case letters, so OK can only be found in what is added
        // afterwards.
        for (int i = 0; i < 10000; ++i)
            arrived.Add(QByteArray(100, char('a' + i % 26)));
        QCOMPARE(arrived.Bytes().size(), qsizetype(1000));
        QCOMPARE(arrived.Dropped(), qint64(999000));
        arrived.Add("OK rest");
        TStep step;
        step.kind = TStepKind::Expect;
        step.bytes = "OK";
        const qsizetype end = TExpectation(step).Find(arrived.Bytes());
        // Takes away everything up to the end of the match, the rest of the flood included, and
        // sets the count of dropped bytes back to 0.
        arrived.Use(end);
        QCOMPARE(arrived.Bytes().toByteArray(), QByteArray(" rest"));
        QCOMPARE(arrived.Dropped(), qint64(0));
    }

    void shownBytes()
    {
        // Readable text is quoted with its line end as escapes; bytes with other control values
        // are shown as hex pairs.
        QCOMPARE(ShownBytes("-ERR x\r\n"), QStringLiteral("\"-ERR x\\r\\n\""));
        QCOMPARE(ShownBytes(QByteArray("\x01\x83\x02", 3)), QStringLiteral("01 83 02"));
    }

    // Rows sit at the stream's offsets, so that chunks line up as in the
    // view; each chunk's bytes are in their places.
    void hexdump()
    {
        THexdump dump;
        // Built from local time and scaled from milliseconds to microseconds, so the header reads
        // 03:04:05.678 in whatever time zone the test runs.
        const qint64 time = QDateTime(QDate(2026, 1, 2), QTime(3, 4, 5, 678)).toMSecsSinceEpoch() * 1000;
        // A row has 16 places, and 7 bytes leave 9 empty: three spaces for each, and one more
        // before the text column.
        QCOMPARE(dump.Chunk(time, "+PONG\r\n"),
                 QByteArray("03:04:05.678 received 7 bytes\n00000000  2b 50 4f 4e 47 0d 0a ") +
                     QByteArray(9 * 3 + 1, ' ') + QByteArray("+PONG..         \n"));
        // The stream stands at offset 7, so nine of the ten bytes fill places 7 to 15 of a row
        // that again starts at 00000000, and the tenth opens row 00000010. That makes 17 bytes in
        // all.
        const QByteArray second = dump.Chunk(time, QByteArray(10, 'x'));
        QVERIFY2(second.contains("\n00000000                       78 78 78 78 78 78 78 78 78  ") &&
                     second.contains("\n00000010  78 "),
                 second.constData());
        QCOMPARE(dump.Offset(), qint64(17));
    }
};

// Runs the tests on a QCoreApplication, so no display is needed. The moc file is included below
// because a class with Q_OBJECT is defined in this source and not in a header.
QTEST_GUILESS_MAIN(TstSteps)
#include "tst_steps.moc"
