// What the user asked for is finished when the window closes: bytes the
// system took for a device are delivered or counted, and a save that is
// running is written or said to be cancelled.
#include "backgroundsave.h"
#include "closingstreams.h"
#include "counts.h"
#include "dialogs.h"
#include "pcapngreader.h"
#include "quitsignals.h"
#include "plainpeer.h"
#include "windowfixture.h"

#include <QDir>
#include <QMessageBox>
#include <QFile>
#include <QProgressDialog>
#include <QPushButton>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QTemporaryDir>
#include <QTest>
#include <cerrno>
#include <csignal>
#include <future>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace window;

namespace {

QByteArray Pattern(qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char(i * 7 + i / 251);
    return bytes;
}

// The count that `pattern` finds in one of the boxes, -1 without such a box.
QProgressDialog* WaitWindow(const QString& name)
{
    for (QWidget* widget : QApplication::topLevelWidgets())
        if (widget->objectName() == name && widget->isVisible())
            return qobject_cast<QProgressDialog*>(widget);
    return nullptr;
}

}  // namespace

class TstExit : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    QString File(const QString& name, const QByteArray& content)
    {
        QFile file(dir.filePath(name));
        file.open(QIODevice::WriteOnly);
        file.write(content);
        return file.fileName();
    }
    QByteArray FileBytes(const QString& path)
    {
        QFile file(path);
        return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray("(none)");
    }

    // Sends `content` as a file to `device`, which does not read, presses
    // Disconnect and closes the window as the program does once its loop has
    // ended. Returns how many bytes the Disconnect box said were not sent,
    // -1 when it went otherwise.
    qint64 SendDisconnectAndClose(PlainPeer& device, const QByteArray& content, DialogCloser& closer)
    {
        Form1->Edit_port->setText(QString::number(device.port));
        Click(Form1->Button_connect);
        if (!WaitFor([&device] { return Form1->CS->Active() && device.Accept(); }))
            return -1;
        Form1->Edit_File->setText(File(QStringLiteral("big.bin"), content));
        // The device does not read: the send begins and then waits for it.
        Click(Form1->Btn_sendFile);
        if (!WaitFor([] { return Form1->FileStream && Form1->FileStream->Sent() > 0; }))
            return -1;
        Click(Form1->Button_disconnect);
        const qint64 notSent = std::max<qint64>(CountIn(closer.texts(), kNotSentCount), 0);
        if (TClosingStreams::Instance().Count() != 1 || TClosingStreams::Instance().Unacknowledged() <= 0)
            return -1;
        CloseForm();
        return notSent;
    }

