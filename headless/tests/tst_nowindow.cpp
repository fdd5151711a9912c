// testsocket --no-window against real devices on 127.0.0.1, run as a user
// runs it, with no display and no Qt platform plugin: its exit status, what
// it prints on standard output and what it says on standard error.
#include "pcapngreader.h"
#include "peer.h"
#include "serverprocess.h"
#include "tlspeer.h"

#include <QDeadlineTimer>
#include <QProcess>
#include <QNetworkDatagram>
#include <QTcpServer>
#include <QUdpSocket>
#include <QTemporaryDir>
#include <QTest>
#include <csignal>
#include <functional>
#include <pwd.h>
#include <unistd.h>

namespace {

// What one run left behind. The status stays -1 when the program crashed, was killed or outlasted
// the deadline in Run(), and no test here expects that value.
struct TRun {
    int status = -1;
    QByteArray out;
    QString err;
};

// Takes out what a desktop session would lend the program, so that a test gives the same result
// there as on a machine without a display. The rest of the environment is passed on unchanged.
QProcessEnvironment NoDisplay()
{
    QProcessEnvironment environment = QProcessEnvironment::systemEnvironment();
    for (const char* name : {"DISPLAY", "WAYLAND_DISPLAY", "QT_QPA_PLATFORM"})
        environment.remove(QString::fromLatin1(name));
    return environment;
}

// Runs the program to its end while this process's event loop serves the
// peers; `during` is called as it runs, until it returns true.
TRun Run(const QStringList& arguments, const std::function<bool(QProcess&)>& during = {},
         const QString& program = QStringLiteral(TESTSOCKET_RUN), const QProcessEnvironment& environment = NoDisplay())
{
    QProcess process;
    process.setProcessEnvironment(environment);
    // As from a CI job: no terminal to ask a passphrase on.
    process.setChildProcessModifier([] { ::setsid(); });
    process.start(program, arguments);
    if (!process.waitForStarted(10000))
        qFatal("%s does not start", qPrintable(program));
    // Without `during` there is nothing to call, so it counts as done from the start.
    bool called = !during;
    // Five minutes, which is less than the ten of a step such as --wait 600000. Runs with that
    // step have to be ended by the device or by a signal, or they fail here.
    const QDeadlineTimer deadline(300000);
    while (process.state() != QProcess::NotRunning && !deadline.hasExpired()) {
        if (!called)
            called = during(process);
        // The peers live on this thread, so it must keep handling events: a blocking wait for the
        // program would leave its connections unanswered. The same loop empties the program's
        // output pipe, which would otherwise fill up and stop it.
        QTest::qWait(5);
    }
    // A run over the deadline comes back as an empty TRun with status -1; what it had printed is
    // dropped.
    if (process.state() != QProcess::NotRunning) {
        process.kill();
        process.waitForFinished();
        return {};
    }
    TRun run;
    // A program that a signal killed outright is a crash to QProcess and gives -1. The 130 and 143
    // expected further down are thus met only by a program that catches the signal and exits by
    // itself.
    run.status = process.exitStatus() == QProcess::NormalExit ? process.exitCode() : -1;
    // Holds what `during` has not read yet. A callback that reads the output or the messages has
    // to keep them itself.
    run.out = process.readAllStandardOutput();
    run.err = QString::fromUtf8(process.readAllStandardError());
    return run;
}

// The probe closes its port on return, which leaves the number for a server about to be started,
// or for a test that wants a port where nobody listens.
quint16 FreePort()
{
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.serverPort();
}

// Replaces a file that is already there. A failure ends the whole test program, because a run
// against an absent or shortened file would fail for a reason that has nothing to do with the
// program.
void WriteFile(const QString& path, const QByteArray& bytes)
{
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write %s", qPrintable(path));
}

// The most physical memory the process has held so far, in bytes, from Linux's /proc. It has to be
// asked while the process runs, as the line is gone after that; the answer is then -1.
qint64 HighWater(qint64 pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    // The line gives kilobytes: from "VmHWM:   12345 kB" the six characters of the name are cut
    // off, the first word is 12345, and the result is 12,641,280.
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return line.mid(6).trimmed().split(' ').value(0).toLongLong() * 1024;
    return -1;
}

// A device that sends `total` bytes as fast as the connection takes them,
// then keeps the connection open.
class Flood : public QObject {
public:
    // Listens on a port the system picks, which port() tells. `sent_` counts over the object's
    // life and is not reset for a new connection, so one Flood serves one run.
    explicit Flood(qint64 total) : total_(total)
    {
        server_.listen(QHostAddress(QHostAddress::LocalHost), 0);
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            socket_ = server_.nextPendingConnection();
            // Whenever the system has taken some bytes, More() tops the queue up again; the first
            // call below sets this going.
            connect(socket_, &QTcpSocket::bytesWritten, this, [this] { More(); });
            More();
        });
    }
    QString port() const { return QString::number(server_.serverPort()); }
    // Everything was handed to the system and most of it taken by the reader.
    bool Sent() const { return socket_ && sent_ == total_ && socket_->bytesToWrite() == 0; }
    qint64 total() const { return total_; }

private:
    // Adds chunks of 64 KiB while fewer than four of them, 262,144 bytes, wait in the socket. The
    // queue thus stays below five chunks however slow the reader is, and the flood's size does not
    // show in this process's memory. The last chunk is cut to what is left of the total.
    void More()
    {
        static const QByteArray chunk(1 << 16, 'F');
        while (sent_ < total_ && socket_->bytesToWrite() < 4 * chunk.size()) {
            socket_->write(chunk.left(std::min<qint64>(chunk.size(), total_ - sent_)));
            sent_ += std::min<qint64>(chunk.size(), total_ - sent_);
        }
    }

    QTcpServer server_;
    // Belongs to `server_`, which deletes it; null until the program has connected.
    QTcpSocket* socket_ = nullptr;
    qint64 total_;
    qint64 sent_ = 0;
};

}  // namespace

