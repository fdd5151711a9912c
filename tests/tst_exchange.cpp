/*
 * Drives the form through its write, send-file, receive and clear actions over a TCP connection,
 * and compares the bytes, message boxes, status text and button states with what is expected. A
 * test gets a new form and a new Peer from init, connects the two with ConnectTo, clicks, and
 * reads what went out from the peer's end. Expected boxes are collected by a DialogCloser that has
 * to exist before the click that raises them. The temporary directory is shared by the whole run
 * and is the working directory, so a file left by one test is there for the next.
 */
#include "counts.h"
#include "dialogs.h"
#include "filebytes.h"
#include "peer.h"
#include "randombytes.h"
#include "stalledlistener.h"
#include "windowfixture.h"

#include <QMessageBox>
#include <QTemporaryDir>
#include <QTest>
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

using namespace window;

namespace {

// Has to match the form's text letter for letter: sendingWithoutAConnectionIsRefused compares
// whole strings.
const QString kNoConnection = QStringLiteral("Nie je vytvorene aktivne spojenie s RemoteHost");

// The port in host byte order, or 0 when getsockname fails. A connected socket does not have port
// 0, so a caller can test for it.
quint16 LocalPort(int fd)
{
    sockaddr_in address{};
    // Passed both ways: the room in address on the way in, the length filled in on the way out.
    socklen_t length = sizeof address;
    return ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? ntohs(address.sin_port) : 0;
}

// On an accepted descriptor this is the port the connecting side uses, so it equals LocalPort of
// that side's socket. That is how aWriteRefusedWhileConnectingStaysRefused picks out the window's
// connection.
quint16 RemotePort(int fd)
{
    sockaddr_in address{};
    socklen_t length = sizeof address;
    return ::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 ? ntohs(address.sin_port) : 0;
}

}  // namespace

