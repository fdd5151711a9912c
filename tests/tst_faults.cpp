// Faulty peers and careless use: nothing hangs, nothing crashes, no byte is
// lost without the user being told.
#include "counts.h"
#include "dialogs.h"
#include "peer.h"
#include "plainpeer.h"
#include "procstatus.h"
#include "stalledlistener.h"
#include "windowfixture.h"

#include <QDir>
#include <QRandomGenerator>
#include <QTemporaryDir>
#include <QRegularExpression>
#include <QTest>
#include <QThread>
#include <arpa/inet.h>
#include <atomic>
#include <future>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/fsuid.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <thread>
#include <unistd.h>

using namespace window;

namespace {

int TcpState(int fd)
{
    tcp_info info{};
    socklen_t length = sizeof info;
    return ::getsockopt(fd, IPPROTO_TCP, TCP_INFO, &info, &length) == 0 ? info.tcpi_state : -1;
}

// What the system has taken from `fd` but not yet put on the wire.
int NeverSent(int fd)
{
    int unsent = 0;
    return ::ioctl(fd, SIOCOUTQNSD, &unsent) == 0 ? unsent : -1;
}

// What the system holds received on `fd` that the program has not read.
int Unread(int fd)
{
    int waiting = 0;
    return ::ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : -1;
}

// The count of a "were not sent" box, 0 without one.
qint64 NotSent(const QStringList& texts)
{
    static const QRegularExpression count(kCountPattern + QStringLiteral(" bytes? (?:were|was) not sent"));
    for (const QString& text : texts)
        if (const QRegularExpressionMatch match = count.match(text); match.hasMatch())
            return CountOf(match.captured(1));
    return 0;
}

}  // namespace

class TstFaults : public QObject {
    Q_OBJECT
    std::unique_ptr<Peer> peer;
    QTemporaryDir dir;

    QString File(const char* name, const QByteArray& content)
    {
        QFile file(dir.filePath(QString::fromLatin1(name)));
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return file.fileName();
    }
    // Connects to `device` and sends it a file it does not read yet, so that
    // part of it waits in this side's system; the file's bytes.
    QByteArray ConnectAndSendUnread(PlainPeer& device)
    {
        Form1->Edit_port->setText(QString::number(device.port));
        Click(Form1->Button_connect);
        if (!WaitFor([&device] { return Form1->CS->Active() && device.Accept(); }))
            return {};
        QByteArray content(256 << 10, Qt::Uninitialized);
        for (qsizetype i = 0; i < content.size(); ++i)
            content[i] = char(i * 7 + i / 251);
        Form1->Edit_File->setText(File("unread.bin", content));
        if (!SendFile() || Form1->CS->Socket()->PendingBytes() != 0)
            return {};
        return content;
    }
    // Clicks Send File with a device that does not read: the send has begun,
    // holds the button grey, and waits for the device.
    static bool SendHeld()
    {
        Click(Form1->Btn_sendFile);
        return WaitFor([] { return Form1->FileStream && Form1->FileStream->Sent() > 0; }) &&
               !Form1->Btn_sendFile->isEnabled();
    }
    // Runs the message loop as the program does; `close` decides when the
    // window is closed. True when the loop ended by itself.
    bool RunUntilClosed(const std::function<bool()>& close)
    {
        QTimer poll;
        // The loop goes on after the window is gone, while its connections
        // finish closing: the pointer tells it is gone.
        const QPointer<TForm1> form(Form1);
        QObject::connect(&poll, &QTimer::timeout, [&] {
            if (form && form->isVisible() && close())
                form->close();
        });
        poll.start(5);
        // Ends with this run: one left armed would end a later test's
        // dialogs and loops, and write to this frame when it is gone.
        bool timedOut = false;
        QTimer deadline;
        deadline.setSingleShot(true);
        QObject::connect(&deadline, &QTimer::timeout, [&] {
            timedOut = true;
            QCoreApplication::exit(1);
        });
        deadline.start(20000);
        Application->Run();
        Form1 = nullptr;
        return !timedOut;
    }

