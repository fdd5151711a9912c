/*
 * Tests the program's command line at two levels: the parser's result is compared inside this
 * process, and the built binary is run as a child whose exit status and output are checked. Qt
 * Test runs a slot once for each row that the slot of the same name ending in `_data` has added.
 * The tests of the window feed a parsed command line to a fresh Form1, compare the form's controls
 * and socket with it, and end with CloseForm, so that the next test starts from the defaults.
 * initTestCase has to come first, as it starts the application and makes the FIFO whose path one
 * of the rows takes.
 */
#include "checksum.h"
#include "commandline.h"
#include "dialogs.h"
#include "messagelog.h"
#include "responder.h"
#include "filebytes.h"
#include "notafile.h"
#include "pausedrows.h"
#include "pcapngreader.h"
#include "stalledlistener.h"
#include "windowfixture.h"

#include <QFileInfo>
#include <QProcess>
#include <QRegularExpression>
#include <QTcpServer>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>

using namespace window;
using TRequest = TCommandLine::TRequest;

// Test columns hold their values as QVariant, which needs the types declared here, at global scope
// and before the first addColumn or QFETCH that uses them.
Q_DECLARE_METATYPE(TRequest)
Q_DECLARE_METATYPE(std::optional<QString>)

namespace {

// What one run of the binary left behind, with both output streams decoded as UTF-8.
struct TRun {
    // The exit code, or -1 when the program crashed, could not be started or had to be killed. No
    // test expects -1, so each of these fails the comparison of the status.
    int status;
    QString out;
    QString err;
};

// The program as a user starts it, with `environment` changed (a null value
// removes the variable).
TRun RunProgram(const QStringList& arguments, const QHash<QString, QString>& environment = {})
{
    QProcess process;
    // Starts from this process's own environment, so that the child keeps what it needs to run and
    // differs just in the names passed in.
    QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
    for (auto it = environment.begin(); it != environment.end(); ++it) {
        // Null and empty differ here: a default-made QString removes the variable, while an empty
        // but non-null one would set it to nothing. The `{}` entries of kNoDisplay are of the
        // first kind.
        if (it.value().isNull())
            env.remove(it.key());
        else
            env.insert(it.key(), it.value());
    }
    // Has to come before start(), which hands the environment to the child; a later change would
    // not reach it.
    process.setProcessEnvironment(env);
    process.start(QStringLiteral(TESTSOCKET_BINARY), arguments);
    // Also false when the binary could not be started at all, so a wrong path ends up as "did not
    // finish" as well.
    if (!process.waitForFinished(20000)) {
        // The second wait collects the killed child before `process` goes out of scope; QProcess
        // would otherwise be destroyed with its program still running.
        process.kill();
        process.waitForFinished();
        return {-1, {}, QStringLiteral("did not finish")};
    }
    // exitCode() has a meaning just after a normal exit, so a crash is turned into -1 instead of
    // being read as a status.
    return {process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1,
            QString::fromUtf8(process.readAllStandardOutput()), QString::fromUtf8(process.readAllStandardError())};
}

// Taken from the build, so the expected version texts follow a new version without an edit here.
const QString kVersion = QStringLiteral(TESTSOCKET_VERSION);

// No display at all: a program that started the window system here would abort.
const QHash<QString, QString> kNoDisplay{{"QT_QPA_PLATFORM", "xcb"}, {"DISPLAY", {}}, {"WAYLAND_DISPLAY", {}}};

}  // namespace

class TstCommandLine : public QObject {
    Q_OBJECT
    QTemporaryDir fifoDir;
    // Kept for the whole test case because a row of unusableCommandLinesExitWithStatusTwo uses its
    // path. Declared after fifoDir, so it would also be destroyed before the directory that holds
    // it.
    std::unique_ptr<TStuckFifo> fifo;

private slots:
    void initTestCase()
    {
        StartApplication();
        // A failure here makes Qt Test skip the test functions, so none runs without a place for
        // the FIFO.
        QVERIFY(fifoDir.isValid());
        fifo = std::make_unique<TStuckFifo>(fifoDir.filePath(QStringLiteral("ca.fifo")));
    }
    // Lets go of the FIFO while its directory still exists; fifoDir removes the directory later,
    // when the test object is destroyed.
    void cleanupTestCase() { fifo.reset(); }