class TstExchange : public QObject {
    Q_OBJECT
    std::unique_ptr<Peer> peer;
    // Lives as long as the test object, not one test: names used in it must not clash with what a
    // later test expects to be missing.
    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        StartApplication();
        QVERIFY(dir.isValid());
        // The form's default file name, blocek.txt, is relative, so the working directory decides
        // which file it means.
        QVERIFY(QDir::setCurrent(dir.path()));
    }
    void init()
    {
        QVERIFY(OpenForm());
        peer = std::make_unique<Peer>();
    }
    // Also runs after a failed test. The form goes first, while the peer it may still be connected
    // to exists.
    void cleanup()
    {
        CloseForm();
        peer.reset();
    }

    // The bytes column is what one click sends; the test clicks twice and expects it doubled.
    void writeSendsExactlyTheBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("esc");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("AB") << "AB" << false << QByteArray("AB");
        // The literal is split because a hex escape takes in as many hex digits as follow: in one
        // piece, A and B would become part of the escape.
        QTest::newRow("AB with ESC") << "AB" << true
                                     << QByteArray(
                                            "\x1b"
                                            "AB");
        QTest::newRow("ESC alone") << "" << true << QByteArray("\x1b");
        QTest::newRow("empty") << "" << false << QByteArray();
        // Characters up to U+00FF go out as the one byte of the same value: U+00E9 as E9, U+00FF
        // as FF, U+00A0 as A0. UTF-8 would give two bytes for each of them.
        QTest::newRow("latin-1") << QString::fromUtf8("\u00e9 \u00ff\u00a0") << false << QByteArray("\xe9 \xff\xa0");
        QTest::newRow("spaces kept") << " a b " << false << QByteArray(" a b ");
        QTest::newRow("longer than the buffer")
            << QString(12000, u'x') << true << QByteArray("\x1b") + QByteArray(12000, 'x');
    }
    // The text stays in the field after a write, so the second click repeats the first, ESC
    // included: "AB" with ESC arrives as 1B 41 42 1B 41 42.
    void writeSendsExactlyTheBytes()
    {
        QFETCH(QString, text);
        QFETCH(bool, esc);
        QFETCH(QByteArray, bytes);
        QVERIFY(ConnectTo(*peer));
        Form1->Edit_write->setText(text);
        Form1->CheckBox_esc->setChecked(esc);
        Click(Form1->Button_write);
        Click(Form1->Button_write);
        QCOMPARE(Form1->Edit_write->text(), text);
        QCOMPARE(ReceivedUpToSentinel(*peer), bytes + bytes);
        QCOMPARE(Status(), QStringLiteral("LAN Write"));
    }

    // The euro sign lies above U+00FF and has no byte. The refusal names it both as a character
    // and as a code point.
    void writeRefusesACharacterWithoutAByte()
    {
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        Form1->Edit_write->setText(QString::fromUtf8("A\u20acB"));
        Click(Form1->Button_write);
        QCOMPARE(closer.boxes.size(), 1);
        QVERIFY(closer.boxes[0].text.contains(QString::fromUtf8("\u20ac")));
        QVERIFY(closer.boxes[0].text.contains(QStringLiteral("U+20AC")));
        QCOMPARE(closer.boxes[0].title, kTitle);
        // The refusal covers the whole text: not even the A before the euro sign goes out.
        QCOMPARE(ReceivedUpToSentinel(*peer), QByteArray());
    }

    void sendingWithoutAConnectionIsRefused()
    {
        DialogCloser closer;
        WriteFile(dir, QStringLiteral("blocek.txt"), "abc");
        Click(Form1->Button1);  // nothing chosen: the file dialog is cancelled
        // A disabled button ignores clicks, so it is enabled by hand to reach the handler's own
        // check for a connection.
        Form1->Button_write->setEnabled(true);
        Click(Form1->Button_write);
        QVERIFY(SendFile());
        // One box from the write and one from the file send; the cancelled file dialog adds none.
        QCOMPARE(closer.texts(), (QStringList{kNoConnection, kNoConnection}));
        QVERIFY(closer.boxes[0].owned);
        QCOMPARE(Form1->Edit_write->text(), QStringLiteral("Test"));
        QCOMPARE(Status(), QString());
        QVERIFY(Form1->Btn_sendFile->isEnabled());
        // The file was not opened, so it is not held.
        const int fd = ::open("blocek.txt", O_RDONLY);
        // A lock still held through another open of the file would make this fail at once, as
        // LOCK_NB does not wait.
        QVERIFY(::flock(fd, LOCK_EX | LOCK_NB) == 0);
        ::close(fd);
        // The "missing default" row of filesThatCannotBeOpened needs this name to be absent from
        // the shared directory.
        QFile::remove(dir.filePath("blocek.txt"));
    }

    // The refusal's box has an event loop of its own, in which a pending
    // connect may complete: the text refused must still not go out.
    void aWriteRefusedWhileConnectingStaysRefused()
    {
        StalledListener device;
        ::fcntl(device.listener, F_SETFL, O_NONBLOCK);
        Form1->Edit_port->setText(QString::number(device.port));
        Click(Form1->Button_connect);
        // Taken while the connect is still pending, to recognise the window's connection later
        // among the others in the listener's queue.
        const quint16 windowPort = LocalPort(Form1->CS->Socket()->SocketHandle());
        QVERIFY(windowPort != 0 && !Form1->CS->Active());

        // While the box is open, the device's queue is emptied so that the
        // window's next try gets through; the box is answered once it has.
        int windowEnd = -1;
        // Turns null by itself if the box is destroyed once answered, so the check after the click
        // does not touch a dead object.
        QPointer<QMessageBox> box;
        QTimer poll;
        // Click does not return while the box is open, so the work in between is done by this
        // timer, which the box's own event loop keeps running.
        connect(&poll, &QTimer::timeout, this, [&] {
            if (!box)
                box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget());
            if (!box)
                return;
            // Takes connections until accept returns -1, which it does on an empty queue because
            // the listener is non-blocking. The window's end is kept and the others are closed.
            for (int fd; (fd = ::accept(device.listener, nullptr, nullptr)) >= 0;) {
                if (RemotePort(fd) == windowPort)
                    windowEnd = fd;
                else
                    ::close(fd);
            }
            // Both ends must know of the connection before the box is answered; otherwise the
            // connect would not have completed during the refusal, which is the case under test.
            if (Form1->CS->Active() && windowEnd >= 0)
                box->button(QMessageBox::Ok)->click();
        });
        poll.start(10);
        Form1->Edit_write->setText(QStringLiteral("refused"));
        Click(Form1->Button_write);
        poll.stop();
        QVERIFY(box.isNull() || !box->isVisible());
        QVERIFY(Form1->CS->Active() && windowEnd >= 0);

        // TCP keeps order, so refused text that had been queued would arrive ahead of this marker.
        Form1->Edit_write->setText(QStringLiteral("marker"));
        Click(Form1->Button_write);
        QByteArray received;
        QVERIFY(WaitFor(
            [&] {
                char buffer[64];
                const ssize_t n = ::recv(windowEnd, buffer, sizeof buffer, MSG_DONTWAIT);
                // recv gives -1 when nothing is waiting; that must append nothing rather than
                // become a length.
                received.append(buffer, n > 0 ? int(n) : 0);
                return received.endsWith("marker");
            },
            30000));
        // The wait also ends on "refusedmarker", so it is this comparison that shows nothing came
        // before the marker.
        QCOMPARE(received, QByteArray("marker"));
        ::close(windowEnd);
    }

    void writeAfterAResetReportsAndDisconnects()
    {
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        peer->resetLast();
        QTRY_COMPARE(closer.boxes.size(), 1);
        QTRY_COMPARE(Status(), QStringLiteral("LAN Error"));
        QStringList statuses;
        auto original = Form1->CS->OnError;
        // Runs the form's handler first and then notes the status, because by the time the click
        // returns "LAN Error" has already given way to "Disconnected".
        Form1->CS->OnError = [&](TObject* s, TCustomWinSocket* k, TErrorEvent e, int& code) {
            original(s, k, e, code);
            statuses << Status();
        };
        Click(Form1->Button_write);
        // The first box comes from the reset itself, the second from the write that follows it.
        QCOMPARE(closer.texts(), (QStringList{"An error occurred when trying to close a connection.",
                                              "An error occurred when trying to write to the socket connection."}));
        QCOMPARE(statuses, QStringList{"LAN Error"});
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
        QCOMPARE(Form1->L_radress->text(), QStringLiteral("?"));
        QVERIFY(!Form1->CS->Active());
    }

    // The 256-byte row holds zero, CR and LF, so text translation or a stop at a zero byte would
    // show. The empty row must finish without a box.
    void sendFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QByteArray all;
        for (int i = 0; i < 256; ++i)
            all.append(char(i));
        QTest::newRow("abc") << QByteArray("abc");
        QTest::newRow("every byte value") << all;
        QTest::newRow("empty") << QByteArray();
    }
    void sendFile()
    {
        QFETCH(QByteArray, content);
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        const QString path = WriteFile(dir, QStringLiteral("data.bin"), content);
        closer.fileAnswer = path;
        Click(Form1->Button1);
        QCOMPARE(closer.fileDialogs, 1);
        QCOMPARE(Form1->Edit_File->text(), path);
        QVERIFY(SendFile());
        QVERIFY(Form1->Btn_sendFile->isEnabled());
        QCOMPARE(ReceivedUpToSentinel(*peer, content.size()), content);
        QVERIFY(closer.boxes.isEmpty());
        // Closed again at once: an exclusive lock is free.
        const int fd = ::open(path.toLocal8Bit().constData(), O_RDONLY);
        QVERIFY(::flock(fd, LOCK_EX | LOCK_NB) == 0);
        ::close(fd);

        // Cancelling the browse dialog keeps the path.
        closer.fileAnswer.clear();
        // With no answer set the dialog counts as cancelled, but it is still counted as opened.
        Click(Form1->Button1);
        QCOMPARE(closer.fileDialogs, 2);
        QCOMPARE(Form1->Edit_File->text(), path);
    }

    // Another program's lock is no reason to refuse a file that can be read.
    void sendFileHeldByAnotherProgram_data()
    {
        QTest::addColumn<int>("lock");
        QTest::newRow("shared lock") << LOCK_SH;
        QTest::newRow("exclusive lock") << LOCK_EX;
    }
    void sendFileHeldByAnotherProgram()
    {
        QFETCH(int, lock);
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        const QString path = WriteFile(dir, QStringLiteral("held.bin"), "held by another");
        // A flock lock belongs to the open file description, so one taken here conflicts with the
        // form's own open just as another program's would, although both are in one process.
        const int holder = ::open(path.toLocal8Bit().constData(), O_RDONLY);
        QVERIFY(::flock(holder, lock | LOCK_NB) == 0);
        Form1->Edit_File->setText(path);
        // The result is kept and checked after the close: QVERIFY returns from the test on failure
        // and would leave the descriptor open and locked.
        const bool sent = SendFile();
        ::close(holder);
        QVERIFY(sent);
        QCOMPARE(ReceivedUpToSentinel(*peer), QByteArray("held by another"));
        QVERIFY(closer.boxes.isEmpty());
    }

    // The size the system gives for these is 0 or a whole page, not the
    // content's: the content is read to its end all the same.
    void sendFileOfUnknownSize_data()
    {
        QTest::addColumn<QString>("path");
        QTest::newRow("proc, size 0") << "/proc/version";
        QTest::newRow("sys, size 4096") << "/sys/devices/system/cpu/online";
    }
    void sendFileOfUnknownSize()
    {
        QFETCH(QString, path);
        QFile reference(path);
        if (!reference.open(QIODevice::ReadOnly))
            QSKIP("not readable on this machine");
        const QByteArray content = reference.readAll();
        // An empty reference would let a send that stops at size 0 pass.
        QVERIFY(!content.isEmpty());
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        Form1->Edit_File->setText(path);
        QVERIFY(SendFile());
        QCOMPARE(ReceivedUpToSentinel(*peer, content.size()), content);
        QVERIFY2(closer.boxes.isEmpty(), qPrintable(closer.texts().join(u'|')));
    }

    // The file goes out as the connection drains: the button stays grey for
    // as long as a device that does not read holds the send, and comes back
    // at its end.
    void sendFileButtonStaysGreyWhileTheSendLasts()
    {
        // 32 MiB is meant to be more than the system's socket buffers take, so the send cannot
        // finish while the peer is not reading. Random content makes a lost, doubled or swapped
        // piece show.
        const QByteArray content = RandomContent(32 << 20);
        Form1->Edit_File->setText(WriteFile(dir, QStringLiteral("grey.bin"), content));
        peer->setReading(false);
        QVERIFY(ConnectTo(*peer));
        Click(Form1->Btn_sendFile);
        QVERIFY(WaitFor([] { return Form1->FileStream && Form1->FileStream->Sent() > 0; }));
        QVERIFY(!Form1->Btn_sendFile->isEnabled());
        QVERIFY(Form1->CS->Socket()->PendingBytes() > 0);
        peer->setReading(true);
        QVERIFY(WaitFor([] { return Form1->Btn_sendFile->isEnabled(); }, 60000));
        QCOMPARE(ReceivedUpToSentinel(*peer, content.size()), content);
    }

    // Nothing had gone out yet: the whole file is counted as not sent.
    void sendFileWhenTheConnectionEndsAtOnce()
    {
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        // 8 << 20 is 8 × 1,048,576 = 8,388,608, the count the message must give.
        Form1->Edit_File->setText(WriteFile(dir, QStringLiteral("late.bin"), QByteArray(8 << 20, 'l')));
        Click(Form1->Btn_sendFile);
        Click(Form1->Button_disconnect);
        QVERIFY(ConnectTo(*peer));
        QVERIFY(WaitFor([] { return Form1->Btn_sendFile->isEnabled(); }));
        QCOMPARE(closer.texts(),
                 QStringList{"The connection ended before all data was sent: 8,388,608 bytes were not sent."});
        // Read on the second connection: nothing of the abandoned file may leak into it.
        QCOMPARE(ReceivedUpToSentinel(*peer), QByteArray());
    }

    void filesThatCannotBeOpened_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        // The reasons come from strerror at run time, so they follow the system's own wording.
        QTest::newRow("missing default") << "missing" << QString::fromLocal8Bit(strerror(ENOENT));
        QTest::newRow("directory") << "directory" << QString::fromLocal8Bit(strerror(EISDIR));
        // There is no system error to quote here: a plain open of a fifo for reading would wait
        // for a writer instead of failing.
        QTest::newRow("fifo") << "fifo"
                              << "Not an ordinary file";
    }
    void filesThatCannotBeOpened()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        DialogCloser closer(QMessageBox::Cancel);
        QVERIFY(ConnectTo(*peer));
        if (kind == "directory") {
            QVERIFY(QDir(dir.path()).mkpath("folder"));
            Form1->Edit_File->setText(dir.filePath("folder"));
        } else if (kind == "fifo") {
            const QString path = dir.filePath("pipe");
            QVERIFY(::mkfifo(path.toLocal8Bit().constData(), 0600) == 0);
            Form1->Edit_File->setText(path);
        } else {
            // Nothing is set up for this row: it relies on the form's default name and on no such
            // file being in the working directory.
            QCOMPARE(Form1->Edit_File->text(), QStringLiteral("blocek.txt"));
        }
        QVERIFY(SendFile());
        QCOMPARE(closer.boxes.size(), 1);
        QCOMPARE(closer.boxes[0].text, QStringLiteral("Nemozno otvorit subor."));
        QVERIFY2(closer.boxes[0].detail.contains(reason), qPrintable(closer.boxes[0].detail));
        QCOMPARE(closer.boxes[0].title, QStringLiteral("File Error"));
        QCOMPARE(closer.boxes[0].icon, QMessageBox::NoIcon);
        QCOMPARE(closer.boxes[0].buttons, QMessageBox::Ok | QMessageBox::Cancel);
        QVERIFY(Form1->Btn_sendFile->isEnabled());
        QCOMPARE(ReceivedUpToSentinel(*peer), QByteArray());
    }

    // A Write during a send goes out at once, between two pieces of the
    // file; the file's bytes still arrive whole and in order around it.
    void aWriteDuringASendGoesBetweenTwoPiecesOfTheFile()
    {
        DialogCloser closer;
        const QByteArray content = RandomContent(24 << 20);
        Form1->Edit_File->setText(WriteFile(dir, QStringLiteral("large.bin"), content));
        peer->setReading(false);
        QVERIFY(ConnectTo(*peer));
        Click(Form1->Btn_sendFile);
        QVERIFY(WaitFor([] { return Form1->FileStream && Form1->FileStream->Sent() > 0; }));
        Form1->Edit_write->setText(QStringLiteral("between"));
        // Read right before the click, as it fixes where the text must land. If it were 65,536,
        // "between" would take up offsets 65,536 to 65,542 and the file would go on at 65,543.
        const qint64 before = Form1->FileStream->Sent();
        Click(Form1->Button_write);
        peer->setReading(true);
        QVERIFY(WaitFor([] { return Form1->Btn_sendFile->isEnabled(); }, 60000));
        // The 7 is the length of "between".
        QTRY_COMPARE_WITH_TIMEOUT(peer->received().size(), content.size() + 7, 30000);
        QCOMPARE(peer->received(), content.left(before) + "between" + content.mid(before));
        QTRY_COMPARE(Status(), QStringLiteral("LAN Write"));
        QVERIFY(closer.boxes.isEmpty());
    }

    // The count is what the device never got: the rest of the file, of
    // which the system had not yet taken anything.
    void disconnectDuringASendTellsHowManyBytesWereNotSent()
    {
        DialogCloser closer;
        const QByteArray content = RandomContent(32 << 20);
        Form1->Edit_File->setText(WriteFile(dir, QStringLiteral("big.bin"), content));
        peer->setReading(false);
        QVERIFY(ConnectTo(*peer));
        Click(Form1->Btn_sendFile);
        QVERIFY(WaitFor([] { return Form1->FileStream && Form1->FileStream->Sent() > 0; }));
        // Read before disconnecting, as the count the message must show. With 30,000,000 pending
        // of 33,554,432, the peer must end up with the first 3,554,432 bytes.
        const qint64 pending = Form1->CS->Socket()->PendingBytes();
        QVERIFY(pending > 0);
        Click(Form1->Button_disconnect);
        QCOMPARE(closer.texts(), QStringList{QStringLiteral("The connection ended before all data was sent: %1 bytes "
                                                            "were not sent.")
                                                 .arg(Grouped(pending))});
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
        QVERIFY(WaitFor([] { return Form1->Btn_sendFile->isEnabled(); }));
        // What the system had taken still reaches the device, in order.
        peer->setReading(true);
        // Once the peer has seen the end of the connection nothing more can arrive, so the size
        // and content can be compared.
        QVERIFY(WaitFor([&] { return peer->disconnects() == 1; }));
        QCOMPARE(peer->received().size(), content.size() - pending);
        QVERIFY(peer->received() == content.left(content.size() - pending));
    }

    void receivedDataIsShown_data()
    {
        QTest::addColumn<QList<QByteArray>>("pieces");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("hello world") << QList<QByteArray>{"hello", " world"} << QStringList{"hello world"};
        QTest::newRow("CRLF") << QList<QByteArray>{"one\r\ntwo"} << QStringList{"one", "two"};
        // The length is given because the constructor would otherwise stop at the zero byte. The
        // view shows that byte as U+2400.
        QTest::newRow("zero byte") << QList<QByteArray>{QByteArray("ab\0cd", 5)}
                                   << QStringList{QString::fromUtf8("ab\u2400cd")};
        // A lone LF ends a line, a lone CR does not and stays in the line's text.
        QTest::newRow("lone LF and CR") << QList<QByteArray>{"a\nb\rc"} << QStringList{"a", "b\rc"};
    }
    void receivedDataIsShown()
    {
        QFETCH(QList<QByteArray>, pieces);
        QFETCH(QStringList, lines);
        QVERIFY(ConnectTo(*peer));
        QByteArray all;
        for (const QByteArray& piece : pieces) {
            peer->send(piece);
            all += piece;
            // Waiting here keeps the pieces apart; sent back to back, TCP could deliver them as
            // one.
            QTRY_COMPARE(Form1->Memo1->Bytes(), all);
        }
        QStringList shown;
        for (int i = 0; i < Form1->Memo1->LineCount(); ++i)
            shown << Form1->Memo1->LineText(i);
        QCOMPARE(shown, lines);
    }

    void everyByteOfALargeBurstReachesTheView()
    {
        QVERIFY(ConnectTo(*peer));
        QByteArray burst(3 << 20, Qt::Uninitialized);
        // The shift changes the pattern every 512 bytes: bytes 0 and 256 are both 0, but byte 512
        // is 1. Without it the burst would repeat every 256 bytes and a missing block of that size
        // could go unnoticed in the content.
        for (qsizetype i = 0; i < burst.size(); ++i)
            burst[i] = char((i * 31) ^ (i >> 9));
        peer->send(burst);
        QTRY_COMPARE_WITH_TIMEOUT(Form1->Memo1->Store().Size(), burst.size(), 20000);
        QVERIFY(Form1->Memo1->Bytes() == burst);
        // One character stands for one byte, zero bytes included, so offsets in the text and in
        // the data agree.
        QCOMPARE(Form1->Memo1->Text().size(), burst.size());
        QCOMPARE(Form1->Memo1->Text().count(QChar(0x2400)), burst.count('\0'));
    }

    void dataLandsAtTheCaretOrReplacesTheSelection()
    {
        QVERIFY(ConnectTo(*peer));
        peer->send("hello world");
        QTRY_COMPARE(Form1->Memo1->Bytes(), QByteArray("hello world"));
        // The user clicks between "hello" and " world".
        const QPoint at = Form1->Memo1->CaretRectAt(5).center();
        QTest::mouseClick(Form1->Memo1->viewport(), Qt::LeftButton, {}, at);
        QCOMPARE(Form1->Memo1->CaretPosition(), 5);
        peer->send(",");
        QTRY_COMPARE(Form1->Memo1->Bytes(), QByteArray("hello, world"));
        // Positions 7 to 12 hold "world". The five bytes of "there" replace it and leave the caret
        // after them, at 7 + 5 = 12.
        Form1->Memo1->Select(7, 12);
        peer->send("there");
        QTRY_COMPARE(Form1->Memo1->Bytes(), QByteArray("hello, there"));
        QCOMPARE(Form1->Memo1->CaretPosition(), 12);
    }

    void clearTakesInWhatIsWaiting()
    {
        QVERIFY(ConnectTo(*peer));
        peer->send("seen");
        QTRY_COMPARE(Form1->Memo1->Bytes(), QByteArray("seen"));
        Click(Form1->Button_clear);
        // A cleared view still has one line, an empty one.
        QCOMPARE(Form1->Memo1->LineCount(), 1);
        QCOMPARE(Form1->Memo1->LineText(0), QString());
        QCOMPARE(Form1->Memo1->CaretPosition(), 0);
        QCOMPARE(Form1->Memo1->SelLength(), 0);

        // Data already waiting when Clear runs goes into the view, zero byte
        // shown: loopback delivers it before the event loop can read it.
        // What comes after it follows it, as it came.
        peer->send(QByteArray("wait\0ing", 8));
        QCOMPARE(Form1->CS->Socket()->ReceiveLength(), 8);
        // The handler is called directly so that no event loop runs in between and reads the
        // waiting data first.
        Form1->Button_clearClick(Form1->Button_clear);
        QCOMPARE(Form1->Memo1->LineText(0), QString::fromUtf8("wait\u2400ing"));
        QCOMPARE(Form1->Memo1->CaretPosition(), 8);
        QCOMPARE(Form1->Memo1->SelLength(), 0);
        peer->send(" after");
        QTRY_COMPARE(Form1->Memo1->Bytes(), QByteArray("wait\0ing after", 14));

        // An urgent byte among the waiting data stops a single read short.
        peer->send("a");
        peer->sendUrgent('X');
        peer->send("bc");
        // The urgent byte counts along with the others: a, X, b and c make 4. The handler has to
        // go on reading past it to show "aXbc".
        QCOMPARE(Form1->CS->Socket()->ReceiveLength(), 4);
        Form1->Button_clearClick(Form1->Button_clear);
        QCOMPARE(Form1->Memo1->LineText(0), QStringLiteral("aXbc"));
    }

    void clearWithoutAConnection()
    {
        Click(Form1->Button_clear);
        QCOMPARE(Form1->Memo1->LineCount(), 1);
        QCOMPARE(Form1->Memo1->Bytes(), QByteArray());
    }
};

// The class with Q_OBJECT is declared in a .cpp file, so its moc output has to be included at the
// end of that same file.
QTEST_MAIN(TstExchange)
#include "tst_exchange.moc"
