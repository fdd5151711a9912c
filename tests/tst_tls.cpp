// TLS over the window's connection, against `openssl s_server` with
// certificates made for each run: the bytes both ways, every kind of
// certificate that fails the checks explained and refused or trusted, client
// certificates, and the ways a session ends or never starts, in words.
#include "certificatedialog.h"
#include "commandline.h"
#include "counts.h"
#include "dialogs.h"
#include "freeport.h"
#include "notafile.h"
#include "peer.h"
#include "sysutils.h"
#include "tlscontext.h"
#include "tlspeer.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QLineEdit>
#include <QMenu>
#include <QProcess>
#include <QRandomGenerator>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <linux/sockios.h>
#include <poll.h>
#include <pwd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace window;
using tlspeer::Server;

namespace {

// The main text of the box for a handshake that failed; the reason itself stands in the box's
// detail.
const QString kConnectFailed = QStringLiteral("A connection request that was already accepted could not be completed.");

// Finds the certificate box as it opens, records what it shows, and
// answers it; a box still open past the deadline is cancelled.
class CertificateAnswer : public QObject {
public:
    // Construct it before connecting: the timer looks through the top-level windows every 10 ms
    // and also runs inside the box's own event loop. With trust false it presses Cancel, so a test
    // that expects no box also fails to connect if one opens.
    explicit CertificateAnswer(bool trust) : trust_(trust)
    {
        connect(&timer_, &QTimer::timeout, this, [this] {
            for (QWidget* widget : QApplication::topLevelWidgets()) {
                auto* box = qobject_cast<TCertificateDialog*>(widget);
                if (!box || !box->isVisible() || seen_.contains(box))
                    continue;
                // Marked as seen before it is answered, because the box can still be visible at
                // the next tick and would otherwise be recorded twice.
                seen_.append(box);
                // The texts are copied now, since the box may be gone once its button has been
                // pressed.
                shown << QStringList{box->Label_problems->text(),  box->Edit_subject->text(),
                                     box->Edit_issuer->text(),     box->Edit_validFrom->text(),
                                     box->Edit_validUntil->text(), box->Edit_sha256->text()};
                modal = box->isModal();
                QPushButton* button = trust_ ? box->Button_trust : box->Button_cancel;
                // Pressed from a later turn of the event loop, after this slot has returned. The
                // button is the context object, so nothing happens if it is destroyed first, and
                // the lambda does not touch this object, which may be gone by then.
                QTimer::singleShot(0, button, [button] { button->click(); });
            }
        });
        timer_.start(10);
    }
    // For each box: problems, subject, issuer, valid from, valid until, SHA-256.
    QList<QStringList> shown;
    bool modal = false;

private:
    bool trust_;
    QTimer timer_;
    // QPointer turns null when its box is destroyed, so a later box that happens to get the same
    // address is not taken for one already answered.
    QList<QPointer<QWidget>> seen_;
};

// What is left out stays empty. An empty caFile leaves the test CA unknown, which the tests for
// unknown issuers and fingerprints depend on.
TTlsOptions Options(const QString& caFile, const QString& certFile = {}, const QString& keyFile = {},
                    const QStringList& fingerprints = {})
{
    TTlsOptions options;
    options.caFile = caFile;
    options.certFile = certFile;
    options.keyFile = keyFile;
    options.fingerprints = fingerprints;
    return options;
}

// Shared, because the window keeps using the context after the test's own expression has ended.
// Trust given in the certificate box lives in it too: see trustedForThisRunOnly().
std::shared_ptr<TTlsContext> Context(const TTlsOptions& options)
{
    return std::make_shared<TTlsContext>(options);
}

// Leaves the address field as the form has it. The click starts the connection and the tests then
// wait for its outcome, so call UseTls() before this.
void ConnectWindow(quint16 port)
{
    Form1->Edit_port->setText(QString::number(port));
    Click(Form1->Button_connect);
}

QByteArray RandomBytes(qsizetype size)
{
    // The contents are overwritten at once, so they are not cleared first. A fixed seed gives the
    // same sequence in each run, which makes a failure repeatable. fillRange() counts 32-bit
    // words, hence size / 4: 16 MiB are 4,194,304 words.
    QByteArray bytes(size, Qt::Uninitialized);
    QRandomGenerator generator(23);
    generator.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    return bytes;
}

}  // namespace

// The certificates are made once in initTestCase() and shared by the tests, while the window is
// opened and closed around each test row. A typical test starts a device, gives the window a
// context, connects and then waits for a status, a box or bytes. Helpers that answer boxes have to
// exist before the step that can open one.
class TstTls : public QObject {
    Q_OBJECT
    std::unique_ptr<tlspeer::Files> files;
    QString device;
    QString deviceKey;

private slots:
    void initTestCase()
    {
        // Comes before the files, and init() needs it too, as no window can be made without the
        // application.
        StartApplication();
        files = std::make_unique<tlspeer::Files>();
        device = files->Path(QStringLiteral("device.pem"));
        deviceKey = files->Path(QStringLiteral("device.key"));
    }
    void init() { QVERIFY(OpenForm()); }
    void cleanup() { CloseForm(); }

