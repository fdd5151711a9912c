// Real TLS peers for the tests: certificates made with the openssl tool for
// each run (a CA, a device certificate it signed, and the faulty kinds), and
// `openssl s_server` on 127.0.0.1 at a port the system picks, recording what
// it receives and sending what it is given.
#pragma once

#include <QCryptographicHash>
#include <QDeadlineTimer>
#include <QDir>
#include <QFile>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>
#include <csignal>
#include <unistd.h>

namespace tlspeer {

// Runs the openssl tool to the end; its output, or a failure of the test.
inline QByteArray Openssl(const QStringList& arguments, const QString& directory)
{
    QProcess tool;
    tool.setWorkingDirectory(directory);
    tool.start(QStringLiteral("openssl"), arguments);
    if (!tool.waitForFinished(60000) || tool.exitStatus() != QProcess::NormalExit || tool.exitCode() != 0)
        qFatal("openssl %s failed: %s", qPrintable(arguments.join(' ')), tool.readAllStandardError().constData());
    return tool.readAllStandardOutput();
}

// Every certificate and key a test needs, in a directory of its own.
class Files {
public:
    Files()
    {
        const QString dir = dir_.path();
        Key(QStringLiteral("ca.key"));
        Openssl({"req", "-x509", "-new", "-key", "ca.key", "-out", "ca.pem", "-days", "30", "-subj", "/CN=Test CA"},
                dir);
        Signed(QStringLiteral("device"), QStringLiteral("IP:127.0.0.1,DNS:localhost"), {});
        Signed(QStringLiteral("wrongname"), QStringLiteral("IP:127.0.0.2,DNS:other.example"), {});
        Signed(QStringLiteral("expired"), QStringLiteral("IP:127.0.0.1,DNS:localhost"),
               {"-startdate", "20200101000000Z", "-enddate", "20200201000000Z"});
        Signed(QStringLiteral("client"), QStringLiteral("DNS:client.example"), {});
        Key(QStringLiteral("selfsigned.key"));
        Openssl({"req", "-x509", "-new", "-key", "selfsigned.key", "-out", "selfsigned.pem", "-days", "30", "-subj",
                 "/CN=Self Signed Device", "-addext", "subjectAltName=IP:127.0.0.1"},
                dir);
        Openssl({"pkey", "-in", "client.key", "-aes256", "-passout", "pass:s3cret", "-out", "client-encrypted.key"},
                dir);
    }

    QString Path(const QString& name) const { return dir_.filePath(name); }
    // As the openssl tool prints it: colon-separated upper-case hex.
    QString Fingerprint(const QString& certificate) const
    {
        const QByteArray line =
            Openssl({"x509", "-in", Path(certificate), "-noout", "-fingerprint", "-sha256"}, dir_.path());
        return QString::fromLatin1(line.trimmed().mid(line.indexOf('=') + 1));
    }

private:
    void Key(const QString& name)
    {
        Openssl({"genpkey", "-algorithm", "EC", "-pkeyopt", "ec_paramgen_curve:P-256", "-out", name}, dir_.path());
    }
    // Signed by the test CA through `openssl ca`, which alone can set any
    // validity dates, the past included.
    void Signed(const QString& name, const QString& san, const QStringList& dates)
    {
        const QString dir = dir_.path();
        Key(name + ".key");
        Openssl({"req", "-new", "-key", name + ".key", "-out", name + ".csr", "-subj", "/CN=" + name}, dir);
        QFile config(Path(name + ".cnf"));
        config.open(QIODevice::WriteOnly);
        config.write(QStringLiteral("[ca]\ndefault_ca = test\n[test]\ndatabase = %1/index.txt\n"
                                    "new_certs_dir = %1\nserial = %1/serial\ndefault_md = sha256\n"
                                    "default_days = 30\npolicy = any\nunique_subject = no\n"
                                    "[any]\ncommonName = supplied\n[ext]\nsubjectAltName = %2\n")
                         .arg(dir, san)
                         .toUtf8());
        config.close();
        if (!QFile::exists(Path(QStringLiteral("index.txt")))) {
            QFile(Path(QStringLiteral("index.txt"))).open(QIODevice::WriteOnly);
            QFile serial(Path(QStringLiteral("serial")));
            serial.open(QIODevice::WriteOnly);
            serial.write("1000\n");
        }
        Openssl(QStringList{"ca", "-batch", "-notext", "-config", name + ".cnf", "-cert", "ca.pem", "-keyfile",
                            "ca.key", "-in", name + ".csr", "-out", name + ".pem", "-extensions", "ext"} +
                    dates,
                dir);
    }