    // The optionals tell an argument that was not given from one that was. Help, version and error
    // rows expect both to be unset even where addresses stood on the command line.
    void parsing_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<TRequest>("request");
        QTest::addColumn<std::optional<QString>>("address");
        QTest::addColumn<std::optional<QString>>("port");
        QTest::addColumn<QString>("text");
        const std::optional<QString> none;
        const auto given = [](const char* text) { return std::optional<QString>(QString::fromLatin1(text)); };
        QTest::newRow("nothing") << QStringList{} << TRequest::OpenWindow << none << none << "";
        QTest::newRow("address") << QStringList{"192.168.7.20"} << TRequest::OpenWindow << given("192.168.7.20") << none
                                 << "";
        QTest::newRow("address and port")
            << QStringList{"10.1.2.3", "502"} << TRequest::OpenWindow << given("10.1.2.3") << given("502") << "";
        // Left for the Connect click to report, as if typed.
        QTest::newRow("malformed port") << QStringList{"10.1.2.3", "80x"} << TRequest::OpenWindow << given("10.1.2.3")
                                        << given("80x") << "";
        QTest::newRow("empty address") << QStringList{""} << TRequest::OpenWindow << given("") << none << "";
        // After `--` a leading dash no longer marks an option, so "-1" becomes the address and
        // "-2" the port.
        QTest::newRow("after --") << QStringList{"--", "-1", "-2"} << TRequest::OpenWindow << given("-1") << given("-2")
                                  << "";
        QTest::newRow("--help") << QStringList{"--help"} << TRequest::Help << none << none << "[ADDRESS [PORT]]";
        // Help wins over a surplus argument: "1", "2", "3" alone is the error of the row "third
        // argument", but with -h added the request is Help.
        QTest::newRow("-h among others") << QStringList{"1", "2", "3", "-h"} << TRequest::Help << none << none
                                         << "--version";
        QTest::newRow("--version") << QStringList{"--version"} << TRequest::Version << none << none
                                   << "testsocket " + kVersion + "\n";
        QTest::newRow("-v") << QStringList{"-v"} << TRequest::Version << none << none
                            << "testsocket " + kVersion + "\n";
        QTest::newRow("third argument") << QStringList{"1", "2", "3"} << TRequest::Error << none << none
                                        << "Unexpected argument: 3";
        QTest::newRow("unknown option") << QStringList{"--port=5"} << TRequest::Error << none << none << "port";
    }
    void parsing()
    {
        QFETCH(QStringList, arguments);
        QFETCH(TRequest, request);
        QFETCH(std::optional<QString>, address);
        QFETCH(std::optional<QString>, port);
        QFETCH(QString, text);
        // The program's name goes in front as in argv; the rows show that the parser does not
        // count it as the address.
        const TCommandLine commandLine = ParseCommandLine(QStringList{"testsocket"} + arguments);
        QCOMPARE(commandLine.request, request);
        QCOMPARE(commandLine.address, address);
        QCOMPARE(commandLine.port, port);
        // The version text is the whole output and has to match to the last character. The other
        // texts are longer than what a row names, so they need just to contain it.
        if (request == TRequest::Version)
            QCOMPARE(commandLine.text, text);
        else
            QVERIFY2(commandLine.text.contains(text), qPrintable(commandLine.text));
    }

    // `files` lists the CA file, the certificate and the key, in that order. Rows with an error
    // expect no TLS options at all, not a half-filled set.
    void tlsOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("tls");
        QTest::addColumn<QStringList>("files");
        QTest::addColumn<QStringList>("fingerprints");
        QTest::addColumn<QString>("error");
        // 64 hex digits for the 32 bytes of a SHA-256, in mixed case on purpose: both cases have
        // to be accepted.
        const QString sha = QStringLiteral("0123456789abcdef0123456789ABCDEF0123456789abcdef0123456789abcdef");
        const QString colons = QStringLiteral(
            "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF:"
            "01:23:45:67:89:AB:CD:EF:01:23:45:67:89:AB:CD:EF");
        QTest::newRow("none") << QStringList{"10.0.0.1"} << false << QStringList{"", "", ""} << QStringList{} << "";
        QTest::newRow("--tls") << QStringList{"--tls", "10.0.0.1", "8883"} << true << QStringList{"", "", ""}
                               << QStringList{} << "";
        QTest::newRow("--tls-ca implies TLS")
            << QStringList{"--tls-ca", "ca.pem"} << true << QStringList{"ca.pem", "", ""} << QStringList{} << "";
        QTest::newRow("client certificate") << QStringList{"--tls-cert", "c.pem", "--tls-key", "c.key"} << true
                                            << QStringList{"", "c.pem", "c.key"} << QStringList{} << "";
        // The option may be repeated. The fingerprints are kept in the order given and as typed,
        // with colons and letter case unchanged.
        QTest::newRow("fingerprints") << QStringList{"--tls-fingerprint", sha, "--tls-fingerprint", colons} << true
                                      << QStringList{"", "", ""} << QStringList{sha, colons} << "";
        QTest::newRow("certificate without key")
            << QStringList{"--tls-cert", "c.pem"} << false << QStringList{"", "", ""} << QStringList{}
            << "--tls-cert and --tls-key go together";
        QTest::newRow("key without certificate")
            << QStringList{"--tls-key", "c.key"} << false << QStringList{"", "", ""} << QStringList{}
            << "--tls-cert and --tls-key go together";
        // Two digits fewer leave 62, which is 31 whole bytes: still valid hex, so the length alone
        // has to refuse it.
        QTest::newRow("short fingerprint")
            << QStringList{"--tls-fingerprint", sha.chopped(2)} << false << QStringList{"", "", ""} << QStringList{}
            << "--tls-fingerprint takes a SHA-256 fingerprint";
        // One digit is swapped for "g", so the length is still 64 and the refusal has to come from
        // the character.
        QTest::newRow("not hex") << QStringList{"--tls-fingerprint", sha.chopped(1) + "g"} << false
                                 << QStringList{"", "", ""} << QStringList{}
                                 << "--tls-fingerprint takes a SHA-256 fingerprint";
    }
    void tlsOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, tls);
        QFETCH(QStringList, files);
        QFETCH(QStringList, fingerprints);
        QFETCH(QString, error);
        const TCommandLine commandLine = ParseCommandLine(QStringList{"testsocket"} + arguments);
        QCOMPARE(commandLine.request, error.isEmpty() ? TRequest::OpenWindow : TRequest::Error);
        // Compares just the start of the message, so a row need not repeat the advice that may
        // follow it.
        QCOMPARE(commandLine.text.left(error.size()), error);
        QCOMPARE(commandLine.tls.has_value(), tls);
        // The optional is empty from here on for these rows, and the lines below dereference it.
        if (!tls)
            return;
        // The extra parentheses keep the preprocessor from taking the commas inside the braces as
        // further macro arguments.
        QCOMPARE((QStringList{commandLine.tls->caFile, commandLine.tls->certFile, commandLine.tls->keyFile}), files);
        QCOMPARE(commandLine.tls->fingerprints, fingerprints);
    }

    // `hops` is the multicast TTL. Rows that expect no UDP options give 0 for the size and the
    // hops just as fillers, since the test returns before comparing them.
    void udpOptions_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("udp");
        QTest::addColumn<int>("size");
        QTest::addColumn<QString>("interface");
        QTest::addColumn<int>("hops");
        QTest::addColumn<QString>("error");
        QTest::newRow("none") << QStringList{"10.0.0.1"} << false << 0 << "" << 0 << "";
        QTest::newRow("--udp") << QStringList{"--udp", "10.0.0.1", "161"} << true << 1472 << "" << 1 << "";
        // Any of the three UDP options switches UDP on without --udp, and those not given keep
        // their defaults, 1472 bytes and 1 hop. 65507 is the largest size: 65535 bytes of an IPv4
        // packet less 20 for its header and 8 for UDP's.
        QTest::newRow("size implies UDP") << QStringList{"--udp-size", "65507"} << true << 65507 << "" << 1 << "";
        QTest::newRow("smallest size") << QStringList{"--udp-size", "1"} << true << 1 << "" << 1 << "";
        // A TTL of 0 is a valid value, so the parser cannot use 0 to mean that none was given.
        QTest::newRow("group options") << QStringList{"--multicast-if", "eth1", "--multicast-ttl", "0"} << true << 1472
                                       << "eth1" << 0 << "";
        QTest::newRow("size over a datagram")
            << QStringList{"--udp-size", "65508"} << false << 0 << "" << 0 << "Invalid datagram size '65508'";
        QTest::newRow("size 0") << QStringList{"--udp-size", "0"} << false << 0 << "" << 0
                                << "Invalid datagram size '0'";
        // QString::toInt would read "+100" as 100, so the parser has to refuse the sign on its own
        // account.
        QTest::newRow("size with a sign")
            << QStringList{"--udp-size", "+100"} << false << 0 << "" << 0 << "Invalid datagram size '+100'";
        QTest::newRow("TTL over 255") << QStringList{"--multicast-ttl", "256"} << false << 0 << "" << 0
                                      << "Invalid multicast TTL '256'";
        QTest::newRow("with TLS") << QStringList{"--udp", "--tls"} << false << 0 << "" << 0
                                  << "UDP and TLS cannot go together";
        // Neither --udp nor --tls is present here; the conflict has to be found between the
        // choices that the other options imply.
        QTest::newRow("with a CA file") << QStringList{"--udp-size", "100", "--tls-ca", "ca.pem"} << false << 0 << ""
                                        << 0 << "UDP and TLS cannot go together";
    }
    void udpOptions()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, udp);
        QFETCH(int, size);
        QFETCH(QString, interface);
        QFETCH(int, hops);
        QFETCH(QString, error);
        const TCommandLine commandLine = ParseCommandLine(QStringList{"testsocket"} + arguments);
        QCOMPARE(commandLine.request, error.isEmpty() ? TRequest::OpenWindow : TRequest::Error);
        QCOMPARE(commandLine.text.left(error.size()), error);
        QCOMPARE(commandLine.udp.has_value(), udp);
        // UDP and TLS options are never both set in an accepted command line, so code that uses
        // the result need not decide between them.
        QVERIFY(!udp || !commandLine.tls);
        if (!udp)
            return;
        QCOMPARE(commandLine.udp->fileDatagram, size);
        QCOMPARE(commandLine.udp->multicast.interface, interface);
        QCOMPARE(commandLine.udp->multicast.hops, hops);
    }

    // The menu item and the socket hold the choice separately, so both are checked. The second
    // window shows that without --tls they are both off again.
    void tlsOptionsTickUseTls()
    {
        Application->CreateForm(Form1);
        UseTlsOptions(*Form1, ParseCommandLine({"testsocket", "--tls"}), {});
        QVERIFY(Form1->Action_useTls->isChecked());
        QVERIFY(Form1->CS->Tls());
        // CreateForm puts the new window into the same global Form1, so the first one has to be
        // closed before it.
        CloseForm();
        Application->CreateForm(Form1);
        UseTlsOptions(*Form1, ParseCommandLine({"testsocket"}), {});
        QVERIFY(!Form1->Action_useTls->isChecked());
        QVERIFY(!Form1->CS->Tls());
        CloseForm();
    }

    // The outputs are regular expressions. `(.|\n)*` is used to cross lines, since a dot alone
    // does not match a line break, and `\S*` allows a path before the program's name.
    void helpAndVersionNeedNoDisplay_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("output");
        const QString usage = QStringLiteral(
            "^Usage: \\S*testsocket \\[options\\] \\[ADDRESS \\[PORT\\]\\]\n(.|\n)*"
            "-h, --help (.|\n)*-v, --version (.|\n)*ADDRESS (.|\n)*PORT ");
        // Anchored at both ends, so other text around the version line fails. The escape keeps the
        // dots of a version from matching any character.
        const QString version = QStringLiteral("^testsocket %1\n$").arg(QRegularExpression::escape(kVersion));
        QTest::newRow("--help") << QStringList{"--help"} << usage;
        QTest::newRow("-h with an address") << QStringList{"127.0.0.1", "-h"} << usage;
        QTest::newRow("--version") << QStringList{"--version"} << version;
        // Qt's own options come first and name a platform that cannot start here, so the version
        // has to be printed before any platform is loaded.
        QTest::newRow("-v after Qt's options") << QStringList{"-platform", "xcb", "-v"} << version;
    }
    void helpAndVersionNeedNoDisplay()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, output);
        const TRun run = RunProgram(arguments, kNoDisplay);
        QCOMPARE(run.status, 0);
        QVERIFY2(QRegularExpression(output).match(run.out).hasMatch(), qPrintable(run.out));
        // Nothing may go to the error stream, not even a warning about the absent display.
        QCOMPARE(run.err, QString());
    }

    // Qt wraps each description to the terminal's 79 columns itself; a line
    // break of our own in the middle would leave a short line mid-sentence.
    // So each line of a description ends only where its next word would not
    // have fitted on it.
    void helpWrapsDescriptionsOnlyWhereALineIsFull()
    {
        constexpr qsizetype kColumns = 79;
        const TRun run = RunProgram({QStringLiteral("--help")}, kNoDisplay);
        QCOMPARE(run.status, 0);
        // Takes what follows the "Options:" heading, so that lines[0] is the first option. split()
        // returns at least one element, which makes the index valid even if the heading is absent.
        const QStringList lines = run.out.section(QStringLiteral("\nOptions:\n"), 1).split(u'\n');
        // The column where descriptions begin is measured on the first option, not fixed, so it
        // moves along when a longer option name widens the left column.
        const qsizetype column = lines[0].indexOf(QStringLiteral("Show this help"));
        QVERIFY2(column > 0, qPrintable(run.out));
        int continued = 0;
        for (qsizetype i = 1; i < lines.size(); ++i) {
            const QString& line = lines[i];
            // A continuation line is blank up to the description column and has text after it.
            // Lines that name an option, short lines and empty ones are passed over.
            if (line.size() <= column || !line.left(column).trimmed().isEmpty())
                continue;
            const QString next = line.mid(column).section(u' ', 0, 0);
            // The 1 is the space before the word. After a line of 70 characters, a word of 8 would
            // have ended at 79 and fitted, so the test fails; one of 9 would have ended at 80 and
            // rightly starts a new line.
            QVERIFY2(lines[i - 1].size() + 1 + next.size() > kColumns,
                     qPrintable(QStringLiteral("\"%1\" could have gone on the line before:\n%2\n%3")
                                    .arg(next, lines[i - 1], line)));
            ++continued;
        }
        // Long descriptions do wrap, so the check above had lines to judge.
        QVERIFY(continued >= 10);
    }

    // The checksums the escapes take, each with what it appends and its
    // rule, as the parser's table has them.
    void helpListsTheChecksums()
    {
        // Parsed in this process, so the text can be compared with the same Checksums() table that
        // this test is linked with.
        const QString help = ParseCommandLine({"testsocket", "--help"}).text;
        QVERIFY2(help.contains("\\{NAME[:SKIP][:ORDER]}"), qPrintable(help));
        for (const TChecksum& checksum : Checksums()) {
            // Each checksum needs a line of its own with name, appended bytes and rule. ` +`
            // accepts whatever padding lines the columns up, and the escapes make brackets, plus
            // signs and the like in the table count as plain text.
            const QRegularExpression row(QStringLiteral("\n  %1 +%2 +%3\n")
                                             .arg(QRegularExpression::escape(QString::fromLatin1(checksum.name)),
                                                  QRegularExpression::escape(ChecksumAppends(checksum)),
                                                  QRegularExpression::escape(QString::fromLatin1(checksum.rule))));
            QVERIFY2(row.match(help).hasMatch(), qPrintable(help));
        }
        // Counts in the whole help text, so a further checksum of this prefix, or a mention of one
        // in a description, needs a new number here.
        QCOMPARE(help.count(QStringLiteral("crc16-")), 3);
    }

    // Each row gives a part of the message, not all of it; the program's name in front shows that
    // the error comes from the command line's own report.
    void unusableCommandLinesExitWithStatusTwo_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<QString>("error");
        // Qt's own options are taken out first, so only the third address counts.
        QTest::newRow("three arguments") << QStringList{"-platform", "offscreen", "127.0.0.1", "1", "2"}
                                         << "testsocket: Unexpected argument: 2\n";
        QTest::newRow("unknown option") << QStringList{"--colour"} << "testsocket: Unknown option 'colour'.\n";
        QTest::newRow("connect time-out of 0")
            << QStringList{"--connect-timeout", "0"} << "testsocket: Invalid connect time-out '0'";
        QTest::newRow("connect time-out without a value")
            << QStringList{"--connect-timeout"} << "testsocket: Missing value after '--connect-timeout'.\n";
        QTest::newRow("CA file missing") << QStringList{"--tls-ca", "/nonexistent/ca.pem"}
                                         << "testsocket: The CA file /nonexistent/ca.pem cannot be opened: ";
        // Files that are not files: refused at once, not waited on or read
        // without end.
        QTest::newRow("CA file a FIFO") << QStringList{"--tls-ca", fifo->Path()}
                                        << "testsocket: The CA file " + fifo->Path() +
                                               " cannot be opened: it is not an ordinary file";
        QTest::newRow("CA file /dev/zero")
            << QStringList{"--tls-ca", "/dev/zero"}
            << "testsocket: The CA file /dev/zero cannot be opened: it is not an ordinary file";
        QTest::newRow("key alone") << QStringList{"--tls-key", "k.pem"}
                                   << "testsocket: --tls-cert and --tls-key go together";
        QTest::newRow("framing unknown") << QStringList{"--frame", "lines"}
                                         << "testsocket: The framing \"lines\" cannot be used: \"lines\" is none of";
        QTest::newRow("framing's field size") << QStringList{"--frame", "length:0:3"}
                                              << "testsocket: The framing \"length:0:3\" cannot be used: the field's";
        QTest::newRow("pause of 0") << QStringList{"--break-at-pause", "0"}
                                    << "testsocket: Invalid --break-at-pause '0': give a whole number";
        // One more than the 3600000 milliseconds that viewOptionsFromTheStart still accepts.
        QTest::newRow("pause over an hour")
            << QStringList{"--break-at-pause", "3600001"} << "testsocket: Invalid --break-at-pause '3600001'";
        QTest::newRow("pause not whole") << QStringList{"--break-at-pause", "1.5"}
                                         << "testsocket: Invalid --break-at-pause '1.5'";
        QTest::newRow("rules rate of 0") << QStringList{"--rules-rate", "0"} << "testsocket: Invalid --rules-rate '0'";
        QTest::newRow("no terminal rows") << QStringList{"--terminal-rows", "0"}
                                          << "testsocket: Invalid --terminal-rows '0': give a whole number of rows";
        // Together with the row of 0, just outside the range of 1 to 500 whose ends
        // terminalRowsFromTheStart checks.
        QTest::newRow("too many terminal rows")
            << QStringList{"--terminal-rows", "501"} << "testsocket: Invalid --terminal-rows '501'";
        QTest::newRow("terminal rows not a number")
            << QStringList{"--terminal-rows", "24x"} << "testsocket: Invalid --terminal-rows '24x'";
    }
    void unusableCommandLinesExitWithStatusTwo()
    {
        QFETCH(QStringList, arguments);
        QFETCH(QString, error);
        // The offscreen platform keeps the absence of a display from being the reason for a
        // failure.
        const TRun run = RunProgram(arguments, {{"QT_QPA_PLATFORM", "offscreen"}});
        // A program that waited on the FIFO, or read /dev/zero without end, would be killed by
        // RunProgram after 20 seconds and show up here as -1.
        QCOMPARE(run.status, 2);
        QCOMPARE(run.out, QString());
        QVERIFY2(run.err.contains(error), qPrintable(run.err));
        QVERIFY(run.err.contains("--help"));
    }

    // `seconds` carries three cases: 0 for an option not given, -1 for a value to be refused, and
    // otherwise the time-out expected.
    void connectTimeout_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("seconds");
        QTest::newRow("not given") << QStringList{} << 0;
        QTest::newRow("five") << QStringList{"--connect-timeout", "5"} << 5;
        // The option stands between the address and the port and must not disturb either.
        QTest::newRow("with an address") << QStringList{"10.0.0.1", "--connect-timeout=3600", "502"} << 3600;
        QTest::newRow("zero") << QStringList{"--connect-timeout", "0"} << -1;
        QTest::newRow("over an hour") << QStringList{"--connect-timeout", "3601"} << -1;
        QTest::newRow("fraction") << QStringList{"--connect-timeout", "1.5"} << -1;
        QTest::newRow("unit") << QStringList{"--connect-timeout", "5s"} << -1;
        QTest::newRow("sign") << QStringList{"--connect-timeout", "+5"} << -1;
        QTest::newRow("empty") << QStringList{"--connect-timeout", ""} << -1;
    }
    void connectTimeout()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, seconds);
        const TCommandLine commandLine = ParseCommandLine(QStringList{"testsocket"} + arguments);
        if (seconds < 0) {
            QCOMPARE(commandLine.request, TRequest::Error);
            // Quotes arguments[1], so a row that is to be refused has to give option and value as
            // two elements; written as `--connect-timeout=0` it would be indexed past its end.
            QVERIFY2(commandLine.text.startsWith(QStringLiteral("Invalid connect time-out '%1'").arg(arguments[1])),
                     qPrintable(commandLine.text));
            return;
        }
        QCOMPARE(commandLine.request, TRequest::OpenWindow);
        // An option not given stays unset in the parsed result, so the default is not the parser's
        // to choose.
        QCOMPARE(commandLine.connectTimeout, seconds ? std::optional<int>(seconds) : std::nullopt);
        Application->CreateForm(Form1);
        ApplyCommandLine(*Form1, commandLine);
        // Without the option the socket keeps its own time-out of 20 seconds.
        QCOMPARE(Form1->CS->ConnectTimeout(), seconds ? seconds : 20);
        CloseForm();
    }

    // The connect failure keeps its fixed text and gives the system's
    // reason below it: a device that never answers is given up after the
    // time-out from the command line, not after the system's two minutes.
    void connectFailureSaysWhy_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::addColumn<QString>("reason");
        // 110 and 111 are the values of ETIMEDOUT and ECONNREFUSED on Linux's common platforms, so
        // the texts hold there.
        QTest::newRow("never answered") << false << QStringLiteral("Connection timed out (110), after 1 s");
        QTest::newRow("refused") << true << QStringLiteral("Connection refused (111)");
    }
    void connectFailureSaysWhy()
    {
        QFETCH(bool, answers);
        QFETCH(QString, reason);
        StalledListener stalled;
        QString port = QString::number(stalled.port);
        // For the refused row: listening on port 0 makes the system pick a free port, and `closed`
        // stops listening at the end of this block. The number is then one where nobody answers
        // and the connection is refused.
        if (answers) {
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            port = QString::number(closed.serverPort());
        }
        Application->CreateForm(Form1);
        ApplyCommandLine(*Form1, ParseCommandLine({"testsocket", "--connect-timeout", "1", "127.0.0.1", port}));
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        // Has to exist before the click, so that it is there to answer the message box when the
        // failure brings it up.
        DialogCloser closer(QMessageBox::Ok, 60000);
        Click(Form1->Button_connect);
        // 30 seconds leave ample room for the time-out of 1 second, but are less than the system's
        // two minutes, so a time-out that never reached the socket fails here.
        QVERIFY(WaitFor([&] { return !closer.boxes.isEmpty(); }, 30000));
        QCOMPARE(closer.boxes[0].text,
                 QStringLiteral("A connection request that was already accepted could not be completed."));
        QCOMPARE(closer.boxes[0].title, kTitle);
        QCOMPARE(closer.boxes[0].detail, reason);
        // Waited for, as the status may change just after the box has closed. The socket then has
        // to have given up its descriptor, which a handle of -1 shows.
        QVERIFY(WaitFor([] { return Status() == QStringLiteral("LAN Error"); }));
        QCOMPARE(Form1->L_radress->text(), QStringLiteral("?"));
        QCOMPARE(Form1->CS->Socket()->SocketHandle(), -1);
        CloseForm();
    }

    // The program itself, told to end by a signal: it ends as when its
    // window is closed, with status 0 and its capture complete, where the
    // signal's own action would have killed it mid-write.
    void aSignalEndsTheProgramInOrder()
    {
        // The signal is sent once the capture file has content. Sent right after the start, it
        // could arrive before the program is ready to handle it and would kill it.
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("run.pcapng"));
        QProcess program;
        QProcessEnvironment env = QProcessEnvironment::systemEnvironment();
        env.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("offscreen"));
        program.setProcessEnvironment(env);
        program.start(QStringLiteral(TESTSOCKET_BINARY),
                      {QStringLiteral("--no-history"), QStringLiteral("--capture"), path});
        QVERIFY(program.waitForStarted(20000));
        // The capture's header is written once the window is up.
        QVERIFY(WaitFor([&] { return QFileInfo(path).size() > 0; }, 60000));
        ::kill(pid_t(program.processId()), SIGTERM);
        QVERIFY(program.waitForFinished(60000));
        // Death by the signal's default action would be reported as CrashExit, so this tells an
        // orderly end from a kill.
        QCOMPARE(program.exitStatus(), QProcess::NormalExit);
        QCOMPARE(program.exitCode(), 0);
        // Read after the program has ended, when nothing more can be written to the file.
        QVERIFY2(ReadPcapng(FileBytes(path)).error.isEmpty(), qPrintable(ReadPcapng(FileBytes(path)).error));
    }

    // Arguments that were not given must leave the form's own texts in the boxes, not blank them.
    void withoutArgumentsTheDefaultsStay()
    {
        Application->CreateForm(Form1);
        FillEditBoxes(*Form1, ParseCommandLine({"testsocket"}));
        QCOMPARE(Form1->Edit_adresa->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(Form1->Edit_port->text(), QStringLiteral("20200"));
        CloseForm();
    }

    // Another loopback address than the default shows that the address
    // reaches the socket, and that nothing connects before Connect.
    void argumentsReachTheBoxesAndConnectOnlyOnClick()
    {
        // Port 0 lets the system choose a free port, which is read back below, so that the test
        // cannot clash with a service already running.
        QTcpServer device;
        QVERIFY(device.listen(QHostAddress(QStringLiteral("127.0.0.2")), 0));
        const QString port = QString::number(device.serverPort());
        Application->CreateForm(Form1);
        FillEditBoxes(*Form1, ParseCommandLine({"testsocket", "127.0.0.2", port}));
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        QCOMPARE(Form1->Edit_adresa->text(), QStringLiteral("127.0.0.2"));
        QCOMPARE(Form1->Edit_port->text(), port);
        QCOMPARE(Status(), QString());
        // Waiting for the window has run the event loop, so a connection made too early would have
        // had the chance to arrive by now.
        QVERIFY(!device.hasPendingConnections());

        Click(Form1->Button_connect);
        QVERIFY(WaitFor([] { return Form1->CS->Active(); }));
        // The connection may already have been accepted while WaitFor ran the event loop;
        // waitForNewConnection alone would then wait for a second one and fail.
        QVERIFY(device.hasPendingConnections() || device.waitForNewConnection(5000));
        QCOMPARE(Form1->L_radress->text(), QStringLiteral("127.0.0.2"));
        QCOMPARE(Form1->L_rport->text(), port);
        CloseForm();
    }

    // The connection choices tick their items in the address box's menu.
    void connectionChoices_data()
    {
        // `--listen` takes no value of its own: "::" and "0" after it are the address and the
        // port, and the last row ends with it.
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("listen");
        QTest::addColumn<bool>("reconnect");
        QTest::newRow("none") << QStringList{} << false << false;
        QTest::newRow("--listen") << QStringList{"--listen", "::", "0"} << true << false;
        QTest::newRow("--reconnect") << QStringList{"--reconnect"} << false << true;
        QTest::newRow("both") << QStringList{"--reconnect", "--listen"} << true << true;
    }
    void connectionChoices()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, listen);
        QFETCH(bool, reconnect);
        Application->CreateForm(Form1);
        // Goes through ApplyCommandLine, as the choices are more than the two edit boxes. Each is
        // checked on its menu item and on the socket, which have to agree.
        ApplyCommandLine(*Form1, ParseCommandLine(QStringList{"testsocket"} + arguments));
        QCOMPARE(Form1->Action_listen->isChecked(), listen);
        QCOMPARE(Form1->CS->ListenMode(), listen);
        QCOMPARE(Form1->Action_reconnect->isChecked(), reconnect);
        QCOMPARE(Form1->CS->KeepListening(), reconnect);
        CloseForm();
    }

    // --times shows the view's arrival times from the start,
    // --break-at-pause breaks its rows at pauses of the length given, and
    // --datagram-lines starts a row at each datagram, its menu item ticked.
    // --terminal-rows sets the terminal view's height.
    void terminalRowsFromTheStart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<int>("rows");
        // 24 rows is the height when the option is not given.
        QTest::newRow("none") << QStringList{} << 24;
        QTest::newRow("fewest") << QStringList{"--terminal-rows", "1"} << 1;
        QTest::newRow("a device's") << QStringList{"--terminal-rows", "40", "127.0.0.1"} << 40;
        QTest::newRow("most") << QStringList{"--terminal-rows", "500"} << 500;
    }
    void terminalRowsFromTheStart()
    {
        QFETCH(QStringList, arguments);
        QFETCH(int, rows);
        Application->CreateForm(Form1);
        ApplyCommandLine(*Form1, ParseCommandLine(QStringList{"testsocket"} + arguments));
        QCOMPARE(Form1->Memo1->TerminalRows(), rows);
        CloseForm();
    }

    // `pause` is the length the view holds even while it does not break at pauses, so rows without
    // the option expect the default.
    void viewOptionsFromTheStart_data()
    {
        QTest::addColumn<QStringList>("arguments");
        QTest::addColumn<bool>("shown");
        QTest::addColumn<bool>("breaks");
        QTest::addColumn<qint64>("pause");
        QTest::addColumn<bool>("datagrams");
        QTest::newRow("none") << QStringList{} << false << false << TPausedRows::kDefaultPause << false;
        QTest::newRow("--times") << QStringList{"--times", "127.0.0.1"} << true << false << TPausedRows::kDefaultPause
                                 << false;
        // The cast is needed: a test column takes values of exactly its declared type, and a plain
        // 250 would be an int.
        QTest::newRow("--break-at-pause")
            << QStringList{"--break-at-pause", "250"} << false << true << qint64(250) << false;
        QTest::newRow("longest pause") << QStringList{"--times", "--break-at-pause", "3600000"} << true << true
                                       << TPausedRows::kLongestPause << false;
        QTest::newRow("--datagram-lines")
            << QStringList{"--datagram-lines", "--udp"} << false << false << TPausedRows::kDefaultPause << true;
        // --datagram-lines is accepted without --udp and can be combined with breaks at pauses;
        // neither switches the other off.
        QTest::newRow("datagrams and pauses")
            << QStringList{"--break-at-pause", "20", "--datagram-lines"} << false << true << qint64(20) << true;
    }
    void viewOptionsFromTheStart()
    {
        QFETCH(QStringList, arguments);
        QFETCH(bool, shown);
        QFETCH(bool, breaks);
        QFETCH(qint64, pause);
        QFETCH(bool, datagrams);
        Application->CreateForm(Form1);
        ApplyCommandLine(*Form1, ParseCommandLine(QStringList{"testsocket"} + arguments));
        QCOMPARE(Form1->Memo1->TimesShown(), shown);
        QCOMPARE(Form1->Memo1->BreaksAtPauses(), breaks);
        QCOMPARE(Form1->Memo1->Pause(), pause);
        QCOMPARE(Form1->Memo1->DatagramRows(), datagrams);
        QCOMPARE(Form1->Action_datagramLines->isChecked(), datagrams);
        CloseForm();
    }

    // The framing, the rate and the rules reach the window as the menus
    // would set them.
    void framingAndRules()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("rules.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write("WHEN a => b\nWHEN c => d\n") > 0);
        // Closing flushes the two rules to disk, so that they are there in full when the window
        // loads the file by its path.
        file.close();
        Application->CreateForm(Form1);
        // Kept in a variable because both calls below take the same parsed result: the options are
        // applied to the window first, then the session is started.
        const TCommandLine commandLine =
            ParseCommandLine({"testsocket", "--frame", "modbus-tcp", "--rules", path, "--rules-rate", "7"});
        ApplyCommandLine(*Form1, commandLine);
        StartSession(*Form1, commandLine);
        // The name modbus-tcp stands for a framing by a length field, so this is the kind
        // expected, not one of its own.
        QCOMPARE(Form1->MessageLog->Framing().kind, TFraming::Kind::Length);
        QCOMPARE(Form1->Responder->Rate(), 7);
        QCOMPARE(Form1->Responder->Rules().size(), 2);
        // Loading rules from the command line also switches them on; no click in the menu is
        // needed.
        QVERIFY(Form1->Action_rulesOn->isChecked());
        CloseForm();
    }

    // The other half of the parser's row "malformed port": "80x" gets through the parsing
    // unchanged and is refused when Connect is clicked.
    void malformedPortIsReportedOnConnect()
    {
        Application->CreateForm(Form1);
        FillEditBoxes(*Form1, ParseCommandLine({"testsocket", "127.0.0.1", "80x"}));
        Form1->show();
        QVERIFY(QTest::qWaitForWindowExposed(Form1));
        QCOMPARE(Form1->Edit_port->text(), QStringLiteral("80x"));
        DialogCloser closer;
        Click(Form1->Button_connect);
        // Read straight after the click without waiting, so the report has to come within the
        // click itself, before any connection is tried.
        QCOMPARE(closer.texts().size(), 1);
        QVERIFY2(closer.texts()[0].contains(QStringLiteral("80x")), qPrintable(closer.texts()[0]));
        QCOMPARE(closer.boxes[0].title, kTitle);
        QVERIFY(!Form1->CS->Active());
        CloseForm();
    }
};

// Provides main(), which runs the slots. The moc output is included below it because a class with
// Q_OBJECT is defined in this source file, not in a header.
QTEST_MAIN(TstCommandLine)
#include "tst_commandline.moc"