    // Past the view's memory budget reading stops and the user is told
    // once; `burst` is what the peer sent, `shown` what the view took.
    void StopReadingAtTheBudget(DialogCloser& closer, QByteArray& burst, qint64& shown)
    {
        // The view takes memory in chunks of a few MiB: the budget spans two,
        // so reading stops a read past the first. What is left of the burst
        // must fit in what the system holds for the window, or it would wait
        // in the device's queue, where the window cannot count it; so the
        // burst ends little more than two reads past the first chunk.
        Form1->ReceiveBudget = 4 << 20;
        QVERIFY(ConnectTo(*peer));
        // Room for it whatever the system's tuning made of the window's
        // receive queue: on a busy machine it grows slowly, and the rest
        // would wait at the device instead.
        const int room = 1 << 20;
        QCOMPARE(::setsockopt(Form1->CS->Socket()->SocketHandle(), SOL_SOCKET, SO_RCVBUF, &room, sizeof room), 0);
        burst = QByteArray((2 << 20) + (128 << 10), 'f');
        peer->send(burst);
        QVERIFY(WaitFor([&] { return closer.boxes.size() == 1; }));
        QVERIFY2(closer.boxes[0].text.contains(QStringLiteral("Reading from the device has stopped")) &&
                     closer.boxes[0].text.contains(QStringLiteral("Clear")),
                 qPrintable(closer.boxes[0].text));
        QCOMPARE(closer.boxes[0].title, kTitle);
        QCOMPARE(Status(), QStringLiteral("LAN Write"));
        QVERIFY(Form1->CS->Socket()->ReadingHeld());
        shown = Form1->Memo1->Store().Size();
        // The data received and the memory it takes are told apart, beside
        // the budget and how it is reckoned.
        const QRegularExpressionMatch told =
            QRegularExpression(QStringLiteral("the view holds %1 bytes received, which take ([0-9.]+) MiB of "
                                              "memory, and the view may take 4.0 MiB \\(half of the machine's "
                                              "memory, less what the program used when it started\\)")
                                   .arg(kCountPattern))
                .match(closer.boxes[0].text);
        QVERIFY2(told.hasMatch(), qPrintable(closer.boxes[0].text));
        QCOMPARE(CountOf(told.captured(1)), shown);
        QVERIFY(told.captured(2).toDouble() * (1 << 20) >= double(shown));
        QVERIFY(shown <= Form1->ReceiveBudget);
        QVERIFY(shown > Form1->ReceiveBudget / 2);
        // Nothing more is read while held, and the user is told only once.
        peer->send("more");
        QVERIFY2(WaitFor([&] { return Form1->CS->Socket()->ReceiveLength() == burst.size() - shown + 4; }),
                 qPrintable(QStringLiteral("%1 waiting of %2")
                                .arg(Form1->CS->Socket()->ReceiveLength())
                                .arg(burst.size() - shown + 4)));
        QCoreApplication::processEvents();
        QCOMPARE(Form1->Memo1->Store().Size(), shown);
        QCOMPARE(closer.boxes.size(), 1);
    }

private slots:
    void initTestCase()
    {
        StartApplication();
        QVERIFY(dir.isValid());
    }
    void init()
    {
        QVERIFY(OpenForm());
        peer = std::make_unique<Peer>();
    }
    void cleanup()
    {
        CloseForm();
        peer.reset();
    }

    void peerThatNeverReads_data()
    {
        QTest::addColumn<bool>("closeWindow");
        QTest::newRow("then Disconnect") << false;
        QTest::newRow("then the window is closed") << true;
    }
    void peerThatNeverReads()
    {
        QFETCH(bool, closeWindow);
        DialogCloser closer;
        peer->setReading(false);
        QVERIFY(ConnectTo(*peer));
        Form1->Edit_File->setText(File("64mib.bin", QByteArray(64 << 20, 'n')));
        QVERIFY(SendHeld());
        // The file's rest counts as not yet sent.
        const qint64 pending = Form1->CS->Socket()->PendingBytes();
        QVERIFY(pending > 0);
        QVERIFY(pending >= (64 << 20) - Form1->FileStream->Sent());
        if (closeWindow) {
            // As after Disconnect: the file's rest is counted, and the
            // program waits for the device to take what the system holds.
            QTimer readOn;
            connect(&readOn, &QTimer::timeout, this, [this] {
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (widget->objectName() == QLatin1String("FinishSending") && widget->isVisible())
                        peer->setReading(true);
            });
            readOn.start(10);
            QVERIFY(RunUntilClosed([] { return true; }));
            QCOMPARE(closer.boxes.size(), 1);
            Application->CreateForm(Form1);
        } else {
            Click(Form1->Button_disconnect);
            QCOMPARE(closer.boxes.size(), 1);
            QCOMPARE(CountIn({closer.boxes[0].text}, kNotSentCount), pending);
            QCOMPARE(Status(), QStringLiteral("Disconnected"));
            QVERIFY(!Form1->Button_disconnect->isEnabled());
            QVERIFY(WaitFor([] { return Form1->Btn_sendFile->isEnabled(); }));
            QCOMPARE(closer.boxes.size(), 1);
        }
        // Once the peer reads again it finds the connection closed, after
        // every byte the system took. The close box's loop may let the system
        // take more after `pending` was read: the box's count is what the
        // device never gets.
        peer->setReading(true);
        QVERIFY(WaitFor([this] { return peer->disconnects() == 1; }));
        const qint64 notSent = CountIn({closer.boxes[0].text}, kNotSentCount);
        QVERIFY(notSent > 0 && notSent <= pending);
        QCOMPARE(peer->received().size(), (qint64(64) << 20) - notSent);
    }