    void bytesExactBothWays()
    {
        // The device's certificate is issued by the CA given to the window, so the handshake
        // passes without a question.
        Server server({"-cert", device, "-key", deviceKey});
        Form1->UseTls(Context(Options(files->Path(QStringLiteral("ca.pem")))));
        ConnectWindow(server.port());
        QVERIFY(WaitFor([] { return Status() == QLatin1String("LAN Write"); }, 20000));
        // Checked before any bytes move; the tooltip names the protocol and then the cipher suite.
        QVERIFY2(Form1->StatusBar1->toolTip().startsWith(QLatin1String("TLS session: TLSv1.3, TLS_")),
                 qPrintable(Form1->StatusBar1->toolTip()));
        QCOMPARE(Form1->L_radress->text(), QStringLiteral("127.0.0.1"));

        const QByteArray down = RandomBytes(16 << 20);
        server.send(down);
        // Waits for at least the full size. Bytes too many would still be found, as they change
        // the hash.
        QVERIFY(WaitFor([] { return Form1->Memo1->Store().Size() >= (16 << 20); }, 120000));
        QCOMPARE(tlspeer::Sha256(Form1->Memo1->Bytes()), tlspeer::Sha256(down));

        // Drops the first 7 bytes of the same sequence, so that the bytes sent up differ from
        // those that came down and an echo could not pass for them.
        const QByteArray up = RandomBytes((16 << 20) + 7).right(16 << 20);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("up.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(up) == up.size());
        // Closed before it is sent, so that what was written is out of QFile's buffer and on disk.
        file.close();
        Form1->Edit_File->setText(file.fileName());
        QVERIFY(SendFile());
        QVERIFY(WaitFor([&] { return server.received().size() >= up.size(); }, 120000));
        QCOMPARE(tlspeer::Sha256(server.received()), tlspeer::Sha256(up));
        // False over TLS and true over clear text, as useTlsInTheAddressBoxMenu() checks at its
        // end: bytes that have to be encrypted first cannot go out as they stand in the file.
        QVERIFY(!Form1->CS->Socket()->PassesFiles());
    }

    void failingCertificateExplainedAndCancelled_data()
    {
        // Each row has one thing wrong. The last serves the good device certificate and leaves out
        // the CA, so the issuer is what cannot be checked.
        QTest::addColumn<QString>("certificate");
        QTest::addColumn<bool>("caFile");
        QTest::addColumn<QString>("problem");
        QTest::addColumn<QString>("issuer");
        QTest::newRow("self-signed") << "selfsigned" << true << "The certificate is self-signed"
                                     << "CN=Self Signed Device";
        QTest::newRow("expired") << "expired" << true << "The certificate has expired."
                                 << "CN=Test CA";
        QTest::newRow("wrong address") << "wrongname" << true
                                       << "The certificate is not issued for the address 127.0.0.1."
                                       << "CN=Test CA";
        QTest::newRow("unknown issuer") << "device" << false << "The certificate's issuer is unknown"
                                        << "CN=Test CA";
    }
    void failingCertificateExplainedAndCancelled()
    {
        QFETCH(QString, certificate);
        QFETCH(bool, caFile);
        QFETCH(QString, problem);
        QFETCH(QString, issuer);
        // The name in the row is the stem of both the certificate file and its key file.
        Server server({"-cert", files->Path(certificate + ".pem"), "-key", files->Path(certificate + ".key")});
        Form1->UseTls(Context(Options(caFile ? files->Path(QStringLiteral("ca.pem")) : QString())));
        CertificateAnswer answer(false);
        // Takes care of boxes other than the certificate's. After a Cancel there should be none,
        // which is checked further down.
        DialogCloser closer;
        ConnectWindow(server.port());
        QVERIFY(WaitFor([] { return Status() == QLatin1String("LAN Error"); }, 20000));

        QCOMPARE(answer.shown.size(), 1);
        QVERIFY(answer.modal);
        const QStringList& shown = answer.shown.first();
        QVERIFY2(shown[0].contains(problem), qPrintable(shown[0]));
        QVERIFY2(shown[0].startsWith(QLatin1String("The certificate of 127.0.0.1 port ")), qPrintable(shown[0]));
        // In these certificates the common name equals the file's stem, except for the self-signed
        // one.
        QCOMPARE(shown[1],
                 QStringLiteral("CN=") +
                     (certificate == QLatin1String("selfsigned") ? QStringLiteral("Self Signed Device") : certificate));
        QCOMPARE(shown[2], issuer);
        if (certificate == QLatin1String("expired")) {
            QCOMPARE(shown[3], QStringLiteral("2020-01-01 00:00:00 UTC"));
            QCOMPARE(shown[4], QStringLiteral("2020-02-01 00:00:00 UTC"));
        } else {
            // Comparing the texts compares the times, because year, month and day come first and
            // have fixed widths: "2021-..." sorts after "2020-...".
            QVERIFY(shown[3].endsWith(QLatin1String(" UTC")) && shown[4] > shown[3]);
        }
        QCOMPARE(shown[5], files->Fingerprint(certificate + ".pem"));

        // Cancel was the user's own answer: no second box to press away.
        QVERIFY2(closer.boxes.isEmpty(), qPrintable(closer.texts().join(u'|')));
        // No box tells this reason, so it is read from the socket.
        QVERIFY(Form1->CS->Socket()->ErrorReason().contains(QLatin1String("not trusted")));
        QVERIFY(!Form1->CS->Active());
        QCOMPARE(Form1->L_radress->text(), QStringLiteral("?"));
        // Nothing of the application reached the device.
        Click(Form1->Button_write);
        // Lets pending events run once, so that anything the click had queued would be sent before
        // the device is asked what it got.
        QTest::qWait(0);
        QCOMPARE(server.received(), QByteArray());
    }

    void trustedForThisRunOnly()
    {
        const QString certificate = files->Path(QStringLiteral("selfsigned.pem"));
        const QString key = files->Path(QStringLiteral("selfsigned.key"));
        // One context serves the first two connections, and the trust is remembered in it. No CA
        // is given, and the certificate is signed by itself.
        Form1->UseTls(Context(Options({})));
        {
            Server server({"-cert", certificate, "-key", key});
            CertificateAnswer answer(true);
            ConnectWindow(server.port());
            QVERIFY(WaitFor([] { return Form1->CS->Active(); }, 20000));
            // Asked once, and the answer was enough to make the connection active.
            QCOMPARE(answer.shown.size(), 1);
            Form1->Edit_write->setText(QStringLiteral("trusted"));
            Click(Form1->Button_write);
            QVERIFY(WaitFor([&] { return server.received() == "trusted"; }));
            Click(Form1->Button_disconnect);
        }
        {
            // The same certificate again, in the same run: no question.
            Server server({"-cert", certificate, "-key", key});
            // Set to cancel: if the question came again, the connection would fail and the wait
            // below would run out.
            CertificateAnswer answer(false);
            ConnectWindow(server.port());
            QVERIFY(WaitFor([] { return Form1->CS->Active(); }, 20000));
            QCOMPARE(answer.shown.size(), 0);
            Click(Form1->Button_disconnect);
        }
        {
            // A new run of the program knows nothing of it.
            Form1->UseTls(Context(Options({})));
            Server server({"-cert", certificate, "-key", key});
            CertificateAnswer answer(false);
            DialogCloser closer;
            ConnectWindow(server.port());
            QVERIFY(WaitFor([] { return Status() == QLatin1String("LAN Error"); }, 20000));
            // The question is back, and cancelling it keeps the connection from becoming active.
            QCOMPARE(answer.shown.size(), 1);
            QVERIFY(!Form1->CS->Active());
        }
    }

    void fingerprintTrustsFromTheStart_data()
    {
        QTest::addColumn<bool>("matching");
        QTest::newRow("its fingerprint") << true;
        QTest::newRow("another fingerprint") << false;
    }
    void fingerprintTrustsFromTheStart()
    {
        QFETCH(bool, matching);
        // The other row uses the fingerprint of the device's certificate: well formed, but not
        // that of the certificate served.
        const QString fingerprint = files->Fingerprint(matching ? "selfsigned.pem" : "device.pem");
        Server server({"-cert", files->Path(QStringLiteral("selfsigned.pem")), "-key",
                       files->Path(QStringLiteral("selfsigned.key"))});
        // Neither a CA nor a client certificate is given, so the fingerprint is all that can speak
        // for the device.
        Form1->UseTls(Context(Options({}, {}, {}, {fingerprint})));
        CertificateAnswer answer(false);
        DialogCloser closer;
        ConnectWindow(server.port());
        // Waits for either outcome, so that a wrong one fails at the comparison below and not by
        // running out of time.
        QVERIFY(WaitFor([] { return Form1->CS->Active() || Status() == QLatin1String("LAN Error"); }, 20000));
        QCOMPARE(Form1->CS->Active(), matching);
        // A fingerprint that does not match does not refuse by itself: the user is still asked,
        // once, and cancels here.
        QCOMPARE(answer.shown.size(), matching ? 0 : 1);
        if (matching) {
            server.send("from the device");
            QVERIFY(WaitFor([] { return Form1->Memo1->Bytes() == "from the device"; }));
        }
    }

    void clientCertificate_data()
    {
        QTest::addColumn<bool>("withCertificate");
        QTest::newRow("none given") << false;
        QTest::newRow("given") << true;
    }
    void clientCertificate()
    {
        QFETCH(bool, withCertificate);
        // The capital -Verify makes a client certificate compulsory, and -verify_return_error ends
        // the handshake when its check fails. With the lower-case form the row without a
        // certificate would connect.
        Server server({"-cert", device, "-key", deviceKey, "-Verify", "1", "-verify_return_error", "-CAfile",
                       files->Path(QStringLiteral("ca.pem"))});
        TTlsOptions options = Options(files->Path(QStringLiteral("ca.pem")));
        if (withCertificate) {
            options.certFile = files->Path(QStringLiteral("client.pem"));
            options.keyFile = files->Path(QStringLiteral("client.key"));
        }
        Form1->UseTls(Context(options));
        DialogCloser closer;
        ConnectWindow(server.port());
        if (withCertificate) {
            QVERIFY(WaitFor([] { return Form1->CS->Active(); }, 20000));
            Form1->Edit_write->setText(QStringLiteral("with a certificate"));
            Click(Form1->Button_write);
            QVERIFY(WaitFor([&] { return server.received() == "with a certificate"; }));
            // Returning here leaves the rest of the test to the row without a certificate.
            QVERIFY(closer.boxes.isEmpty());
            return;
        }
        // TLS 1.3 ends the client's handshake before the device has judged
        // it: the refusal comes as the device's first word after it.
        QVERIFY(WaitFor([&] { return !closer.boxes.isEmpty(); }, 20000));
        QVERIFY2(closer.boxes[0].detail.contains(QLatin1String("requires a client certificate")),
                 qPrintable(closer.boxes[0].detail));
        // The window may have looked connected for a moment, so the end of the connection is
        // waited for and not read at once.
        QVERIFY(WaitFor([] { return !Form1->CS->Active() && Status() != QLatin1String("Connected"); }));
    }

    // A mistyped passphrase is asked for again, the empty one too, and
    // the user may give up at any try.
    void filesAndPassphrase_data()
    {
        QTest::addColumn<QString>("cert");
        QTest::addColumn<QString>("key");
        // The answers in the order they are asked for, where "-" declines. An empty text is a real
        // answer: it is tried as a passphrase and counts as an attempt.
        QTest::addColumn<QStringList>("answers");
        QTest::addColumn<QString>("error");
        QTest::newRow("matching") << "client.pem"
                                  << "client.key" << QStringList{} << "";
        QTest::newRow("right passphrase") << "client.pem"
                                          << "client-encrypted.key" << QStringList{"s3cret"} << "";
        QTest::newRow("right at the third try") << "client.pem"
                                                << "client-encrypted.key" << QStringList{"guess", "", "s3cret"} << "";
        // The third answer is the right passphrase with a blank behind it. It has to fail, which
        // shows that answers are not trimmed.
        QTest::newRow("wrong passphrase") << "client.pem"
                                          << "client-encrypted.key" << QStringList{"guess", "", "s3cret "}
                                          << "The passphrase for the key file %2 is wrong (asked 3 times)";
        QTest::newRow("passphrase declined")
            << "client.pem"
            << "client-encrypted.key" << QStringList{"-"} << "The key file %2 is encrypted and no passphrase was given";
        QTest::newRow("declined after a wrong one") << "client.pem"
                                                    << "client-encrypted.key" << QStringList{"guess", "-"}
                                                    << "The key file %2 is encrypted and no passphrase was given";
        // Both files are valid by themselves; the mismatch is found by comparing them.
        QTest::newRow("key of another certificate")
            << "client.pem"
            << "device.key" << QStringList{} << "The key in %2 does not belong to the certificate in %1";
        QTest::newRow("missing key") << "client.pem"
                                     << "absent.key" << QStringList{}
                                     << "The key file %2 cannot be opened: No such file or directory";
        QTest::newRow("key as certificate")
            << "client.key"
            << "client.key" << QStringList{} << "The certificate file %1 holds no PEM certificate";
    }
    void filesAndPassphrase()
    {
        QFETCH(QString, cert);
        QFETCH(QString, key);
        QFETCH(QStringList, answers);
        QFETCH(QString, error);
        QList<int> attempts;
        // Records each attempt before judging it, so that questions too many show up in the list.
        // The size is checked ahead of the index: once the answers are used up the function
        // declines and does not read past their end.
        const TTlsContext::TPassphrase ask = [&](const QString& keyFile, int attempt) -> std::optional<QByteArray> {
            attempts << attempt;
            if (keyFile != files->Path(key) || attempts.size() > answers.size() || answers[attempt - 1] == "-")
                return std::nullopt;
            return answers[attempt - 1].toUtf8();
        };
        const TTlsOptions options = Options({}, files->Path(cert), files->Path(key));
        QString raised;
        try {
            // All files are read in the constructor, so a bad one is told here, before there is
            // any connection. Without an exception raised stays empty.
            TTlsContext context(options, ask);
        } catch (const ESocketError& e) {
            raised = e.Message();
        }
        // Texts are replaced by name because the messages use %1, %2, both or neither.
        error.replace(QLatin1String("%1"), options.certFile).replace(QLatin1String("%2"), options.keyFile);
        // Compares the beginning alone, as a message may go on after the expected part. For an
        // expected success this compares two empty texts, which would hold for any message, so the
        // next line requires that there be none.
        QCOMPARE(raised.left(error.size()), error);
        QCOMPARE(raised.isEmpty(), error.isEmpty());
        QList<int> asked;
        for (int i = 1; i <= answers.size(); ++i)
            asked << i;
        // The attempts must be numbered from 1 and be as many as the answers: three answers give
        // 1, 2, 3, and a key without encryption gives no question at all.
        QCOMPARE(attempts, asked);
    }

    // The files TLS is set up from are taken as any file the user names: a
    // FIFO is not waited on, a device is not read without end.
    void filesThatAreNotFilesAreRefused_data()
    {
        QTest::addColumn<QString>("role");
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        // Three roles by four kinds. The role is the word used in the message, so a row also
        // checks that the right file is blamed.
        for (const char* role : {"CA", "certificate", "key"}) {
            QTest::addRow("%s FIFO", role) << role << "FIFO"
                                           << "it is not an ordinary file (a pipe, a device or a socket)";
            QTest::addRow("%s /dev/zero", role) << role << "/dev/zero"
                                                << "it is not an ordinary file (a pipe, a device or a socket)";
            QTest::addRow("%s link to /dev/zero", role) << role << "link to /dev/zero"
                                                        << "it is not an ordinary file (a pipe, a device or a socket)";
            QTest::addRow("%s folder", role) << role << "folder"
                                             << "it is a folder";
        }
    }
    void filesThatAreNotFilesAreRefused()
    {
        QFETCH(QString, role);
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QTemporaryDir dir;
        QString path = dir.filePath(QStringLiteral("named.pem"));
        // Declared outside the branch so that the FIFO exists until the test ends.
        std::unique_ptr<TStuckFifo> fifo;
        if (kind == "FIFO")
            fifo = std::make_unique<TStuckFifo>(path);
        else if (kind == "/dev/zero")
            path = QStringLiteral("/dev/zero");
        else
            QVERIFY(MakeNotAFile(kind, path, {}).isEmpty());
        // Begins with good files in all three places and swaps in the bad one for its role, so
        // that nothing else can be the cause.
        TTlsOptions options =
            Options(role == "CA" ? path : files->Path(QStringLiteral("ca.pem")),
                    files->Path(QStringLiteral("client.pem")), files->Path(QStringLiteral("client.key")));
        if (role == "certificate")
            options.certFile = path;
        if (role == "key")
            options.keyFile = path;
        QString raised;
        try {
            TTlsContext context(options);
        } catch (const ESocketError& e) {
            raised = e.Message();
        }
        // The whole message is compared. For the CA role and a folder it reads "The CA file", the
        // path, then "cannot be opened: it is a folder".
        QCOMPARE(raised, QStringLiteral("The %1 file %2 cannot be opened: %3").arg(role, path, reason));
    }

    // Asked in the window, the user is told in the window: the passphrase
    // is asked again after a wrong one, three times in all, and a key that
    // stays closed is told in a box before the program ends.
    void aWrongPassphraseIsAskedAgainThenTold_data()
    {
        QTest::addColumn<QStringList>("answers");
        // The number of questions, which for the declined row is 1 although it has no answers: the
        // question is put and then turned down.
        QTest::addColumn<int>("asked");
        QTest::addColumn<QString>("told");
        QTest::newRow("right at the second try") << QStringList{"guess", "s3cret"} << 2 << "";
        QTest::newRow("wrong three times")
            << QStringList{"guess", "", "nope"} << 3 << "The passphrase for the key file %1 is wrong";
        QTest::newRow("declined") << QStringList{} << 1 << "The key file %1 is encrypted and no passphrase was given";
    }
    void aWrongPassphraseIsAskedAgainThenTold()
    {
        QFETCH(QStringList, answers);
        QFETCH(int, asked);
        QFETCH(QString, told);
        const QString key = files->Path(QStringLiteral("client-encrypted.key"));
        told = told.arg(key);
        DialogCloser closer;
        // Must be set before the options are used, since the passphrase box opens inside that
        // call.
        closer.inputAnswers = answers;
        // Goes through the command line parser, so the option names are tested along with what
        // they do.
        const TCommandLine commandLine =
            ParseCommandLine({"testsocket", "--tls-cert", files->Path(QStringLiteral("client.pem")), "--tls-key", key});
        QString raised;
        try {
            // The real AskPassphrase is used here, unlike in filesAndPassphrase(), which answers
            // through a function of its own.
            UseTlsOptions(*Form1, commandLine, &AskPassphrase);
        } catch (const ESocketError& e) {
            raised = e.Message();
        }
        QCOMPARE(raised.left(told.size()), told);
        QCOMPARE(raised.isEmpty(), told.isEmpty());
        QCOMPARE(closer.inputLabels.size(), asked);
        // The first question names the key file and can have no word of an earlier mistake.
        QVERIFY(closer.inputLabels[0].contains(key));
        // The second question, at index 1, has to say "try 2 of 3", and the third "try 3 of 3".
        for (int i = 1; i < asked; ++i)
            QVERIFY2(closer.inputLabels[i].contains(
                         QStringLiteral("That passphrase was wrong; try %1 of 3").arg(i + 1)),
                     qPrintable(closer.inputLabels[i]));
        QCoreApplication::processEvents();
        // A wrong or missing passphrase gives one box; a key that was opened in the end gives
        // none, even after a wrong try.
        QCOMPARE(closer.boxes.size(), told.isEmpty() ? 0 : 1);
        if (!told.isEmpty()) {
            // The box opens with the same message that the exception carried.
            QVERIFY2(closer.boxes[0].text.startsWith(raised), qPrintable(closer.boxes[0].text));
            QVERIFY2(closer.boxes[0].text.contains(QLatin1String("it ends now")), qPrintable(closer.boxes[0].text));
        }
    }

    void stalledHandshakeTimesOut()
    {
        // A device that takes the connection and never answers the hello.
        Peer peer;
        auto context = Context(Options({}));
        // Set before the window gets the context. 300 ms keeps the test short and appears in the
        // message as 0.3 s.
        context->SetHandshakeTimeoutMs(300);
        Form1->UseTls(context);
        DialogCloser closer;
        ConnectWindow(peer.port());
        QVERIFY(WaitFor([&] { return !closer.boxes.isEmpty(); }, 20000));
        QCOMPARE(closer.boxes[0].text, kConnectFailed);
        QCOMPARE(closer.boxes[0].detail, QStringLiteral("The device did not complete the TLS handshake within 0.3 s."));
        QCOMPARE(Status(), QStringLiteral("LAN Error"));
        // The hello went out: a TLS handshake record.
        QVERIFY(peer.received().startsWith("\x16\x03"));
        // The program must also close the connection on its side, or the device would be left with
        // one that nobody uses.
        QVERIFY(WaitFor([&] { return peer.disconnects() == 1; }));
    }

    void peerThatDoesNotSpeakTls()
    {
        Peer peer;
        Form1->UseTls(Context(Options({})));
        DialogCloser closer;
        ConnectWindow(peer.port());
        // The device can send only after it has taken the connection, so that is waited for first.
        QVERIFY(WaitFor([&] { return peer.last() != nullptr; }));
        // An ordinary clear text answer, such as a web server gives to a request that it cannot
        // read.
        peer.send("HTTP/1.1 400 Bad Request\r\n\r\n");
        QVERIFY(WaitFor([&] { return !closer.boxes.isEmpty(); }, 20000));
        QCOMPARE(closer.boxes[0].text, kConnectFailed);
        QVERIFY2(closer.boxes[0].detail.contains(QLatin1String("does not answer in TLS")),
                 qPrintable(closer.boxes[0].detail));
        QCOMPARE(Status(), QStringLiteral("LAN Error"));
    }

    // An alert the program sends is its own, not the device's: a device
    // that writes clear text inside the session, and one whose certificate
    // is larger than the program takes, which is told with its size.
    void theProgramsOwnAlertIsTold_data()
    {
        // Names what the device does wrong. The Python script below compares it with "garbage",
        // and "oversized" makes the chain long.
        QTest::addColumn<QString>("misdeed");
        QTest::addColumn<QString>("detail");
        QTest::newRow("clear text after the handshake")
            << "garbage"
            << "The TLS session failed: the device sent bytes that are not TLS records inside the session, and the "
               "program sent the TLS alert \"protocol version\".";
        // %1 is the size worked out below and %2 the alert, which is taken from the box.
        QTest::newRow("certificate of 250 KB")
            << "oversized"
            << "The TLS handshake failed: the device's certificate is %1 bytes, more than the 102,400 bytes the "
               "program takes, and the program sent the TLS alert \"%2\".";
    }
    void theProgramsOwnAlertIsTold()
    {
        QFETCH(QString, misdeed);
        QFETCH(QString, detail);
        // The device's chain: its own certificate, then copies of the CA's
        // until the certificate message passes 250 KB.
        const auto der = [&](const QString& name) {
            // The size that counts is that of the binary form, because TLS sends certificates as
            // DER and not as the PEM text in the file.
            return tlspeer::Openssl({"x509", "-in", files->Path(name), "-outform", "DER"}, files->Path({})).size();
        };
        const auto pem = [&](const QString& name) {
            QFile file(files->Path(name));
            return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
        };
        QByteArray chainPem = pem(QStringLiteral("device.pem"));
        QList<qsizetype> sizes{der(QStringLiteral("device.pem"))};
        const qsizetype caSize = der(QStringLiteral("ca.pem"));
        // Does not run for the other row, whose chain is the device's certificate alone. If the
        // CA's took 800 bytes, the loop would end at 313 entries, as 313 * 800 = 250,400 is the
        // first product not below 250,000.
        while (misdeed == QLatin1String("oversized") && sizes.size() * caSize < 250 * 1000) {
            chainPem += pem(QStringLiteral("ca.pem"));
            sizes << caSize;
        }
        // TLS 1.3: the request context's length and the list's, then for each
        // its length, itself and its empty extensions.
        qsizetype body = 1 + 3;
        for (const qsizetype size : sizes)
            body += 3 + size + 2;
        QFile chain(files->Path(QStringLiteral("chain.pem")));
        QVERIFY(chain.open(QIODevice::WriteOnly) && chain.write(chainPem) == chainPem.size());
        chain.close();
        // The device prints the port that the system chose and takes one connection. Writing to
        // the file descriptor goes round the TLS session, so those bytes arrive in the clear.
        // SSLError is expected when the program breaks off the handshake. The read from stdin at
        // the end keeps the process and its connection open, so the end of the session comes from
        // the program.
        const QString script = QStringLiteral(
            "import os, socket, ssl, sys\n"
            "context = ssl.SSLContext(ssl.PROTOCOL_TLS_SERVER)\n"
            "context.load_cert_chain(sys.argv[1], sys.argv[2])\n"
            "listener = socket.create_server(('127.0.0.1', 0))\n"
            "print(listener.getsockname()[1], flush=True)\n"
            "connection, _ = listener.accept()\n"
            "try:\n"
            "    session = context.wrap_socket(connection, server_side=True)\n"
            "    if sys.argv[3] == 'garbage':\n"
            "        os.write(session.fileno(), b'not TLS at all\\r\\n')\n"
            "except ssl.SSLError:\n"
            "    pass\n"
            "sys.stdin.read()\n");
        QProcess python;
        // With -c the script's own arguments start at sys.argv[1]: the chain, the key and the
        // misdeed.
        python.start(QStringLiteral("python3"), {"-c", script, chain.fileName(), deviceKey, misdeed});
        QVERIFY(python.waitForReadyRead(20000));
        const quint16 port = python.readLine().trimmed().toUShort();
        // Zero means that the line was not a number, for instance because Python did not get as
        // far as listening.
        QVERIFY(port != 0);
        Form1->UseTls(Context(Options(files->Path(QStringLiteral("ca.pem")))));
        DialogCloser closer;
        ConnectWindow(port);
        QVERIFY(WaitFor([&] { return !closer.boxes.isEmpty(); }, 20000));
        if (misdeed == QLatin1String("oversized")) {
            QCOMPARE(closer.boxes[0].text, kConnectFailed);
            // The alert is read from the box, so the test requires that one is named without
            // fixing which. An empty match fails just below.
            const QString alert = QRegularExpression(QStringLiteral("TLS alert \"([a-z ]+)\"\\.$"))
                                      .match(closer.boxes[0].detail)
                                      .captured(1);
            QVERIFY2(!alert.isEmpty(), qPrintable(closer.boxes[0].detail));
            // The size is written with Grouped(), in the form the window gives its counts.
            detail = detail.arg(Grouped(body), alert);
        }
        QCOMPARE(closer.boxes[0].detail, detail);
        QVERIFY2(WaitFor([] { return !Form1->CS->Active(); }), qPrintable(Status()));
        // The script still waits for its input to end, so it would not finish by itself.
        python.kill();
        python.waitForFinished(10000);
    }

    void sessionEnds_data()
    {
        QTest::addColumn<bool>("inOrder");
        QTest::newRow("close_notify") << true;
        QTest::newRow("no close_notify") << false;
    }
    void sessionEnds()
    {
        QFETCH(bool, inOrder);
        Server server({"-cert", device, "-key", deviceKey});
        Form1->UseTls(Context(Options(files->Path(QStringLiteral("ca.pem")))));
        DialogCloser closer;
        ConnectWindow(server.port());
        QVERIFY(WaitFor([] { return Form1->CS->Active(); }, 20000));
        server.send("last words");
        // The bytes must have arrived before the session is ended, so that the two rows differ in
        // the ending alone.
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes() == "last words"; }));
        // Ending its input makes the device close the TLS session properly. Killing it leaves the
        // closing to the system, which closes the connection but knows nothing of TLS.
        if (inOrder)
            server.endInput();
        else
            server.kill();
        // Both endings lead to the same status and keep the bytes received; the box is what tells
        // them apart.
        QVERIFY(WaitFor([] { return Status() == QLatin1String("Disconnected"); }, 20000));
        QCOMPARE(Form1->Memo1->Bytes(), QByteArray("last words"));
        // The tooltip described a session that is now over.
        QCOMPARE(Form1->StatusBar1->toolTip(), QString());
        if (inOrder) {
            QCOMPARE(closer.boxes.size(), 0);
            return;
        }
        QCOMPARE(closer.boxes.size(), 1);
        QCOMPARE(closer.boxes[0].text, QStringLiteral("An error occurred when trying to close a connection."));
        QVERIFY2(closer.boxes[0].detail.contains(QLatin1String("no close_notify")), qPrintable(closer.boxes[0].detail));
    }

    // A device that closes without ending its TLS session has closed, as
    // over clear text: while its cut is told the window already shows the
    // connection over, a Write then is one without a connection, and the
    // status stays "Disconnected".
    void aSessionCutShortEndsAsACloseDoes()
    {
        Server server({"-cert", device, "-key", deviceKey});
        Form1->UseTls(Context(Options(files->Path(QStringLiteral("ca.pem")))));
        DialogCloser closer;
        // One entry for each box, holding what the window showed while that box was open. Looking
        // afterwards would miss a status that was corrected only once the box had closed.
        QStringList during;
        closer.whileOpen = [&](const SeenBox& box) {
            // The first arg() fills three places in one pass and the second fills %4.
            during << QStringLiteral("%1 | %2 | %3 | %4")
                          .arg(box.text, Status(), Form1->L_rport->text())
                          .arg(Form1->CS->Active() ? "active" : "ended");
            // Clicked from the box's own loop, as a user would while it shows.
            if (box.text == QLatin1String("An error occurred when trying to close a connection."))
                QTimer::singleShot(0, Form1, [] {
                    Form1->Edit_write->setText(QStringLiteral("after the end"));
                    Form1->Button_write->click();
                });
        };
        ConnectWindow(server.port());
        QVERIFY(WaitFor([] { return Form1->CS->Active(); }, 20000));
        server.send("last words");
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes() == "last words"; }));
        server.kill();
        // The second box is the answer to the Write that was clicked while the first was still
        // open.
        QVERIFY(WaitFor([&] { return closer.boxes.size() >= 2; }, 20000));
        const QStringList
            expected{QStringLiteral("An error occurred when trying to close a connection. | Disconnected | ? | ended"),
                     QStringLiteral("Nie je vytvorene aktivne spojenie s RemoteHost | Disconnected | ? | ended")};
        QCOMPARE(during, expected);
        QVERIFY(closer.boxes[0].detail.contains(QLatin1String("no close_notify")));
        // Waits until the boxes are closed, so that the last two checks see the state the window
        // settles in.
        QVERIFY(WaitFor([] { return QApplication::activeModalWidget() == nullptr; }));
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
        QCOMPARE(closer.boxes.size(), 2);
    }

    // A reset is told once, as over clear text: later reads of the broken
    // session (Clear takes in what waits) must not tell it again.
    void aResetIsToldOnce()
    {
        Server server({"-cert", device, "-key", deviceKey});
        Form1->UseTls(Context(Options(files->Path(QStringLiteral("ca.pem")))));
        DialogCloser closer;
        ConnectWindow(server.port());
        QVERIFY(WaitFor([] { return Form1->CS->Active(); }, 20000));
        // The device stops reading but its system still accepts data, so what is written now stays
        // unread in its socket.
        server.pause();
        Form1->Edit_write->setText(QStringLiteral("left unread"));
        Click(Form1->Button_write);
        const int fd = Form1->CS->Socket()->SocketHandle();
        // SIOCOUTQ gives the bytes in the send queue that the other side has not acknowledged. At
        // zero the text has reached the device's system. Killed before that, the device might
        // close with nothing unread, and no reset would come.
        QVERIFY(WaitFor([fd] {
            int unacknowledged = -1;
            return ::ioctl(fd, SIOCOUTQ, &unacknowledged) == 0 && unacknowledged == 0;
        }));
        // Closing a socket that holds unread data makes Linux answer with a reset and not with an
        // ordinary end.
        server.kill();
        const QString kReset = QStringLiteral("An error occurred when trying to close a connection.");
        QVERIFY(WaitFor([&] { return closer.texts().contains(kReset); }, 20000));
        // Both clicks use the broken connection again, which gives it two chances to tell the
        // reset a second time.
        Click(Form1->Button_clear);
        Click(Form1->Button_write);
        QVERIFY(WaitFor([] { return !Form1->CS->Active(); }, 20000));
        // Counts this one text and not all boxes, because the Write above may bring a box of its
        // own.
        QCOMPARE(closer.texts().count(kReset), 1);
    }

    // A device that stops reading fills the socket in the middle of a
    // record; a stop of the file then must not let that record stand in
    // for the next bytes sent, nor keep it back when nothing follows: the
    // device gets the file's first bytes, as many as the stop says were
    // sent, then what was written after.
    void aStoppedFileIsCutAtWhatItSaysWasSent_data()
    {
        QTest::addColumn<QByteArray>("after");
        QTest::newRow("then a write") << QByteArray("after the stop");
        QTest::newRow("then nothing") << QByteArray();
    }
    void aStoppedFileIsCutAtWhatItSaysWasSent()
    {
        QFETCH(QByteArray, after);
        Server server({"-cert", device, "-key", deviceKey});
        Form1->UseTls(Context(Options(files->Path(QStringLiteral("ca.pem")))));
        DialogCloser closer;
        ConnectWindow(server.port());
        QVERIFY(WaitFor([] { return Form1->CS->Active(); }, 20000));
        // With room for less than a piece of the file, the socket fills in
        // the middle of a piece, not between two.
        const int fd = Form1->CS->Socket()->SocketHandle();
        // 64 KiB as asked for; Linux doubles the value for its own bookkeeping. Setting it also
        // turns off the automatic growth of the buffer.
        const int room = 64 << 10;
        QCOMPARE(::setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &room, sizeof room), 0);
        // Must come before the sending, or the device would go on emptying the socket.
        server.pause();
        // 64 MiB is far more than the buffers on the two sides take, so the sending is certain to
        // stall before the file ends.
        const QByteArray content = RandomBytes(64 << 20);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("big.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        file.close();
        Form1->Edit_File->setText(file.fileName());
        Click(Form1->Btn_sendFile);
        QVERIFY(WaitFor(
            [fd] {
                // poll() with no waiting time returns 0 when the socket cannot take more.
                // WaitFor() is used so that the window can go on sending between the checks.
                pollfd writable{fd, POLLOUT, 0};
                return ::poll(&writable, 1, 0) == 0;
            },
            30000));
        Form1->Action_stopSending->trigger();
        QVERIFY(WaitFor([&] { return !closer.boxes.isEmpty(); }, 20000));
        const QRegularExpressionMatch stopped =
            QRegularExpression(QStringLiteral("^Sending stopped: %1 of").arg(kCountPattern))
                .match(closer.boxes[0].text);
        // The count in this box is the promise that the rest of the test holds the program to.
        QVERIFY2(stopped.hasMatch(), qPrintable(closer.boxes[0].text));
        const qsizetype sent = CountOf(stopped.captured(1));
        // Until now the device has read nothing since the pause. It first gets what was waiting in
        // the buffers and then, in one row, the text written after the stop.
        server.resume();
        if (!after.isEmpty()) {
            Form1->Edit_write->setText(QString::fromLatin1(after));
            Click(Form1->Button_write);
        }
        // Waits for at least the promised bytes, then requires exactly that many. If the box said
        // 1,000,000, the device must get the first 1,000,000 bytes of the file and then the 14 of
        // "after the stop".
        QVERIFY(WaitFor([&] { return server.received().size() >= sent + after.size(); }, 60000));
        QCOMPARE(server.received().size(), sent + after.size());
        QVERIFY(server.received() == content.left(sent) + after);
        // The one box is the stop itself; finishing the record and writing on must not bring
        // another.
        QCOMPARE(closer.boxes.size(), 1);
    }

    void renegotiationIsTold()
    {
        // Without -quiet the device takes "r" on its input as the command
        // to renegotiate, and sends other lines as they are.
        Server server({"-cert", device, "-key", deviceKey, "-tls1_2"}, false);
        Form1->UseTls(Context(Options(files->Path(QStringLiteral("ca.pem")))));
        DialogCloser closer;
        ConnectWindow(server.port());
        QVERIFY(WaitFor([] { return Form1->CS->Active(); }, 20000));
        // The version is checked because renegotiation exists in TLS 1.2 and was removed in 1.3.
        QVERIFY2(Form1->StatusBar1->toolTip().startsWith(QLatin1String("TLS session: TLSv1.2, ")),
                 qPrintable(Form1->StatusBar1->toolTip()));
        server.send("r\n");
        QVERIFY2(WaitFor(
                     [] {
                         return Form1->StatusBar1->toolTip().endsWith(
                             QLatin1String("(renegotiated by the device once)"));
                     },
                     20000),
                 qPrintable(Form1->StatusBar1->toolTip()));
        // Sent after the renegotiation, to show that the session still carries data in both
        // directions.
        server.send("after\n");
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes() == "after\n"; }));
        Form1->Edit_write->setText(QStringLiteral("both ways"));
        Click(Form1->Button_write);
        // Looks for the text and not for equality, as without -quiet the device prints lines of
        // its own as well.
        QVERIFY(WaitFor([&] { return server.received().contains("both ways"); }));
        QCOMPARE(closer.boxes.size(), 0);
    }

    // A broker on a TLS listener: CONNECT, SUBSCRIBE and a PUBLISH that
    // comes back, written as hex bytes, as a user tries a device on 8883.
    void mqttBrokerOverTls()
    {
        // The port has to be known before the broker starts, as it is written into the
        // configuration.
        const quint16 port = FreeTcpPort();
        QTemporaryDir dir;
        QFile config(dir.filePath(QStringLiteral("mosquitto.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        // Started as root, the broker would become its own user, who cannot
        // read the test's key: it stays who the test is.
        config.write(QStringLiteral("listener %1 127.0.0.1\ncafile %2\ncertfile %3\nkeyfile %4\nuser %5\n"
                                    "allow_anonymous true\npersistence false\nlog_dest none\n")
                         .arg(port)
                         .arg(files->Path(QStringLiteral("ca.pem")), device, deviceKey,
                              QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name))
                         .toUtf8());
        // Closing writes out what is buffered, so the broker finds the whole file.
        config.close();
        QProcess broker;
        broker.start(QStringLiteral("/usr/sbin/mosquitto"), {"-c", config.fileName()});
        QVERIFY(broker.waitForStarted(10000));
        // A started process is not yet listening. The check asks for the port of this very
        // process, so another program on the same port would not pass for it.
        QVERIFY(WaitFor([&] { return tlspeer::ListeningPort(broker.processId()) == port; }, 20000));

        Form1->UseTls(Context(Options(files->Path(QStringLiteral("ca.pem")))));
        DialogCloser closer;
        ConnectWindow(port);
        QVERIFY(WaitFor([] { return Form1->CS->Active(); }, 20000));
        // Uses the window's own command for writing hex, so its conversion of the text to bytes is
        // tested as well.
        const auto writeHex = [](const char* hex) {
            Form1->Edit_write->setText(QString::fromLatin1(hex));
            Form1->Action_writeHex->trigger();
        };
        writeHex("10 0E 00 04 4D 51 54 54 04 02 00 3C 00 02 74 73");
        // Each packet is sent after the answer to the one before it has arrived, since the broker
        // takes a subscription only from a client it has accepted.
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes() == QByteArray::fromHex("20020000"); }));
        writeHex("82 08 00 01 00 03 61 2F 62 00");
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes().endsWith(QByteArray::fromHex("9003000100")); }));
        writeHex("30 08 00 03 61 2F 62 68 69 21");
        // The published packet comes back with the same ten bytes, because the client has
        // subscribed to the topic it publishes to.
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes().endsWith(QByteArray::fromHex("30080003612F62686921")); }));
        // The three answers, of 4, 5 and 10 bytes, and nothing before, between or after them.
        QCOMPARE(Form1->Memo1->Bytes(), QByteArray::fromHex("20020000"
                                                            "9003000100"
                                                            "30080003612F62686921"));
        QCOMPARE(closer.boxes.size(), 0);
        broker.terminate();
        QVERIFY(broker.waitForFinished(10000));
    }

    // A screen reader names each field by its caption, reads the reasons
    // when the box opens, and Enter never trusts.
    void certificateBoxIsReadRightly()
    {
        // Filled in by hand, so the box is tested without a device, a handshake or the files.
        TCertificate certificate;
        certificate.problems << QStringLiteral("The certificate has expired.");
        certificate.subject = QStringLiteral("CN=plc");
        certificate.issuer = QStringLiteral("CN=plant CA");
        certificate.notBefore = QDateTime(QDate(2020, 1, 1), QTime(0, 0), Qt::UTC);
        certificate.notAfter = QDateTime(QDate(2021, 1, 1), QTime(0, 0), Qt::UTC);
        certificate.sha256 = QByteArray(32, '\xab');
        TCertificateDialog box(certificate, QStringLiteral("10.0.0.5 port 8883"), Form1);
        box.show();
        // Focus and the default button are settled as the window is shown, and the checks below
        // depend on both.
        QVERIFY(QTest::qWaitForWindowExposed(&box));
        const QList<QPair<QWidget*, QString>> fields{{box.Edit_subject, "Subject:"},
                                                     {box.Edit_issuer, "Issuer:"},
                                                     {box.Edit_validFrom, "Valid from:"},
                                                     {box.Edit_validUntil, "Valid until:"},
                                                     {box.Edit_sha256, "SHA-256:"}};
        for (const auto& [field, name] : fields) {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(field);
            QCOMPARE(accessible->text(QAccessible::Name), name);
            // The fields show text that is not edited, yet the keyboard has to reach them, or a
            // user without a mouse could not read them one by one.
            QVERIFY(field->focusPolicy() & Qt::TabFocus);
            // One run of attributes over the whole text: a screen reader
            // builds the line it speaks from the runs.
            int start = -1;
            int end = -1;
            QVERIFY(accessible->textInterface());
            // Asked at offset 0, the run has to reach from 0 to the length of the text. A shorter
            // run would mean that the line is spoken in parts.
            accessible->textInterface()->attributes(0, &start, &end);
            QCOMPARE(QPair(start, end), QPair(0, int(qobject_cast<QLineEdit*>(field)->text().size())));
        }
        // 32 bytes as two digits and a colon each, without the last colon: 95 characters.
        QCOMPARE(box.Edit_sha256->text(), QString(QStringLiteral("AB:")).repeated(32).chopped(1));
        QCOMPARE(box.Edit_validUntil->text(), QStringLiteral("2021-01-01 00:00:00 UTC"));
        // A screen reader reads a box's labels as it opens: the reason is
        // heard from its label, once, and not again from the box's own
        // description.
        QAccessibleInterface* reason = QAccessible::queryAccessibleInterface(box.Label_problems);
        QCOMPARE(reason->role(), QAccessible::StaticText);
        QVERIFY(reason->text(QAccessible::Name).contains(QLatin1String("The certificate has expired.")));
        QVERIFY(reason->text(QAccessible::Name).contains(QLatin1String("10.0.0.5 port 8883")));
        const QString said = QAccessible::queryAccessibleInterface(&box)->text(QAccessible::Description);
        QVERIFY2(!said.contains(QLatin1String("The certificate has expired.")), qPrintable(said));
        QVERIFY(box.Button_cancel->isDefault() && !box.Button_trust->isDefault());
        QCOMPARE(QApplication::focusWidget(), box.Button_cancel);
        // Return presses the default button, which is Cancel, so the result is Rejected.
        QTest::keyClick(&box, Qt::Key_Return);
        QCOMPARE(box.result(), int(QDialog::Rejected));
    }

    // Listening over TLS the program is the server: a device that dials in
    // checks the program's own certificate, and bytes go both ways.
    void listeningServesTheDeviceThatDialsIn()
    {
        // The certificate that the device uses in other tests now belongs to the program. No CA is
        // given, as the one that dials in is not asked for a certificate.
        Form1->UseTls(Context(Options({}, device, deviceKey)));
        Form1->Action_listen->setChecked(true);
        Form1->Edit_adresa->setText(QStringLiteral("127.0.0.1"));
        // Port 0 lets the system pick a free port, which the status line then names.
        Form1->Edit_port->setText(QStringLiteral("0"));
        Click(Form1->Button_connect);
        const QString status = Status();
        QVERIFY2(status.startsWith(QLatin1String("Listening on 127.0.0.1:")), qPrintable(status));
        const QString port = status.section(u':', -1);

        QProcess client;
        // -verify_return_error makes openssl give up when the certificate is not accepted;
        // otherwise it would report the problem and go on. -verify_ip also checks the address, and
        // -quiet keeps session details out of the output.
        client.start(QStringLiteral("openssl"),
                     {"s_client", "-connect", "127.0.0.1:" + port, "-CAfile", files->Path(QStringLiteral("ca.pem")),
                      "-verify_return_error", "-verify_ip", "127.0.0.1", "-quiet"});
        QVERIFY(client.waitForStarted(10000));
        QByteArray heard;
        // The output can come in several pieces, so they are joined before the comparison.
        connect(&client, &QProcess::readyReadStandardOutput, this, [&] { heard += client.readAllStandardOutput(); });
        QVERIFY(WaitFor([] { return Status() == QLatin1String("LAN Write"); }, 20000));
        QVERIFY2(Form1->StatusBar1->toolTip().startsWith(QLatin1String("TLS session: TLSv1.3")),
                 qPrintable(Form1->StatusBar1->toolTip()));
        client.write("from the device\n");
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes() == "from the device\n"; }, 20000));
        Form1->Edit_write->setText(QStringLiteral("to the device"));
        Click(Form1->Button_write);
        QVERIFY(WaitFor([&] { return heard == "to the device"; }, 20000));
        Click(Form1->Button_disconnect);
        // The client ends by itself once the program has closed the connection; it is not killed
        // here.
        QVERIFY(client.waitForFinished(20000));
    }

    // Without a certificate of its own it could only fail every device that
    // dials in: it says so at once and does not listen.
    void listeningNeedsTheProgramsOwnCertificate()
    {
        // A CA alone lets the program check others but gives it nothing to show to a device that
        // dials in.
        Form1->UseTls(Context(Options(files->Path(QStringLiteral("ca.pem")))));
        Form1->Action_listen->setChecked(true);
        Form1->Edit_adresa->setText(QStringLiteral("127.0.0.1"));
        Form1->Edit_port->setText(QStringLiteral("0"));
        DialogCloser closer;
        Click(Form1->Button_connect);
        QVERIFY(WaitFor([&] { return !closer.boxes.isEmpty(); }));
        // The box has to name both options, because a certificate is of no use without its key.
        QVERIFY2(closer.boxes[0].detail.contains(QLatin1String("--tls-cert FILE --tls-key FILE")),
                 qPrintable(closer.boxes[0].detail));
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
    }

    void useTlsInTheAddressBoxMenu()
    {
        QAction* menu = nullptr;
        // The menu hangs on the address field as an action with a submenu and is found by its
        // text. The check after the loop stops the test before a null pointer is used.
        for (QAction* action : Form1->Edit_adresa->actions())
            if (action->menu() && action->text() == QLatin1String("Connection"))
                menu = action;
        QVERIFY(menu);
        QAction* useTls = Form1->Action_useTls;
        QVERIFY(menu->menu()->actions().contains(useTls));
        QCOMPARE(useTls->text(), QStringLiteral("Use &TLS"));
        QVERIFY(useTls->isCheckable() && !useTls->isChecked());
        // Clear text is where a new window starts; triggering the action twice has to lead back to
        // it.
        QVERIFY(!Form1->CS->Tls());
        useTls->trigger();
        QVERIFY(useTls->isChecked() && Form1->CS->Tls());
        useTls->trigger();
        QVERIFY(!Form1->CS->Tls());

        // Clear text afterwards, as before.
        Peer peer;
        // Connects after TLS has been on and off again. The bytes arrive as sent, files can be
        // passed on directly and the tooltip has no session to describe.
        QVERIFY(ConnectTo(peer));
        peer.send("plain");
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes() == "plain"; }));
        QVERIFY(Form1->CS->Socket()->PassesFiles());
        QCOMPARE(Form1->StatusBar1->toolTip(), QString());
    }
};

QTEST_MAIN(TstTls)
#include "tst_tls.moc"