private slots:
    void initTestCase()
    {
        StartApplication();
        QVERIFY(dir.isValid());
    }
    void init() { QVERIFY(OpenForm()); }
    void cleanup()
    {
        if (Form1)
            CloseForm();
        TClosingStreams::Instance().Abort();
    }

    // Ctrl+C, the session's end, kill: the window closes as by its close
    // box, a message box still open answered, and what runs ends in order,
    // the capture's stream with the window's end of it. Once the window
    // has gone, the signal does what it did before.
    void aSignalClosesTheWindowInOrder_data()
    {
        QTest::addColumn<int>("number");
        QTest::newRow("SIGINT") << SIGINT;
        QTest::newRow("SIGTERM") << SIGTERM;
        QTest::newRow("SIGHUP") << SIGHUP;
    }
    void aSignalClosesTheWindowInOrder()
    {
        QFETCH(int, number);
        PlainPeer device;
        const QString path = dir.filePath(QStringLiteral("ended.pcapng"));
        QVERIFY(Form1->StartCapture(path));
        Form1->Edit_port->setText(QString::number(device.port));
        Click(Form1->Button_connect);
        QVERIFY(WaitFor([&device] { return Form1->CS->Active() && device.Accept(); }));
        Form1->Edit_write->setText(QStringLiteral("last words"));
        Click(Form1->Button_write);

        QTimer::singleShot(0, [] { ShowMessage(QStringLiteral("A box the user has not answered.")); });
        QTimer raiser;
        connect(&raiser, &QTimer::timeout, [&] {
            if (qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                raiser.stop();
                ::raise(number);
            }
        });
        raiser.start(10);
        // Should the signal go unheard, the test ends the run itself.
        bool unheard = false;
        QTimer::singleShot(60000, [&] {
            unheard = true;
            Application->CloseOnRequest();
        });
        struct sigaction before = {};
        ::sigaction(number, nullptr, &before);
        Application->Run();
        Form1 = nullptr;
        QVERIFY(!unheard);

        struct sigaction after = {};
        ::sigaction(number, nullptr, &after);
        QVERIFY(after.sa_handler == before.sa_handler);
        const TCaptureRead read = ReadPcapng(FileBytes(path));
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QVERIFY(read.segments.size() >= 4);
        QCOMPARE(read.segments[read.segments.size() - 3].flags, quint8(0x11));
        QCOMPARE(read.segments[read.segments.size() - 3].destinationPort, device.port);
        QByteArray sent;
        for (const TCapturedSegment& segment : read.segments)
            if (segment.destinationPort == device.port)
                sent += segment.payload;
        QCOMPARE(sent, QByteArray("last words"));
    }

    // The first ask to end waits for the event loop; when that loop is
    // stuck, the second must end the program all the same, as the signal
    // does without a handler. The child never returns to a loop.
    void aSecondSignalEndsAStuckProgram_data() { aSignalClosesTheWindowInOrder_data(); }
    void aSecondSignalEndsAStuckProgram()
    {
        QFETCH(int, number);
        int status = 0;
        {
            const TQuitSignals handlers;
            const pid_t child = fork();
            if (child == 0) {
                ::raise(number);
                ::raise(number);
                _exit(0);
            }
            QVERIFY(child > 0);
            QCOMPARE(waitpid(child, &status, 0), child);
        }
        QVERIFY2(WIFSIGNALED(status), qPrintable(QStringLiteral("exit status %1").arg(WEXITSTATUS(status))));
        QCOMPARE(WTERMSIG(status), number);
    }

    // A device that reads slowly and answers now and then: after
    // Disconnect and the window's close it still gets every byte that was
    // not reported as not sent, and the end in order, not a reset.
    void closingTheWindowAfterDisconnectLosesNothing()
    {
        DialogCloser closer;
        PlainPeer device;
        const QByteArray content = Pattern(6 << 20);
        const qint64 notSent = SendDisconnectAndClose(device, content, closer);
        QVERIFY(notSent >= 0);
        QVERIFY(device.Send("!"));
        QVERIFY(WaitFor([&device] { return device.ReadOn(); }, 30000));
        QCOMPARE(device.error, 0);
        QCOMPARE(device.received.size(), content.size() - notSent);
        QVERIFY(device.received == content.left(content.size() - notSent));
        QVERIFY(WaitFor([] { return TClosingStreams::Instance().Count() == 0; }));
    }

    // At exit the program waits for such a device, showing how much is
    // left; whoever does not want to wait cancels and is told exactly how
    // many bytes the device did not get, and so does a device that does not
    // take them in time.
    void exitWaitsForTheDevice_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("the device reads") << QStringLiteral("reads");
        QTest::newRow("the user cancels") << QStringLiteral("cancel");
        QTest::newRow("time runs out") << QStringLiteral("late");
    }
    void exitWaitsForTheDevice()
    {
        QFETCH(QString, how);
        DialogCloser closer;
        PlainPeer device;
        const QByteArray content = Pattern(6 << 20);
        const qint64 notSent = SendDisconnectAndClose(device, content, closer);
        QVERIFY(notSent >= 0);
        const int boxesBefore = int(closer.boxes.size());
        // The device holds until the window is up, so it is seen.
        QString shown;
        QTimer act;
        connect(&act, &QTimer::timeout, this, [&] {
            if (QProgressDialog* window = WaitWindow(QStringLiteral("FinishSending"))) {
                if (shown.isEmpty())
                    shown = window->labelText();
                if (how == QStringLiteral("cancel"))
                    window->findChild<QPushButton*>()->click();
            }
            if (!shown.isEmpty() && how == QStringLiteral("reads"))
                device.ReadOn();
        });
        act.start(10);
        Application->FinishSending(how == QStringLiteral("late") ? 5000 : 60000);
        act.stop();
        QVERIFY2(QRegularExpression(QStringLiteral("^Finishing sending %1 bytes\\.\\.\\.$").arg(kCountPattern))
                     .match(shown)
                     .hasMatch(),
                 qPrintable(shown));
        QCOMPARE(TClosingStreams::Instance().Count(), 0);
        const QStringList boxes = closer.texts().mid(boxesBefore);
        const qint64 dropped = how == QStringLiteral("reads") ? 0 : CountIn(boxes, kNotSentCount);
        if (how == QStringLiteral("reads")) {
            QCOMPARE(boxes, QStringList());
        } else {
            QCOMPARE(boxes.size(), 1);
            QVERIFY2(boxes[0].startsWith(QStringLiteral("The program ended before the device took all data")),
                     qPrintable(boxes[0]));
            QVERIFY(dropped > 0);
        }
        QVERIFY(WaitFor([&device] { return device.ReadOn(); }, 30000));
        QCOMPARE(device.error, how == QStringLiteral("reads") ? 0 : ECONNRESET);
        QCOMPARE(device.received.size(), content.size() - notSent - dropped);
        QVERIFY(device.received == content.left(device.received.size()));
    }

    // Quitting while connected, by the close box or a signal, ends as
    // Disconnect and then the close do: what was never handed to the system
    // is counted in a box, the rest goes on to the device, which is waited
    // for in the window that says so, and the end comes in order.
    void quittingWhileConnectedEndsAsDisconnectDoes_data()
    {
        QTest::addColumn<bool>("signal");
        QTest::addColumn<bool>("file");
        QTest::newRow("texts queued, the window closed") << false << false;
        QTest::newRow("texts queued, SIGTERM") << true << false;
        QTest::newRow("a file being sent, the window closed") << false << true;
        QTest::newRow("a file being sent, SIGTERM") << true << true;
    }
    void quittingWhileConnectedEndsAsDisconnectDoes()
    {
        QFETCH(bool, signal);
        QFETCH(bool, file);
        DialogCloser closer;
        PlainPeer device;
        Form1->Edit_port->setText(QString::number(device.port));
        Click(Form1->Button_connect);
        QVERIFY(WaitFor([&device] { return Form1->CS->Active() && device.Accept(); }));
        // Little room in the system, so that most of what is sent waits in
        // the window's own queue.
        const int room = 64 << 10;
        QCOMPARE(::setsockopt(Form1->CS->Socket()->SocketHandle(), SOL_SOCKET, SO_SNDBUF, &room, sizeof room), 0);
        QByteArray content;
        if (file) {
            content = Pattern(6 << 20);
            Form1->Edit_File->setText(File(QStringLiteral("quit.bin"), content));
            Click(Form1->Btn_sendFile);
            QVERIFY(WaitFor([] { return Form1->FileStream && Form1->FileStream->Sent() > 0; }));
        } else {
            for (const char letter : QByteArray("abcdef")) {
                const QByteArray text(200000, letter);
                Form1->Edit_write->setText(QString::fromLatin1(text));
                Click(Form1->Button_write);
                content += text;
            }
        }
        const qint64 pending = Form1->CS->Socket()->PendingBytes();
        QVERIFY(pending > 0);

        QString shown;
        QTimer act;
        connect(&act, &QTimer::timeout, this, [&] {
            if (QProgressDialog* window = WaitWindow(QStringLiteral("FinishSending")); window && shown.isEmpty())
                shown = window->labelText();
            if (!shown.isEmpty())
                device.ReadOn();
        });
        act.start(10);
        QTimer::singleShot(0, [signal] {
            if (signal)
                ::raise(SIGTERM);
            else
                Form1->close();
        });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        watchdog.start(60000);
        Application->Run();
        Form1 = nullptr;
        act.stop();

        // The system may take more between the count above and the close:
        // what is told as not sent is what the device never gets.
        const qint64 notSent = CountIn(closer.texts(), kNotSentCount);
        QVERIFY(notSent > 0 && notSent <= pending);
        QVERIFY2(shown.startsWith(QLatin1String("Finishing sending ")), qPrintable(shown));
        QVERIFY(WaitFor([&device] { return device.ReadOn(); }, 30000));
        QCOMPARE(device.error, 0);
        QCOMPARE(device.received.size(), content.size() - notSent);
        QVERIFY(device.received == content.left(device.received.size()));
        QCOMPARE(closer.texts().filter(QStringLiteral("The program ended before")), QStringList());
        QCOMPARE(TClosingStreams::Instance().Count(), 0);
    }

    // Closing the window while a save runs finishes the save first; one
    // that takes long shows a window that can cancel it, and a cancelled
    // save says so and leaves the old file.
    void closingTheWindowFinishesASave_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("at once") << QStringLiteral("quick");
        QTest::newRow("held, then let go") << QStringLiteral("held");
        QTest::newRow("held, then cancelled") << QStringLiteral("cancel");
    }
    void closingTheWindowFinishesASave()
    {
        QFETCH(QString, how);
        DialogCloser closer(QMessageBox::Yes);
        const QString path = dir.filePath(QStringLiteral("closing-%1.bin").arg(how));
        File(QFileInfo(path).fileName(), "old");
        Form1->Memo1->Clear();
        Form1->Memo1->SetSelText(Pattern(8 << 20));
        const QByteArray view = Form1->Memo1->Bytes();
        QCOMPARE(view.size(), 8 << 20);
        auto gate = std::make_shared<std::promise<void>>();
        std::shared_future<void> open = gate->get_future().share();
        if (how == QStringLiteral("quick"))
            gate->set_value();
        TBackgroundSave::BeforeWrite = [open](const std::atomic<bool>&) { open.wait(); };
        const auto restore = qScopeGuard([&] {
            TBackgroundSave::BeforeWrite = nullptr;
            if (open.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                gate->set_value();
        });
        closer.fileAnswer = path;
        QTest::keyClick(Form1->Memo1, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(closer.fileDialogs, 1);
        // The gate opens once the window shows, or after a cancel once the
        // save has been told to stop, which the second window shows.
        bool seen = false;
        QTimer act;
        connect(&act, &QTimer::timeout, this, [&] {
            QProgressDialog* window = WaitWindow(QStringLiteral("SaveProgress"));
            if (!window)
                return;
            if (!seen && how == QStringLiteral("cancel")) {
                seen = true;
                window->findChild<QPushButton*>()->click();
            } else if (!seen || window->labelText().startsWith(QStringLiteral("Cancelling"))) {
                seen = true;
                if (open.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                    gate->set_value();
            }
        });
        act.start(10);
        // Closed as the user closes it, with the program's loop running.
        QTimer::singleShot(0, Form1, [] { Form1->close(); });
        QTimer watchdog;
        watchdog.setSingleShot(true);
        connect(&watchdog, &QTimer::timeout, [] { QCoreApplication::exit(1); });
        watchdog.start(60000);
        Application->Run();
        Form1 = nullptr;
        act.stop();
        // The file dialog's question whether to replace the old file aside.
        const auto saveBoxes = [&closer] { return closer.texts().filter(QStringLiteral("received data")); };
        // However quick, a save on a busy machine may still show its window.
        if (how != QStringLiteral("quick"))
            QVERIFY(seen);
        if (how == QStringLiteral("cancel")) {
            QCOMPARE(FileBytes(path), QByteArray("old"));
            QCOMPARE(saveBoxes(),
                     QStringList{QStringLiteral("The received data was not saved to \"%1\": Cancelled.").arg(path)});
        } else {
            QVERIFY(FileBytes(path) == view);
            QCOMPARE(saveBoxes(), QStringList());
        }
    }
};

QTEST_MAIN(TstExit)
#include "tst_exit.moc"