// The tests run the program as a process of its own and compare its exit status, output and
// messages. The statuses they expect are 0 when the steps were done, 1 for an expectation not met
// in time, 2 for a connection that failed or ended too early, 3 for a run refused before it
// connects, and 128 plus the signal's number after a signal.
class TstNoWindow : public QObject {
    Q_OBJECT
    QTemporaryDir dir;
    // One server for the whole class, so keys set by one test are still there for the next.
    std::unique_ptr<ServerProcess> redis;
    QString redisPort;

    QString Path(const QString& name) const { return dir.filePath(name); }

private slots:
    // A failed check here makes Qt Test skip the tests of the class, so none of them runs against
    // a server that did not come up.
    void initTestCase()
    {
        QVERIFY(dir.isValid());
        const quint16 port = FreePort();
        redisPort = QString::number(port);
        redis = std::make_unique<ServerProcess>(QStringLiteral("/usr/bin/redis-server"),
                                                QStringList{"--port", redisPort, "--bind", "127.0.0.1", "--save", "",
                                                            "--appendonly", "no", "--loglevel", "warning"});
        QCOMPARE(redis->WaitForPort(port), port);
    }
    void cleanupTestCase() { redis.reset(); }

    // The steps are counted without the settings: in the GET row --timeout is no step, so the last
    // --expect is Step 4. Its message quotes 11 bytes, "$5", CR LF, "hello" and CR LF, since the
    // "+OK" line was used up by the expectation met before it.
    void redisExchanges_data()
    {
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("status");
        QTest::addColumn<QByteArray>("out");
        QTest::addColumn<QString>("err");  // its start; empty: nothing said
        // The doubled backslashes reach the program as a backslash and a letter, for it to read as
        // escapes. In the expected output the same escapes are single and stand for the real
        // bytes.
        QTest::newRow("PING PONG") << QStringList{"--send", "PING\\r\\n", "--expect", "+PONG\\r\\n"} << 0
                                   << QByteArray("+PONG\r\n") << QString();
        // The reply is there, but not the one expected: the step, what was
        // expected and what came instead.
        QTest::newRow("a GET that fails on purpose")
            << QStringList{"--send-line",  "SET greeting hello", "--expect", "+OK\\r\\n", "--send-line",
                           "GET greeting", "--timeout",          "0.5",      "--expect",  "world"}
            << 1 << QByteArray("+OK\r\n$5\r\nhello\r\n")
            << QStringLiteral(
                   "testsocket: Step 4 (--expect world) was not met within 0.5 s: expected \"world\"; the last 11 "
                   "bytes that arrived: \"$5\\r\\nhello\\r\\n\".\n");
        // The output is left empty here, which redisExchanges() takes as "not compared"; the
        // pattern already says what the reply may look like.
        QTest::newRow("a pattern") << QStringList{"--send-line", "INCR visits", "--expect-regex", "^:[0-9]+\\r\\n"} << 0
                                   << QByteArray() << QString();
        // Each reply is expected before the next is asked for.
        QTest::newRow("a repeat") << QStringList{"--send", "PING\\r\\n", "--expect", "+PONG\\r\\n", "--repeat", "200"}
                                  << 0 << QByteArray("+PONG\r\n").repeated(200) << QString();
        // The device ends the session as asked: the wait after it has
        // nothing left undone.
        QTest::newRow("a QUIT the device ends the session on")
            << QStringList{"--send-line", "QUIT", "--expect", "+OK\\r\\n", "--wait", "600000"} << 0
            << QByteArray("+OK\r\n") << QString();
        // The same end of the session as in the row above, but an expectation still needs the
        // device where a wait does not, so the status is 2 instead of 0.
        QTest::newRow("an answer after the end")
            << QStringList{"--send-line", "QUIT", "--expect", "+OK\\r\\n", "--expect", "more"} << 2
            << QByteArray("+OK\r\n")
            << QStringLiteral("testsocket: The device ended the connection before Step 3 (--expect more) had run.\n");
        // Both commands go out before the first expectation, so the two replies may arrive
        // together. Meeting "+OK\r\n" must use up those 5 bytes and no more: the 8 bytes of the
        // second reply are still there for the message, and the bytes 01 and 02 among them turn it
        // to hex.
        QTest::newRow("replies that are not printable, in hex")
            << QStringList{"--send-line", "SET bin \\x01\\x02", "--send-line", "GET bin",  "--expect",
                           "+OK\\r\\n",   "--timeout",          "0.3",         "--expect", "never"}
            << 1 << QByteArray("+OK\r\n$2\r\n\x01\x02\r\n")
            << QStringLiteral(
                   "testsocket: Step 4 (--expect never) was not met within 0.3 s: expected \"never\"; the last 8 "
                   "bytes that arrived: 24 32 0d 0a 01 02 0d 0a.\n");
    }
    void redisExchanges()
    {
        QFETCH(QStringList, steps);
        QFETCH(int, status);
        QFETCH(QByteArray, out);
        QFETCH(QString, err);
        const TRun run = Run(steps + QStringList{"127.0.0.1", redisPort});
        // Compared whole, and before the status, because the program's own words explain a failure
        // better than a number does.
        QCOMPARE(run.err, err);
        QCOMPARE(run.status, status);
        // An empty expectation skips the comparison; it does not demand silence.
        if (!out.isEmpty())
            QCOMPARE(run.out, out);
    }