    QTemporaryDir dir_;
};

// The port a process listens on, from the system's socket tables: the
// process picked port 0, and says nothing of what it got.
inline quint16 ListeningPort(qint64 pid)
{
    QSet<QByteArray> inodes;
    const QDir fds(QStringLiteral("/proc/%1/fd").arg(pid));
    for (const QString& name : fds.entryList(QDir::Files | QDir::System)) {
        // Read as it stands: Qt would make the target a path.
        char target[64] = {};
        const ssize_t length = ::readlink(QFile::encodeName(fds.filePath(name)).constData(), target, sizeof target - 1);
        const QByteArray link(target, length > 0 ? int(length) : 0);
        if (link.startsWith("socket:["))
            inodes.insert(link.mid(8).chopped(1));
    }
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : table.readAll().split('\n')) {
        const QList<QByteArray> fields = line.simplified().split(' ');
        // local address, state 0A (listening), inode
        if (fields.size() > 9 && fields[3] == "0A" && inodes.contains(fields[9]))
            return quint16(fields[1].split(':').value(1).toUInt(nullptr, 16));
    }
    return 0;
}

// `openssl s_server` for one connection: what the client sends collects in
// received(); send() hands bytes to the device to send.
class Server : public QObject {
    Q_OBJECT
public:
    // `arguments` beyond the listening address, such as -cert and -key;
    // what it sends comes from `input` when given, and it ends the session
    // once all of that is sent.
    explicit Server(const QStringList& arguments, bool quiet = true, const QString& input = {})
    {
        connect(&process_, &QProcess::readyReadStandardOutput, this,
                [this] { received_ += process_.readAllStandardOutput(); });
        QStringList all{"s_server", "-accept", "127.0.0.1:0", "-naccept", "1"};
        if (quiet)
            all << "-quiet";
        // A file is always ready to be read. When the client's hello is
        // there too as the server first looks, the server sends its first
        // piece of the file, which runs the whole handshake, then reads the
        // socket it saw ready: on a blocking socket that read waits for good
        // for bytes the client never sends. Non-blocking, it comes back.
        if (!input.isEmpty()) {
            process_.setStandardInputFile(input);
            all << "-nbio";
        }
        process_.start(QStringLiteral("openssl"), all + arguments);
        if (!process_.waitForStarted(10000))
            qFatal("openssl s_server does not start");
        const QDeadlineTimer deadline(20000);
        while ((port_ = ListeningPort(process_.processId())) == 0 && !deadline.hasExpired())
            QTest::qWait(20);
        if (port_ == 0)
            qFatal("openssl s_server does not listen: %s", process_.readAllStandardError().constData());
    }
    ~Server() override
    {
        process_.kill();
        process_.waitForFinished(10000);
    }

    quint16 port() const { return port_; }
    QString portText() const { return QString::number(port_); }
    const QByteArray& received() const { return received_; }
    void send(const QByteArray& bytes) { process_.write(bytes); }
    // The device ends the session in order: close_notify, then the close.
    void endInput() { process_.closeWriteChannel(); }
    // The device vanishes: the system closes its socket, with no word of TLS.
    void kill() { ::kill(pid_t(process_.processId()), SIGKILL); }
    // The device stops reading; what then arrives stays unread, and a kill
    // afterwards resets the connection.
    void pause() { ::kill(pid_t(process_.processId()), SIGSTOP); }
    void resume() { ::kill(pid_t(process_.processId()), SIGCONT); }
    QByteArray errors() { return process_.readAllStandardError(); }

private:
    QProcess process_;
    quint16 port_ = 0;
    QByteArray received_;
};

inline QByteArray Sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256).toHex();
}

}  // namespace tlspeer