    // The device has sent bytes the window has not read yet when the window
    // closes, and has not yet taken all the window sent: the close must not
    // be a reset, which would drop both.
    void closingWhileTheDeviceTalksEndsInOrder_data()
    {
        QTest::addColumn<QByteArray>("reply");
        QTest::addColumn<bool>("urgentFirst");
        QTest::addColumn<bool>("closeWindow");
        QTest::newRow("a greeting, then Disconnect") << QByteArray("hello") << false << false;
        QTest::newRow("an urgent byte and more, then Disconnect") << QByteArray("!after the mark") << true << false;
        QTest::newRow("32 KiB, then Disconnect") << QByteArray(32 << 10, 'r') << false << false;
        QTest::newRow("a greeting, then the window is closed") << QByteArray("hello") << false << true;
    }
    void closingWhileTheDeviceTalksEndsInOrder()
    {
        QFETCH(QByteArray, reply);
        QFETCH(bool, urgentFirst);
        QFETCH(bool, closeWindow);
        DialogCloser closer;
        PlainPeer device;
        const QByteArray content = ConnectAndSendUnread(device);
        QVERIFY(!content.isEmpty());
        const int fd = Form1->CS->Socket()->SocketHandle();
        QVERIFY(NeverSent(fd) > 0);
        QVERIFY(device.Send(reply.left(1), urgentFirst ? MSG_OOB : 0) && device.Send(reply.mid(1)));
        // No event is handled until the click: the window has not read a byte.
        QDeadlineTimer deadline(5000);
        int waiting = 0;
        while ((::ioctl(fd, FIONREAD, &waiting) != 0 || waiting < reply.size()) && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        QCOMPARE(qsizetype(waiting), reply.size());
        QCOMPARE(Form1->Memo1->Store().Size(), 0);

        if (closeWindow) {
            CloseForm();
        } else {
            Click(Form1->Button_disconnect);
            QCOMPARE(Status(), QStringLiteral("Disconnected"));
            QCOMPARE(Form1->Memo1->Bytes(), reply);
            QCOMPARE(closer.texts(), QStringList());
        }
        QVERIFY(WaitFor([&device] { return device.ReadOn(); }));
        QCOMPARE(device.error, 0);
        QCOMPARE(device.received.size(), content.size());
        QVERIFY(device.received == content);
    }

    // A device that floods the window and never reads. Disconnect still ends
    // at once; what the device did not get is what the window says was not
    // sent, and once the flood has stopped the end is in order.
    void closingWhileTheDeviceFloods_data()
    {
        QTest::addColumn<bool>("held");
        QTest::addColumn<bool>("stopped");
        QTest::newRow("endless, the view reading") << false << false;
        QTest::newRow("endless, reading held at the view's budget") << true << false;
        QTest::newRow("stopped, reading held at the view's budget") << true << true;
    }
    void closingWhileTheDeviceFloods()
    {
        QFETCH(bool, held);
        QFETCH(bool, stopped);
        DialogCloser closer;
        if (held)
            Form1->ReceiveBudget = 4 << 20;
        PlainPeer device;
        const QByteArray content = ConnectAndSendUnread(device);
        QVERIFY(!content.isEmpty());
        QVERIFY(NeverSent(Form1->CS->Socket()->SocketHandle()) > 0);
        device.Flood();
        if (held)
            QVERIFY(WaitFor([&closer] { return Form1->CS->Socket()->ReadingHeld() && closer.boxes.size() == 1; }));
        else
            QVERIFY(WaitFor([] { return Form1->Memo1->Store().Size() > (4 << 20); }));
        // The read that reached the budget may have taken all there was:
        // the flood is stopped once the device has sent more than the window
        // will show, whenever a busy machine lets it.
        if (held)
            QVERIFY(WaitFor([] { return Unread(int(Form1->CS->Socket()->SocketHandle())) > 0; }));
        if (stopped)
            device.StopFlood();
        QElapsedTimer click;
        click.start();
        Click(Form1->Button_disconnect);
        // Seconds would be a freeze; it takes milliseconds.
        QVERIFY2(click.elapsed() < 5000, qPrintable(QStringLiteral("%1 ms").arg(click.elapsed())));
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
        QCOMPARE(Form1->Memo1->Bytes().count('f'), Form1->Memo1->Store().Size());
        QVERIFY(WaitFor([&device] { return device.ReadOn(); }));
        device.StopFlood();
        const qint64 notSent = NotSent(closer.texts());
        QVERIFY2(device.received.size() + notSent == content.size(),
                 qPrintable(QStringLiteral("the device got %1 bytes of %2, %3 reported not sent")
                                .arg(device.received.size())
                                .arg(content.size())
                                .arg(notSent)));
        QVERIFY(content.startsWith(device.received));
        if (held)
            QVERIFY2(closer.texts().filter(QStringLiteral("were not shown")).size() == 1,
                     qPrintable(closer.texts().join(u'|')));
        // With the flood going on, the device's own sending may take the
        // news of a reset; without it, the end it reads is the truth.
        if (stopped)
            QCOMPARE(device.error, 0);
    }

    void peerBreaksOffInTheMiddleOfAFile_data()
    {
        QTest::addColumn<bool>("reset");
        QTest::newRow("reset") << true;
        QTest::newRow("close") << false;
    }
    void peerBreaksOffInTheMiddleOfAFile()
    {
        QFETCH(bool, reset);
        DialogCloser closer;
        peer->setReading(false);
        QVERIFY(ConnectTo(*peer));
        Form1->Edit_File->setText(File("break.bin", QByteArray(64 << 20, 'b')));
        QVERIFY(SendHeld());
        QVERIFY(Form1->CS->Socket()->PendingBytes() > 0);
        if (reset)
            peer->resetLast();
        else
            peer->closeLast();
        QVERIFY(WaitFor([] { return !Form1->CS->Active(); }));
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
        QVERIFY(closer.texts().contains(
            QStringLiteral("An error occurred when trying to write to the socket connection.")));
        QVERIFY2(closer.texts().last().contains(QStringLiteral("were not sent")), qPrintable(closer.texts().last()));
        QCOMPARE(Form1->L_rhost->text(), QStringLiteral("?"));
        // The send ends with the connection; its count was the last word.
        QVERIFY(WaitFor([] { return Form1->Btn_sendFile->isEnabled(); }));
        QVERIFY(closer.texts().last().contains(QStringLiteral("were not sent")));
    }

    void floodWhileTheUserWorks()
    {
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        peer->flood(QByteArray(1 << 16, 'f'));
        QVERIFY(WaitFor([] { return Form1->Memo1->Store().Size() > (4 << 20); }));
        Click(Form1->Button_clear);
        QVERIFY(Form1->Memo1->Store().Size() < (4 << 20));
        QVERIFY(WaitFor([] { return Form1->Memo1->Store().Size() > (1 << 20); }));
        Form1->Memo1->setFocus();
        QTest::keyClicks(Form1->Memo1, "typed");
        Form1->resize(760, 520);
        QVERIFY(WaitFor([] { return Form1->Memo1->Store().Size() > (3 << 20); }));
        QCOMPARE(Form1->Memo1->geometry().width(), 760);
        Click(Form1->Button_disconnect);
        peer->stopFlood();
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
        const QByteArray bytes = Form1->Memo1->Bytes();
        QVERIFY(bytes.contains("typed"));
        QCOMPARE(bytes.count('f'), bytes.size() - 5);
        QVERIFY(closer.boxes.isEmpty());
        QVERIFY(WaitFor([this] { return peer->disconnects() == 1; }));
    }

    // "!" marks the byte sent as urgent data.
    void urgentBytesAreShownInOrder_data()
    {
        QTest::addColumn<QByteArray>("script");
        QTest::newRow("between data") << QByteArray("a!Xbcd");
        QTest::newRow("first") << QByteArray("!Xbcd");
        QTest::newRow("last") << QByteArray("abc!X");
        QTest::newRow("two in a row") << QByteArray("a!X!Ybc");
        QTest::newRow("zero byte") << QByteArray("a!\0b", 4);
    }
    void urgentBytesAreShownInOrder()
    {
        QFETCH(QByteArray, script);
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        int reads = 0;
        const auto read = Form1->CS->OnRead;
        Form1->CS->OnRead = [&](TObject* sender, TCustomWinSocket* socket) {
            ++reads;
            read(sender, socket);
        };
        QByteArray expected;
        for (qsizetype i = 0; i < script.size(); ++i) {
            if (script[i] == '!') {
                peer->sendUrgent(script[++i]);
            } else {
                peer->send(script.mid(i, 1));
            }
            expected += script[i];
        }
        QVERIFY2(WaitFor([&] { return Form1->Memo1->Bytes() == expected; }), Form1->Memo1->Bytes().constData());
        // Each read event found something to do; a spinning notifier
        // would count thousands here.
        QVERIFY2(reads <= script.size(), qPrintable(QString::number(reads)));
        peer->closeLast();
        QVERIFY(WaitFor([] { return Status() == QStringLiteral("Disconnected"); }));
        QCOMPARE(Form1->L_rhost->text(), QStringLiteral("?"));
        QVERIFY(closer.boxes.isEmpty());
    }

    void attemptThatIsNeverAnswered()
    {
        DialogCloser closer;
        StalledListener stalled;
        Form1->Edit_port->setText(QString::number(stalled.port));
        const QStringList descriptors = DescriptorTargets();
        Click(Form1->Button_connect);
        QCOMPARE(Status(), QStringLiteral("Connecting with 127.0.0.1"));
        QCOMPARE(TcpState(Form1->CS->Socket()->SocketHandle()), int(TCP_SYN_SENT));
        QVERIFY(Form1->Button_disconnect->isEnabled());

        Click(Form1->Button_disconnect);
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
        QCOMPARE(Form1->CS->Socket()->SocketHandle(), -1);
        QVERIFY(!Form1->Button_write->isEnabled());
        QCOMPARE(OpenedSince(descriptors), QStringList());

        Click(Form1->Button_connect);
        Click(Form1->Button_connect);
        QCOMPARE(TcpState(Form1->CS->Socket()->SocketHandle()), int(TCP_SYN_SENT));
        QCOMPARE(OpenedSince(descriptors).size(), 1);
        QVERIFY(RunUntilClosed([] { return true; }));
        QVERIFY(closer.boxes.isEmpty());
        QCOMPARE(OpenedSince(descriptors), QStringList());
        Application->CreateForm(Form1);
    }

    // The box of a failed connect leaves the window usable: a newer
    // connection made while it is open keeps what it received.
    void anOldFailureBoxKeepsNewerData()
    {
        Form1->Edit_port->setText(peer->portText());
        Form1->Edit_adresa->setText(QString());
        int stage = 0;
        QPointer<QMessageBox> box;
        QTimer poll;
        QDeadlineTimer deadline(15000);
        connect(&poll, &QTimer::timeout, this, [&] {
            if (stage == 0) {
                for (QWidget* widget : QApplication::topLevelWidgets())
                    if (auto* found = qobject_cast<QMessageBox*>(widget); found && found->isVisible())
                        box = found;
                if (!box)
                    return;
                QCOMPARE(Form1->Memo1->Bytes(), QByteArray());
                Form1->Edit_adresa->setText(QStringLiteral("127.0.0.1"));
                ++stage;
                Click(Form1->Button_connect);
            } else if (stage == 1 && Form1->CS->Active() && peer->last()) {
                peer->send("greeting");
                ++stage;
            } else if (stage == 2 && Form1->Memo1->Bytes() == "greeting") {
                ++stage;
                box->accept();
            }
            if (deadline.hasExpired() && box)
                box->reject();
        });
        poll.start(10);
        Click(Form1->Button_connect);
        QCOMPARE(stage, 3);
        QCOMPARE(Form1->Memo1->Bytes(), QByteArray("greeting"));
        QVERIFY(Form1->CS->Active());
    }

    // Every way on from a view at its budget works: Clear, the peer's close
    // or reset, Disconnect.
    void aViewAtItsBudgetReadsOnAfterClear()
    {
        DialogCloser closer;
        QByteArray burst;
        qint64 shown = 0;
        StopReadingAtTheBudget(closer, burst, shown);
        if (QTest::currentTestFailed())
            return;
        Click(Form1->Button_clear);
        QVERIFY(!Form1->CS->Socket()->ReadingHeld());
        QCOMPARE(Form1->Memo1->Bytes(), burst.mid(shown) + "more");
        // What comes next follows what was waiting, as the device sent it.
        peer->send("after");
        const QByteArray inOrder = burst.mid(shown) + "moreafter";
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes().contains("after"); }));
        QVERIFY(Form1->Memo1->Bytes() == inOrder);
        QCOMPARE(closer.boxes.size(), 1);
    }

    void aViewAtItsBudgetTellsWhatWasUnreadWhenThePeerCloses()
    {
        DialogCloser closer;
        QByteArray burst;
        qint64 shown = 0;
        StopReadingAtTheBudget(closer, burst, shown);
        if (QTest::currentTestFailed())
            return;
        peer->closeLast();
        QVERIFY(WaitFor([] { return Status() == QStringLiteral("Disconnected"); }));
        QCOMPARE(closer.boxes.size(), 2);
        QVERIFY2(closer.boxes[1].text.contains(Grouped(burst.size() - shown + 4)), qPrintable(closer.boxes[1].text));
        QCOMPARE(Form1->L_rhost->text(), QStringLiteral("?"));
    }

    void aViewAtItsBudgetSeesThePeerReset()
    {
        DialogCloser closer;
        QByteArray burst;
        qint64 shown = 0;
        StopReadingAtTheBudget(closer, burst, shown);
        if (QTest::currentTestFailed())
            return;
        peer->resetLast();
        QVERIFY(WaitFor([] { return Status() == QStringLiteral("LAN Error"); }));
        QCOMPARE(closer.texts().last(), QStringLiteral("An error occurred when trying to close a connection."));
        QVERIFY(Form1->CS->Active());
        Click(Form1->Button_disconnect);
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
    }

    void aViewAtItsBudgetTellsWhatWasUnreadOnDisconnect()
    {
        DialogCloser closer;
        QByteArray burst;
        qint64 shown = 0;
        StopReadingAtTheBudget(closer, burst, shown);
        if (QTest::currentTestFailed())
            return;
        Click(Form1->Button_disconnect);
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
        QCOMPARE(closer.boxes.size(), 2);
        QVERIFY2(closer.boxes[1].text.contains(Grouped(burst.size() - shown + 4)), qPrintable(closer.boxes[1].text));
    }

    // Memory running out while data arrives: one report, no second one
    // from the report's own loop, and reading waits while it is open.
    void outOfMemoryWhileReadingIsReportedOnce()
    {
        QVERIFY(ConnectTo(*peer));
        int reads = 0;
        Form1->CS->OnRead = [&reads](TObject*, TCustomWinSocket*) {
            ++reads;
            throw std::bad_alloc();
        };
        int boxes = 0;
        int readsWhileOpen = -1;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box || box->property("seen").toBool())
                return;
            box->setProperty("seen", true);
            ++boxes;
            QCOMPARE(box->text(), QStringLiteral("Out of memory: the last action could not be completed."));
            // More data while the box is open, and the same failure from
            // elsewhere: neither opens another box.
            peer->send("more");
            QVERIFY(WaitFor([] { return Form1->CS->Socket()->ReceiveLength() >= 9; }));
            for (int i = 0; i < 20; ++i)
                QCoreApplication::processEvents();
            Dispatch([] { throw std::bad_alloc(); });
            readsWhileOpen = reads;
            box->accept();
        });
        poll.start(10);
        peer->send("first");
        QVERIFY(WaitFor([&] { return readsWhileOpen >= 0; }));
        QCOMPARE(readsWhileOpen, 1);
        QCOMPARE(boxes, 1);
        poll.stop();
        QVERIFY(Form1->CS->Active());
    }

    // The view itself running out: the user learns what was not shown,
    // reading waits until Clear, and then goes on.
    void outOfMemoryInTheViewHoldsReading()
    {
#ifdef __SANITIZE_ADDRESS__
        QSKIP("AddressSanitizer ends the program where an allocation fails");
#endif
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        // The view's growth fails once the address space is used up; the
        // limit is set only around the insert, so nothing else fails.
        const auto read = Form1->CS->OnRead;
        bool limit = true;
        Form1->CS->OnRead = [&](TObject* sender, TCustomWinSocket* socket) {
            rlimit original{};
            ::getrlimit(RLIMIT_AS, &original);
            rlimit tight = original;
            tight.rlim_cur = rlim_t(AddressSpaceBytes());
            if (limit)
                ::setrlimit(RLIMIT_AS, &tight);
            try {
                read(sender, socket);
            } catch (...) {
                ::setrlimit(RLIMIT_AS, &original);
                throw;
            }
            ::setrlimit(RLIMIT_AS, &original);
        };
        const QByteArray burst(8 << 20, 'm');
        peer->send(burst);
        QVERIFY(WaitFor([&] { return closer.boxes.size() == 1; }));
        QVERIFY2(closer.boxes[0].text.startsWith(QStringLiteral("Out of memory: ")) &&
                     closer.boxes[0].text.contains(QStringLiteral("Clear")),
                 qPrintable(closer.boxes[0].text));
        QVERIFY(Form1->CS->Socket()->ReadingHeld());
        const qint64 lost = CountOf(closer.boxes[0].text.section(u' ', 3, 3));
        QVERIFY(lost > 0);
        const qint64 shown = Form1->Memo1->Store().Size();
        limit = false;
        Click(Form1->Button_clear);
        QVERIFY(WaitFor([&] { return shown + lost + Form1->Memo1->Store().Size() == burst.size(); }));
        QCOMPARE(closer.boxes.size(), 1);
        QCOMPARE(Status(), QStringLiteral("LAN Write"));
    }

    void aNameServerThatNeverAnswers()
    {
        auto answer = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = answer->get_future().share();
        const auto original = TCustomWinSocket::NameLookup;
        TCustomWinSocket::NameLookup = [released](const TSocketAddress&) {
            released.wait();
            return QStringLiteral("device.example");
        };
        QVERIFY(ConnectTo(*peer));
        QVERIFY(WaitFor([] { return Status() == QStringLiteral("LAN Write"); }));
        QCOMPARE(Form1->L_radress->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(Form1->L_rport->text(), QString::number(Form1->CS->Socket()->RemotePort()));
        QCOMPARE(Form1->L_rhost->text(), QString());
        peer->send("while looking up");
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes() == "while looking up"; }));
        answer->set_value();
        QVERIFY(WaitFor([] { return Form1->L_rhost->text() == QStringLiteral("device.example"); }));
        // An answer that comes after the connection ended leaves the "?".
        auto late = std::make_shared<std::promise<void>>();
        released = late->get_future().share();
        TCustomWinSocket::NameLookup = [released](const TSocketAddress&) {
            released.wait();
            return QStringLiteral("late.example");
        };
        Click(Form1->Button_disconnect);
        QVERIFY(ConnectTo(*peer));
        Click(Form1->Button_disconnect);
        late->set_value();
        TCustomWinSocket::NameLookup = original;
        QVERIFY(ConnectTo(*peer));
        QVERIFY(WaitFor([] { return !Form1->L_rhost->text().isEmpty(); }));
        QVERIFY(Form1->L_rhost->text() != QStringLiteral("late.example"));
        Click(Form1->Button_disconnect);
        QCOMPARE(Form1->L_rhost->text(), QStringLiteral("?"));
    }

    void aThousandConnectionsLeaveNothingBehind()
    {
        const auto cycle = [this] {
            Click(Form1->Button_connect);
            if (!WaitFor([] { return Form1->CS->Active(); }))
                return false;
            Click(Form1->Button_disconnect);
            return true;
        };
        Form1->Edit_port->setText(peer->portText());
        for (int i = 0; i < 20; ++i)
            QVERIFY(cycle());
        QVERIFY(WaitFor([this] { return peer->disconnects() == 20; }));
        const QStringList descriptors = DescriptorTargets();
        [[maybe_unused]] const long resident = ResidentKiB();
        for (int i = 0; i < 1000; ++i)
            QVERIFY(cycle());
        QVERIFY(WaitFor([this] { return peer->disconnects() == 1020; }));
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        const QStringList opened = OpenedSince(descriptors);
        QVERIFY2(opened.isEmpty(), qPrintable(opened.join(u' ')));
#ifndef __SANITIZE_ADDRESS__
        // Under AddressSanitizer freed memory is held back on purpose; its
        // leak check at exit takes the place of this one.
        QVERIFY2(ResidentKiB() - resident < 4096,
                 qPrintable(QStringLiteral("grew by %1 KiB").arg(ResidentKiB() - resident)));
#endif
    }

    void aStreamInRandomPiecesArrivesWhole()
    {
        QVERIFY(ConnectTo(*peer));
        QRandomGenerator random(42);
        QByteArray stream(1 << 20, Qt::Uninitialized);
        for (char& byte : stream)
            byte = char(random.bounded(256));
        for (qsizetype at = 0; at < stream.size();) {
            const qsizetype piece = std::min<qsizetype>(random.bounded(1, 20000), stream.size() - at);
            peer->send(stream.mid(at, piece));
            at += piece;
            if (random.bounded(4) == 0)
                QCoreApplication::processEvents();
        }
        QVERIFY(WaitFor([&] { return Form1->Memo1->Store().Size() == stream.size(); }));
        QVERIFY(Form1->Memo1->Bytes() == stream);
        QCOMPARE(Form1->Memo1->Text().count(QChar(0x2400)), stream.count('\0'));
    }

    void aMegabyteOfTextGoesOutWhole()
    {
        QVERIFY(ConnectTo(*peer));
        QString text(1 << 20, u'a');
        for (qsizetype i = 0; i < text.size(); i += 7)
            text[i] = QChar(u'0' + int(i % 10));
        Form1->Edit_write->setText(text);
        QCOMPARE(Form1->Edit_write->text().size(), text.size());
        Form1->CheckBox_esc->setChecked(true);
        Click(Form1->Button_write);
        QVERIFY(WaitFor([this, &text] { return peer->received().size() == text.size() + 1; }));
        QVERIFY(peer->received() == "\x1b" + text.toLatin1());
    }

    // The file goes out a piece at a time as the device takes it, so its
    // size is no limit; the counts reported are the file's, past 32 bits.
    void aFileLargerThanMemoryIsSentAsTheDeviceTakesIt()
    {
        DialogCloser closer;
        peer->setReading(false);
        QVERIFY(ConnectTo(*peer));
        const QString path = File("sparse.bin", {});
        const qint64 memory = qint64(::sysconf(_SC_PHYS_PAGES)) * qint64(::sysconf(_SC_PAGESIZE));
        const qint64 size = memory + (qint64(1) << 30);
        QVERIFY(QFile::resize(path, size));
        Form1->Edit_File->setText(path);
        QVERIFY(SendHeld());
        QVERIFY(closer.boxes.isEmpty());
        QCOMPARE(Form1->FileStream->Total(), size);
        QCOMPARE(Form1->CS->Socket()->PendingBytes(), size - Form1->FileStream->Sent());
        QTest::keyClick(Form1->Edit_write, Qt::Key_Escape);
        QVERIFY(WaitFor([] { return Form1->Btn_sendFile->isEnabled(); }));
        QCOMPARE(closer.boxes.size(), 1);
        static const QRegularExpression stopped(
            QStringLiteral("^Sending stopped: %1 of the file's %1 bytes were sent\\.$").arg(kCountPattern));
        const QRegularExpressionMatch match = stopped.match(closer.boxes[0].text);
        QVERIFY2(match.hasMatch(), qPrintable(closer.boxes[0].text));
        QCOMPARE(CountOf(match.captured(2)), size);
        const qint64 sent = CountOf(match.captured(1));
        QVERIFY(sent > 0 && sent < size);
        QCOMPARE(Form1->CS->Socket()->PendingBytes(), 0);
        // What the system took reaches the device, nothing after it.
        peer->setReading(true);
        Form1->Edit_write->setText(QStringLiteral("#"));
        Click(Form1->Button_write);
        QVERIFY(WaitFor([this] { return peer->received().endsWith('#'); }, 60000));
        QCOMPARE(peer->received(), QByteArray(sent, '\0') + '#');
        QFile::remove(path);
    }

    void filesThatCannotBeRead_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::newRow("vanished after browsing") << "vanished" << QString::fromLocal8Bit(strerror(ENOENT));
        QTest::newRow("no read permission") << "unreadable" << QString::fromLocal8Bit(strerror(EACCES));
    }
    void filesThatCannotBeRead()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        const QString path = File(kind == "vanished" ? "vanishing.bin" : "private.bin", "data");
        closer.fileAnswer = path;
        Click(Form1->Button1);
        QCOMPARE(Form1->Edit_File->text(), path);
        bool asOther = false;
        if (kind == "vanished") {
            QVERIFY(QFile::remove(path));
        } else {
            QVERIFY(QFile::setPermissions(path, QFileDevice::Permissions()));
            QVERIFY(QFile::setPermissions(dir.path(), QFileDevice::ReadOwner | QFileDevice::WriteOwner |
                                                          QFileDevice::ExeOwner | QFileDevice::ExeOther));
            // Root reads anything: the click then acts with another user's
            // file access rights.
            asOther = ::geteuid() == 0;
            if (asOther)
                ::setfsuid(65534);
        }
        QVERIFY(SendFile());
        if (asOther)
            ::setfsuid(0);
        QCOMPARE(closer.texts(), QStringList{"Nemozno otvorit subor."});
        QVERIFY2(closer.boxes[0].detail.contains(reason), qPrintable(closer.boxes[0].detail));
        QVERIFY(Form1->Btn_sendFile->isEnabled());
        Form1->Edit_write->setText(QStringLiteral("#"));
        Click(Form1->Button_write);
        QVERIFY(WaitFor([this] { return !peer->received().isEmpty(); }));
        QCOMPARE(peer->received(), QByteArray("#"));
    }
};

QTEST_MAIN(TstFaults)
#include "tst_faults.moc"