    // No platform plugin is loaded: one that does not exist is not missed,
    // where a program with a window would refuse to start.
    void noPlatformPlugin()
    {
        QProcessEnvironment environment = NoDisplay();
        environment.insert(QStringLiteral("QT_QPA_PLATFORM"), QStringLiteral("no-such-platform"));
        // TESTSOCKET has to be told --no-window, while the tests that start TESTSOCKET_RUN go
        // without the option.
        const TRun run = Run({"--no-window", "--send", "PING\\r\\n", "--expect", "+PONG\\r\\n", "127.0.0.1", redisPort},
                             {}, QStringLiteral(TESTSOCKET), environment);
        QCOMPARE(run.err, QString());
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QByteArray("+PONG\r\n"));
    }

    // The same steps from a file kept beside the device's firmware, a
    // commands file's command by its name, and testsocket itself handing
    // the run on.
    void redisScript()
    {
        // Defines a command called Ping, which the script below then sends by writing that name on
        // a line by itself.
        WriteFile(Path(QStringLiteral("commands.txt")), "F1: Ping = PING\\r\\n\n");
        // Five lines once split: a comment, the command, an expectation, a wait, and an empty one
        // after the last newline. Three steps come out of them.
        WriteFile(Path(QStringLiteral("ping.txt")), "# Is the server up?\nPing\nexpect +PONG\\r\\n\nwait 10\n");
        const TRun run = Run({"--no-window", "--commands", Path(QStringLiteral("commands.txt")), "--script",
                              Path(QStringLiteral("ping.txt")), "127.0.0.1", redisPort},
                             {}, QStringLiteral(TESTSOCKET));
        QCOMPARE(run.err, QString());
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QByteArray("+PONG\r\n"));
    }

    // Read two holding registers of a Modbus device; the answer expected as
    // hex, shown as a hex dump.
    void modbusDevice()
    {
        // A small Modbus server in Python. It binds port 0, so the system chooses the port and two
        // test runs on one machine do not collide.
        const QString script = Path(QStringLiteral("device.py"));
        WriteFile(script,
                  "from pymodbus.datastore import ModbusSequentialDataBlock, ModbusSlaveContext, "
                  "ModbusServerContext\n"
                  "from pymodbus.server import StartTcpServer\n"
                  "import logging\n"
                  "logging.disable(logging.CRITICAL)\n"
                  "registers = ModbusSequentialDataBlock(0, [1000 + 111 * n for n in range(100)])\n"
                  "context = ModbusServerContext(slaves=ModbusSlaveContext(hr=registers), single=True)\n"
                  "StartTcpServer(context=context, address=('127.0.0.1', 0))\n");
        ServerProcess device(QStringLiteral("/usr/bin/python3"), {script});
        // Called without a port, as this test cannot know it beforehand; 0 means that none was
        // found.
        const quint16 port = device.WaitForPort();
        QVERIFY(port != 0);
        // The registers are filled with 1000 + 111 * n. The last four bytes expected, 04 57 and 04
        // C6, are 1111 and 1222, the values for n = 1 and n = 2.
        const TRun run = Run({"--hexdump", "--send-hex", "00 01 00 00 00 06 01 03 00 00 00 02", "--expect-hex",
                              "00 01 00 00 00 07 01 03 04 04 57 04 C6", "127.0.0.1", QString::number(port)});
        QCOMPARE(run.err, QString());
        QCOMPARE(run.status, 0);
        // Just the end of the heading is compared, as what stands before it is not fixed here. The
        // 13 bytes of the answer fit in one row of the dump, whose digits are lower case although
        // the option had capitals.
        const QList<QByteArray> lines = run.out.split('\n');
        QVERIFY2(lines.size() >= 2 && lines[0].endsWith(" received 13 bytes"), run.out.constData());
        QVERIFY2(lines[1].startsWith("00000000  00 01 00 00 00 07 01 03 04 04 57 04 c6 "), run.out.constData());
    }

    // A broker on a TLS listener with a test CA: connected when the CA is
    // given; without it, the certificate's checks in words and status 2.
    void mqttOverTls()
    {
        const tlspeer::Files files;
        const quint16 port = FreePort();
        QFile config(Path(QStringLiteral("mosquitto.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // The user line names the account the test runs under. A broker started as root would
        // otherwise change to an account of its own, which may not be able to read the key file.
        config.write(QStringLiteral("listener %1 127.0.0.1\ncafile %2\ncertfile %3\nkeyfile %4\nuser %5\n"
                                    "allow_anonymous true\npersistence false\nlog_dest none\n")
                         .arg(port)
                         .arg(files.Path(QStringLiteral("ca.pem")), files.Path(QStringLiteral("device.pem")),
                              files.Path(QStringLiteral("device.key")),
                              QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name))
                         .toUtf8());
        // Closing writes out what is still buffered, so the broker reads the complete file.
        config.close();
        ServerProcess broker(QStringLiteral("/usr/sbin/mosquitto"), {"-c", config.fileName()});
        QCOMPARE(broker.WaitForPort(port), port);
        // An MQTT CONNECT packet and the CONNACK that accepts it, used by both runs. The second
        // byte, 0E, counts the 14 bytes after it.
        const QStringList connect{"--send-hex", "10 0E 00 04 4D 51 54 54 04 02 00 3C 00 02 74 73", "--expect-hex",
                                  "20 02 00 00"};
        // Subscribes to the topic a/b and then publishes "hi!" to it, so the broker sends the
        // message back to the program that published it. That is why the last expectation repeats
        // the bytes just sent.
        const TRun trusted =
            Run(QStringList{"--tls-ca", files.Path(QStringLiteral("ca.pem"))} + connect +
                QStringList{"--send-hex", "82 08 00 01 00 03 61 2F 62 00", "--expect-hex", "90 03 00 01 00",
                            "--send-hex", "30 08 00 03 61 2F 62 68 69 21", "--expect-hex",
                            "30 08 00 03 61 2F 62 68 69 21", "127.0.0.1", QString::number(port)});
        QCOMPARE(trusted.err, QString());
        QCOMPARE(trusted.status, 0);
        // The three replies back to back, 4, 5 and 10 bytes, with nothing put between them.
        QCOMPARE(trusted.out, QByteArray::fromHex("20020000900300010030080003612F62686921"));
        // The same steps, but with --tls alone the test CA is unknown to the program. The
        // connection is not accepted, so no step gets to run and nothing is printed.
        const TRun unknown = Run(QStringList{"--tls"} + connect + QStringList{"127.0.0.1", QString::number(port)});
        QCOMPARE(unknown.status, 2);
        // The text stops at "Valid from" because the dates after it are not pinned by this test.
        QVERIFY2(
            unknown.err.contains(
                "The certificate's chain ends in a self-signed certificate that is not trusted. Subject: CN=device. "
                "Issuer: CN=Test CA. Valid from "),
            qPrintable(unknown.err));
        QVERIFY2(unknown.err.contains("SHA-256 fingerprint: " + files.Fingerprint(QStringLiteral("device.pem"))),
                 qPrintable(unknown.err));
        QCOMPARE(unknown.out, QByteArray());
    }

    // openssl s_server: what it sends is expected, what is sent reaches it.
    void opensslServer()
    {
        const tlspeer::Files files;
        tlspeer::Server server(
            {"-cert", files.Path(QStringLiteral("device.pem")), "-key", files.Path(QStringLiteral("device.key"))});
        // Handed to the server before the program starts, so that the program's first step can be
        // to expect it.
        server.send("READY\n");
        // The wait at the end keeps the connection open for another 50 ms after the line was sent.
        const TRun run = Run({"--tls-ca", files.Path(QStringLiteral("ca.pem")), "--expect", "READY\\n", "--send-line",
                              "status", "--wait", "50", "127.0.0.1", server.portText()});
        QCOMPARE(run.err, QString());
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QByteArray("READY\n"));
        // The server's own output can reach this process after the run has ended, so it is waited
        // for instead of being checked at once.
        QVERIFY(QTest::qWaitFor([&] { return server.received().contains("status\r\n"); }, 20000));
    }

    // A device that asks for the program's certificate gets it; a key that
    // is encrypted, with no terminal to ask its passphrase on, stays closed
    // and nothing is sent.
    void clientCertificate()
    {
        const tlspeer::Files files;
        // With a capital V, -Verify makes openssl demand a certificate and refuse a client that
        // shows none; -CAfile names the CA it is checked against.
        tlspeer::Server server({"-cert", files.Path(QStringLiteral("device.pem")), "-key",
                                files.Path(QStringLiteral("device.key")), "-Verify", "1", "-CAfile",
                                files.Path(QStringLiteral("ca.pem"))});
        const QStringList tls{"--tls-ca", files.Path(QStringLiteral("ca.pem")), "--tls-cert",
                              files.Path(QStringLiteral("client.pem"))};
        // Run() starts the program in a session without a terminal, so there is nowhere to ask.
        // The status is 3, as for a fault in the steps.
        const TRun closed = Run(tls + QStringList{"--tls-key", files.Path(QStringLiteral("client-encrypted.key")),
                                                  "--send", "x", "127.0.0.1", server.portText()});
        QCOMPARE(closed.status, 3);
        QVERIFY2(closed.err.startsWith(QStringLiteral("testsocket: The key file %1 is encrypted and no passphrase "
                                                      "was given")
                                           .arg(files.Path(QStringLiteral("client-encrypted.key")))),
                 qPrintable(closed.err));
        // The same certificate with its key unencrypted, against the same server, which shows that
        // the key alone stopped the first run.
        const TRun shown = Run(tls + QStringList{"--tls-key", files.Path(QStringLiteral("client.key")), "--send-line",
                                                 "signed", "--wait", "50", "127.0.0.1", server.portText()});
        QCOMPARE(shown.err, QString());
        QCOMPARE(shown.status, 0);
        // The line reaching the server proves that the certificate was taken there; the run's own
        // status speaks for the program's side alone.
        QVERIFY(QTest::qWaitFor([&] { return server.received().contains("signed\r\n"); }, 20000));
    }

    // On a terminal the passphrase is asked for there, unechoed, again
    // after a wrong one, as the window asks.
    void passphraseOnTheTerminal()
    {
        const tlspeer::Files files;
        tlspeer::Server server({"-cert", files.Path(QStringLiteral("device.pem")), "-key",
                                files.Path(QStringLiteral("device.key")), "-Verify", "1", "-CAfile",
                                files.Path(QStringLiteral("ca.pem"))});
        // script(1) takes the command as one text and gives it to a shell. The arguments are
        // joined by plain spaces without quotes, so none of them, the paths included, may contain
        // a space.
        const QString command = QStringList{QStringLiteral(TESTSOCKET_RUN),
                                            "--tls-ca",
                                            files.Path(QStringLiteral("ca.pem")),
                                            "--tls-cert",
                                            files.Path(QStringLiteral("client.pem")),
                                            "--tls-key",
                                            files.Path(QStringLiteral("client-encrypted.key")),
                                            "--send-line",
                                            "typed",
                                            "--wait",
                                            "50",
                                            "127.0.0.1",
                                            server.portText()}
                                    .join(u' ');
        // What the terminal has shown so far, gathered over many calls because a prompt may arrive
        // in pieces.
        QByteArray terminal;
        int answered = 0;
        // script(1) gives the run a terminal of its own.
        const TRun run = Run(
            {"-qec", command, "/dev/null"},
            [&](QProcess& process) {
                terminal += process.readAllStandardOutput();
                // Waits for the prompt before it answers, since TNoEcho throws away what was typed
                // ahead. The second answer waits for the words about a wrong passphrase, so the
                // first prompt, still in `terminal`, cannot set it off.
                if (answered == 0 && terminal.contains("Passphrase of the key file")) {
                    process.write("guess\n");
                    ++answered;
                } else if (answered == 1 && terminal.contains("That passphrase was wrong; try 2 of 3.")) {
                    process.write("s3cret\n");
                    ++answered;
                }
                // True after the second answer. Run() then stops calling, and what comes later is
                // left for `run.out`.
                return answered == 2;
            },
            QStringLiteral("/usr/bin/script"));
        // Reading in the callback took those bytes away from Run(), so the two parts are put
        // together here.
        terminal += run.out;
        QCOMPARE(run.status, 0);
        // The terminal would have shown both answers if the echo had stayed on.
        QVERIFY2(!terminal.contains("s3cret") && !terminal.contains("guess"), terminal.constData());
        QVERIFY(QTest::qWaitFor([&] { return server.received().contains("typed\r\n"); }, 20000));
    }

    // In the expected messages %1 stands for the script's path, which faults() fills in, as the
    // folder is a new one for each run of the tests.
    void faults_data()
    {
        QTest::addColumn<QString>("script");  // the content of s.txt, when there is one
        QTest::addColumn<QStringList>("steps");
        QTest::addColumn<int>("status");
        QTest::addColumn<QString>("err");  // its start
        QTest::newRow("a bad script line")
            << QStringLiteral("send PING\\r\\n\n# fine so far\nexpect-hex 2b5\n") << QStringList{"--script", "s.txt"}
            << 3 << QStringLiteral("testsocket: %1 line 3: the hex digit \"5\" at position 3 has no second digit");
        // The file is looked for while the options are read, so this is a run that does not start,
        // status 3, and not one that fails on the way.
        QTest::newRow("a missing file") << QString() << QStringList{"--send-file", "absent.bin"} << 3
                                        << QStringLiteral(
                                               "testsocket: --send-file absent.bin: the file absent.bin "
                                               "cannot be read: ");
        QTest::newRow("a missing script") << QString() << QStringList{"--script", "absent.txt"} << 3
                                          << QStringLiteral("testsocket: The script absent.txt cannot be read: ");
        // --timeout comes first but is a setting, so the expectation is Step 1.
        QTest::newRow("an expectation that times out")
            << QString() << QStringList{"--timeout", "0.2", "--expect", "OK"} << 1
            << QStringLiteral(
                   "testsocket: Step 1 (--expect OK) was not met within 0.2 s: expected \"OK\"; nothing arrived "
                   "since the last expectation was met.");
        // --port-of-nothing is a mark for faults() and is taken out there; the program does not
        // get to see it.
        QTest::newRow("no device") << QString() << QStringList{"--send", "x", "--port-of-nothing"} << 2
                                   << QStringLiteral(
                                          "testsocket: A connection request that was already accepted could not be "
                                          "completed. ");
    }
    void faults()
    {
        QFETCH(QString, script);
        QFETCH(QStringList, steps);
        QFETCH(int, status);
        QFETCH(QString, err);
        Peer peer;
        QString port = peer.portText();
        // removeAll() returns how many it took out, so the port is exchanged only in the row that
        // carries the mark.
        if (steps.removeAll(QStringLiteral("--port-of-nothing")))
            port = QString::number(FreePort());
        const QString file = Path(QStringLiteral("s.txt"));
        if (!script.isEmpty())
            WriteFile(file, script.toUtf8());
        // Swaps an argument that is exactly s.txt for the path in the test's folder. The anchors
        // keep other arguments, such as absent.txt, as they are.
        steps.replaceInStrings(QRegularExpression(QStringLiteral("^s\\.txt$")), file);
        const TRun run = Run(steps + QStringList{"127.0.0.1", port});
        QVERIFY2(run.err.startsWith(err.replace(QStringLiteral("%1"), file)), qPrintable(run.err));
        QCOMPARE(run.status, status);
        // Nothing goes out before a fault in the steps is found.
        if (status == 3)
            QCOMPARE(peer.connectionCount(), 0);
    }

    // The device resets the connection while a file is being sent: the
    // bytes not sent are counted.
    void resetMidSend()
    {
        const QString file = Path(QStringLiteral("big.bin"));
        // 64 MiB, far more than the buffers between the two ends take while the peer is not
        // reading, so a part is sure to be unsent when the reset comes.
        WriteFile(file, QByteArray(64 << 20, 'x'));
        Peer peer;
        peer.setReading(false);
        const TRun run = Run({"--send-file", file, "--expect", "done", "127.0.0.1", peer.portText()}, [&](QProcess&) {
            // The connection has to be accepted before it can be reset; until then the callback is
            // called again every few milliseconds.
            if (peer.connectionCount() == 0 || !peer.last())
                return false;
            peer.resetLast();
            return true;
        });
        QCOMPARE(run.status, 2);
        // How much the system had taken by then differs from run to run, so any number passes,
        // with or without commas between the thousands.
        QVERIFY2(run.err.contains(QRegularExpression(QStringLiteral("[0-9,]+ bytes were not sent"))),
                 qPrintable(run.err));
    }

    // SIGINT and SIGTERM end the run in order: the capture is complete.
    void quitSignals_data()
    {
        QTest::addColumn<int>("signal");
        QTest::addColumn<int>("status");
        // A shell reports a signal as 128 plus its number: 2 for SIGINT gives 130, and 15 for
        // SIGTERM gives 143.
        QTest::newRow("SIGINT") << int(SIGINT) << 130;
        QTest::newRow("SIGTERM") << int(SIGTERM) << 143;
    }
    void quitSignals()
    {
        QFETCH(int, signal);
        QFETCH(int, status);
        Peer peer;
        const QString raw = Path(QStringLiteral("capture.bin"));
        const QString pcapng = Path(QStringLiteral("capture.pcapng"));
        // 14 bytes repeated 1000 times, 14,000 in all.
        const QByteArray sent = QByteArray("hello device\r\n").repeated(1000);
        for (const QString& capture : {raw, pcapng}) {
            // The peer serves both rounds. Without clearing its bytes and noting the number of
            // connections, the second round would take the first one's "hi" for its own.
            peer.clearReceived();
            const int before = peer.connectionCount();
            const TRun run =
                Run({"--capture", capture, "--send", "hi", "--wait", "600000", "127.0.0.1", peer.portText()},
                    [&](QProcess& process) {
                        // "hi" having arrived shows that the send step is done and the run has
                        // reached its long wait.
                        if (peer.connectionCount() == before || peer.received() != "hi")
                            return false;
                        // The wait below looks at the output with peek(), which leaves it in
                        // place, so that Run() still returns the whole of it.
                        peer.send(sent);
                        // Every byte has reached the run, which shows it, before the
                        // signal; a busy machine only makes that take longer.
                        if (!QTest::qWaitFor([&] { return process.peek(sent.size()).size() == sent.size(); }, 60000))
                            return false;
                        ::kill(pid_t(process.processId()), signal);
                        return true;
                    });
            QCOMPARE(run.status, status);
            QCOMPARE(run.out, sent);
            QFile file(capture);
            QVERIFY(file.open(QIODevice::ReadOnly));
            const QByteArray bytes = file.readAll();
            if (capture == raw) {
                // The raw capture has what the device sent and nothing else: the program's own
                // "hi" is not in it.
                QCOMPARE(bytes, sent);
            } else {
                const TCaptureRead read = ReadPcapng(bytes);
                QCOMPARE(read.error, QString());
                QByteArray payload;
                // A pcapng file records both directions, so the device's segments are picked out
                // by their source port before they are joined.
                for (const TCapturedSegment& segment : read.segments)
                    if (segment.sourcePort == peer.port())
                        payload += segment.payload;
                QCOMPARE(payload, sent);
            }
        }
    }

    // A device that floods while nothing is expected, or while an
    // expectation it never meets waits: the memory stays bounded.
    void floodKeepsMemoryBounded_data()
    {
        // The flood consists of the letter F alone, so neither "never" nor the pattern can be met.
        // 3600 seconds is the longest time-out there is, and the signal comes long before it.
        QTest::addColumn<QStringList>("steps");
        QTest::newRow("nothing expected") << QStringList{"--wait", "600000"};
        QTest::newRow("an expectation never met") << QStringList{"--timeout", "3600", "--expect", "never"};
        QTest::newRow("a pattern never met") << QStringList{"--timeout", "3600", "--expect-regex", "n[e]ver"};
    }
    void floodKeepsMemoryBounded()
    {
        QFETCH(QStringList, steps);
        // 256 MiB, four times the 64 MiB allowed below, so a program that kept what it received
        // would be found out.
        Flood flood(qint64(256) << 20);
        qint64 highWater = -1;
        const TRun run = Run(steps + QStringList{"127.0.0.1", flood.port()}, [&](QProcess& process) {
            if (!flood.Sent())
                return false;
            // Read before the signal, since the figure goes away with the process.
            highWater = HighWater(process.processId());
            process.terminate();
            return true;
        });
        QCOMPARE(run.status, 143);
        // The count has to be exact: bytes still on their way through the system when the signal
        // came are expected in the output as well.
        QCOMPARE(run.out.size(), flood.total());
        QVERIFY2(highWater > 0 && highWater < (qint64(64) << 20), qPrintable(QString::number(highWater)));
    }

    // A device that dials in: the port the system picked is told, and the
    // steps run once the device is connected.
    void listenForTheDevice()
    {
        // Declared outside the callback because the connection has to last for the whole run.
        QTcpSocket device;
        const TRun run =
            Run({"--listen", "--expect", "HELLO", "--send-line", "WELCOME", "--wait", "100", "127.0.0.1", "0"},
                [&](QProcess& process) {
                    // The port given is 0, so the number to dial is known only from this message.
                    const QString said = QString::fromUtf8(process.readAllStandardError());
                    const QRegularExpressionMatch listening =
                        QRegularExpression(QStringLiteral("Listening on 127\\.0\\.0\\.1:([0-9]+)")).match(said);
                    if (!listening.hasMatch())
                        return false;
                    // connectToHost() does not wait. The bytes written next stay queued until the
                    // event loop in Run() has brought the connection up.
                    device.connectToHost(QHostAddress::LocalHost, quint16(listening.captured(1).toUInt()));
                    device.write("HELLO");
                    return true;
                });
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QByteArray("HELLO"));
        // "WELCOME" and CR LF make 9 bytes. They may still be on their way here when the program
        // has already ended.
        QVERIFY(QTest::qWaitFor([&] { return device.bytesAvailable() >= 9 || device.waitForReadyRead(100); }));
        QCOMPARE(device.readAll(), QByteArray("WELCOME\r\n"));
    }

    // Sends far faster than a device that does not read: the steps wait
    // for it, memory stays bounded, and a signal still ends the run.
    void sendsWaitForTheDevice()
    {
        Peer peer;
        peer.setReading(false);
        qint64 highWater = -1;
        // 1000 bytes a hundred million times would be 100 GB, so the run cannot finish by itself,
        // and a queue that kept growing would soon show in its memory.
        const TRun run = Run({"--send", QString(1000, u'x'), "--repeat", "100000000", "127.0.0.1", peer.portText()},
                             [&](QProcess& process) {
                                 if (!peer.last())
                                     return false;
                                 // Long enough for a queue without bounds to pass the limit many times.
                                 QTest::qWait(1000);
                                 // Taken while the program still runs and still has steps to send.
                                 highWater = HighWater(process.processId());
                                 process.terminate();
                                 return true;
                             });
        QCOMPARE(run.status, 143);
        QVERIFY2(highWater > 0 && highWater < (qint64(64) << 20), qPrintable(QString::number(highWater)));
    }

    // Over UDP each send step is a datagram of its own, and the answer is
    // expected as over TCP.
    void datagrams()
    {
        QUdpSocket device;
        QVERIFY(device.bind(QHostAddress(QHostAddress::LocalHost), 0));
        QList<QByteArray> received;
        // The device is served by the event loop that Run() keeps turning while the program is at
        // work.
        connect(&device, &QUdpSocket::readyRead, this, [&] {
            // One readyRead can stand for several datagrams, so they are read until none is left.
            while (device.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = device.receiveDatagram();
                received << datagram.data();
                // Answers after the second datagram. Had the two steps been joined into one, no
                // answer would come and the expectation would fail.
                if (received.size() == 2)
                    device.writeDatagram(datagram.makeReply("PONG"));
            }
        });
        const TRun run = Run({"--udp", "--send", "PI", "--send", "NG", "--expect", "PONG", "127.0.0.1",
                              QString::number(device.localPort())});
        QCOMPARE(run.err, QString());
        QCOMPARE(run.status, 0);
        QCOMPARE(run.out, QByteArray("PONG"));
        // Two entries, not one "PING": each step kept its own datagram and the order held.
        QCOMPARE(received, (QList<QByteArray>{"PI", "NG"}));
    }

    // A file goes out as datagrams of the size chosen, the last one the
    // rest; --udp-size alone means UDP.
    void datagramSize()
    {
        QUdpSocket device;
        QVERIFY(device.bind(QHostAddress(QHostAddress::LocalHost), 0));
        QByteArray file(2500, Qt::Uninitialized);
        // The values repeat every 251 bytes, which does not divide 1000, so the first two
        // datagrams differ and a swap or a repeat would show when they are joined.
        for (qsizetype i = 0; i < file.size(); ++i)
            file[i] = char(i * 7 % 251);
        const QString path = Path(QStringLiteral("datagrams.bin"));
        WriteFile(path, file);
        QList<QByteArray> received;
        connect(&device, &QUdpSocket::readyRead, this, [&] {
            while (device.hasPendingDatagrams()) {
                const QNetworkDatagram datagram = device.receiveDatagram();
                received << datagram.data();
                // Answers once the sizes received add up to the whole file, so DONE tells the
                // program that nothing was lost.
                if (received.join().size() == file.size())
                    device.writeDatagram(datagram.makeReply("DONE"));
            }
        });
        const TRun run = Run({"--udp-size", "1000", "--send-file", path, "--expect", "DONE", "127.0.0.1",
                              QString::number(device.localPort())});
        QCOMPARE(run.err, QString());
        QCOMPARE(run.status, 0);
        // 2500 bytes at 1000 a datagram: two full ones and 500 left over.
        QCOMPARE(received.size(), 3);
        QCOMPARE(received[0].size(), 1000);
        QCOMPARE(received[1].size(), 1000);
        QCOMPARE(received[2].size(), 500);
        QCOMPARE(received.join(), file);
    }

    // The datagram options refused in words, before anything is sent.
    void datagramOptionsRefused_data()
    {
        QTest::addColumn<QStringList>("options");
        QTest::addColumn<QString>("err");
        QTest::newRow("size 0") << QStringList{"--udp-size", "0"}
                                << QStringLiteral(
                                       "Invalid datagram size '0': give a whole number of bytes from 1 "
                                       "to 65507");
        // One more than the most a UDP datagram over IPv4 can carry: 65,535 less 20 bytes of IP
        // header and 8 of UDP header is 65,507.
        QTest::newRow("size over a datagram")
            << QStringList{"--udp-size", "65508"}
            << QStringLiteral("Invalid datagram size '65508': give a whole number of bytes from 1 to 65507");
        QTest::newRow("size with a unit")
            << QStringList{"--udp-size", "1k"}
            << QStringLiteral("Invalid datagram size '1k': give a whole number of bytes from 1 to 65507");
        QTest::newRow("ttl over 255") << QStringList{"--multicast-ttl", "256"}
                                      << QStringLiteral(
                                             "Invalid multicast TTL '256': give a whole number from 0 "
                                             "to 255");
        // A number in range, refused for its sign: only digits are taken.
        QTest::newRow("ttl signed") << QStringList{"--multicast-ttl", "+2"}
                                    << QStringLiteral("Invalid multicast TTL '+2': give a whole number from 0 to 255");
        // --udp is not given here, yet the message speaks of it, because a multicast option by
        // itself already means UDP.
        QTest::newRow("with TLS") << QStringList{"--multicast-if", "lo", "--tls"}
                                  << QStringLiteral("--udp and the TLS options contradict each other");
    }
    void datagramOptionsRefused()
    {
        QFETCH(QStringList, options);
        QFETCH(QString, err);
        // A real socket at the port given, so that a datagram sent in spite of the refusal would
        // be noticed.
        QUdpSocket device;
        QVERIFY(device.bind(QHostAddress(QHostAddress::LocalHost), 0));
        const TRun run = Run(options + QStringList{"--send", "x", "127.0.0.1", QString::number(device.localPort())});
        QVERIFY2(run.err.startsWith(QStringLiteral("testsocket: ") + err), qPrintable(run.err));
        QCOMPARE(run.status, 3);
        // Does not wait: the program has ended by now, and what it might have sent over loopback
        // would already be here.
        QVERIFY(!device.waitForReadyRead(0));
        QVERIFY(!device.hasPendingDatagrams());
    }

    // A group on an interface that is not there: said in words, nothing
    // sent, no namespace needed since the interface is looked for first.
    void multicastMissingInterface()
    {
        const TRun run = Run({"--multicast-if", "nosuchif0", "--send", "x", "239.1.2.3", "9"});
        QVERIFY2(run.err.contains(QStringLiteral("there is no network interface named \"nosuchif0\"")),
                 qPrintable(run.err));
        // The options are well formed, so this is a connection that fails, status 2, and not a
        // refusal of the arguments, status 3.
        QCOMPARE(run.status, 2);
    }

    // Sent to a group through the interface and with the TTL chosen, as the
    // member that joined it receives it; in a network namespace of its own
    // so that nothing leaves the machine.
    void multicastGroup()
    {
        if (::geteuid() != 0)
            QSKIP("multicast needs a network namespace of its own, which only root can make");
        // The member joins before the run starts, then reads the datagram
        // with the TTL it came with.
        const QString member = QStringLiteral(R"(
import socket, struct, subprocess, sys
s = socket.socket(socket.AF_INET, socket.SOCK_DGRAM)
s.bind(("239.1.2.3", 0))
s.setsockopt(socket.IPPROTO_IP, socket.IP_ADD_MEMBERSHIP, struct.pack("4s4s", socket.inet_aton("239.1.2.3"), socket.inet_aton("127.0.0.1")))
IP_RECVTTL = 12  # Linux's, which Python does not name
s.setsockopt(socket.IPPROTO_IP, IP_RECVTTL, 1)
s.settimeout(60)
run = subprocess.run([sys.argv[1], "--multicast-if", "lo", "--multicast-ttl", "3", "--send", "group hello", "239.1.2.3", str(s.getsockname()[1])])
data, ancillary, _, sender = s.recvmsg(100, 64)
ttl = [struct.unpack("i", d)[0] for level, kind, d in ancillary if kind == socket.IP_TTL]
print(run.returncode, data.decode(), ttl)
)");
        // Run() is not used here: the Python member starts the program itself, once it has joined
        // the group, and reports its exit status.
        QProcess inside;
        inside.setProcessEnvironment(NoDisplay());
        // A new namespace has a loopback interface that is down and no routes, so both are set up
        // first, and -e stops at the first command that fails. After the script text, sh takes the
        // next argument as $0, the program, and the one after it as $1, the Python code; Python
        // then finds the program in sys.argv[1].
        inside.start(QStringLiteral("unshare"),
                     {QStringLiteral("-n"), QStringLiteral("sh"), QStringLiteral("-ec"),
                      QStringLiteral("ip link set lo multicast on; ip link set lo up; ip route add 224.0.0.0/4 dev lo; "
                                     "exec python3 -c \"$1\" \"$0\""),
                      QStringLiteral(TESTSOCKET_RUN), member});
        // Blocking is fine here, as nothing in this process serves the run. The two minutes leave
        // room for the member's own limit of 60 seconds.
        QVERIFY(inside.waitForFinished(120000));
        const QString err = QString::fromUtf8(inside.readAllStandardError());
        QCOMPARE(err, QString());
        // The program's exit status, the datagram's text and the TTL it arrived with. A multicast
        // datagram has a TTL of 1 unless told otherwise, so the 3 shows that the option took
        // effect.
        QCOMPARE(QString::fromUtf8(inside.readAllStandardOutput()), QStringLiteral("0 group hello [3]\n"));
        QCOMPARE(inside.exitCode(), 0);
    }

    // The session log's rows as tab-separated text.
    void logRows()
    {
        const QString log = Path(QStringLiteral("session.tsv"));
        const TRun run = Run({"--log", log, "--send", "PING\\r\\n", "--expect", "+PONG\\r\\n", "127.0.0.1", redisPort});
        QCOMPARE(run.status, 0);
        QFile file(log);
        QVERIFY(file.open(QIODevice::ReadOnly));
        const QList<QByteArray> rows = file.readAll().split('\n');
        QVERIFY2(rows.size() >= 5, qPrintable(QString::number(rows.size())));
        QCOMPARE(rows[0], QByteArray("Time\tDirection\tBytes\tText\tHex\tResponse time"));
        // Looks for a row by its direction and text alone, because times differ from run to run.
        // The six cells match the six titles of the heading.
        const auto row = [&rows](const QByteArray& direction, const QByteArray& text) {
            return std::any_of(rows.begin(), rows.end(), [&](const QByteArray& line) {
                const QList<QByteArray> cells = line.split('\t');
                return cells.size() == 6 && cells[1] == direction && cells[3] == text;
            });
        };
        // The text column shows CR LF as escapes, four characters, so that the line ending in the
        // data does not break the row.
        QVERIFY(row("sent", "PING\\r\\n"));
        QVERIFY(row("received", "+PONG\\r\\n"));
        // The run closes the connection itself when its steps are done, and the log has that as an
        // event.
        QVERIFY(row("event", "Closed by the user"));
    }
};

// Makes a QCoreApplication, so the test program needs no display either.
QTEST_GUILESS_MAIN(TstNoWindow)
#include "tst_nowindow.moc"
