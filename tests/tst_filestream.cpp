// Send File streams the file as the connection drains: real files, real
// peers on 127.0.0.1, the real window.
#include "counts.h"
#include "dialogs.h"
#include "filebytes.h"
#include "memorylimit.h"
#include "peer.h"
#include "procstatus.h"
#include "randombytes.h"
#include "streampeer.h"
#include "windowfixture.h"

#include "sendprogress.h"

#include <QAccessible>
#include <QContextMenuEvent>
#include <QMenu>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QTest>
#include <fcntl.h>
#include <optional>
#include <sys/resource.h>
#include <unistd.h>

using namespace window;

namespace {

const QString kWriteFailed = QStringLiteral("An error occurred when trying to write to the socket connection.");
const QString kReadFailed = QStringLiteral("An error occurred when trying to read from the socket connection.");
const QString kCloseFailed = QStringLiteral("An error occurred when trying to close a connection.");
const QRegularExpression kNotSent(
    QStringLiteral("^The connection ended before all data was sent: %1 bytes? (?:were|was) not sent\\.$")
        .arg(kCountPattern));
const QRegularExpression kStopped(
    QStringLiteral("^Sending stopped: %1 of the file's %1 bytes were sent\\.$").arg(kCountPattern));

QByteArray Sha256(const QByteArray& bytes)
{
    return QCryptographicHash::hash(bytes, QCryptographicHash::Sha256);
}

// Held by a device that does not read: the stream has begun and waits.
bool SendHeld()
{
    // The stream pointer is tested before Sent() because it is null while no send runs. Waiting
    // for a count above zero lets the callers change the file or stop the send knowing that it is
    // under way.
    Click(Form1->Btn_sendFile);
    return WaitFor([] { return Form1->FileStream && Form1->FileStream->Sent() > 0; });
}

}  // namespace

class TstFileStream : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase()
    {
        StartApplication();
        QVERIFY(dir.isValid());
    }
    // Qt Test runs this before each data row as well as each plain test, so no row inherits a
    // stream, a connection or a status text from the one before. If the check fails, the row's
    // body is skipped.
    void init() { QVERIFY(OpenForm()); }
    // Runs after the test function has returned, also when one of its checks failed; the
    // function's own peer and closer are gone by then.
    void cleanup() { CloseForm(); }

    // The file's bytes exactly, in order, once, whichever way they go: from
    // the system's cache and through a buffer in turn while the two are
    // timed, then the faster way alone, or all read in when every byte sent
    // is watched; from the disk, where a piece not read yet is waited for
    // while the window goes on. A file larger than the trial has had some of
    // itself read in, and no more than itself; a small one went from the
    // cache, as the trial starts that way.
    void sendsTheWholeFile_data()
    {
        QTest::addColumn<int>("size");
        QTest::addColumn<int>("readSize");
        QTest::addColumn<int>("receiveBuffer");
        QTest::addColumn<bool>("watched");
        QTest::addColumn<bool>("fromDisk");
        QTest::newRow("fast reader") << (64 << 20) << (1 << 20) << 0 << false << false;
        QTest::newRow("fast reader, bytes watched") << (64 << 20) << (1 << 20) << 0 << true << false;
        QTest::newRow("slow reader") << (3 << 20) + 77 << 700 << 4096 << false << false;
        QTest::newRow("slow reader, bytes watched") << (3 << 20) + 77 << 700 << 4096 << true << false;
        QTest::newRow("from the disk") << (64 << 20) + 5 << (1 << 20) << 0 << false << true;
        QTest::newRow("from the disk, bytes watched") << (64 << 20) + 5 << (1 << 20) << 0 << true << true;
    }
    void sendsTheWholeFile()
    {
        QFETCH(int, size);
        QFETCH(int, readSize);
        QFETCH(int, receiveBuffer);
        QFETCH(bool, watched);
        QFETCH(bool, fromDisk);
        DialogCloser closer;
        const QByteArray content = RandomContent(size);
        const QString path = WriteFile(dir, QStringLiteral("whole.bin"), content);
        if (fromDisk) {
            // Written back, then dropped from the system's cache.
            QFile file(path);
            QVERIFY(file.open(QIODevice::ReadOnly));
            QCOMPARE(::fdatasync(file.handle()), 0);
            QCOMPARE(::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_DONTNEED), 0);
        }
        Form1->Edit_File->setText(path);
        StreamPeer::Options options;
        options.readSize = readSize;
        options.receiveBuffer = receiveBuffer;
        StreamPeer peer(options);
        QVERIFY(Connect(peer.port()));
        QCryptographicHash seen(QCryptographicHash::Sha256);
        qint64 seenBytes = 0;
        if (watched)
            connect(Form1->CS->Socket(), &TCustomWinSocket::BytesSent, this, [&](QByteArrayView bytes) {
                seen.addData(bytes);
                seenBytes += bytes.size();
            });
        Click(Form1->Btn_sendFile);
        QVERIFY(!Form1->Btn_sendFile->isEnabled());
        QVERIFY(Form1->FileStream);
        std::optional<TFileStream::TResult> result;
        connect(Form1->FileStream, &TFileStream::Finished, this,
                [&](const TFileStream::TResult& end) { result = end; });
        QVERIFY(WaitFor([] { return Form1->Btn_sendFile->isEnabled(); }, 120000));
        QVERIFY(WaitFor([&] { return peer.received() == size; }, 60000));
        QVERIFY(result);
        QCOMPARE(result->sent, qint64(size));
        if (watched)
            QCOMPARE(result->readIn, qint64(size));
        else if (size > (32 << 20))
            QVERIFY2(result->readIn >= (16 << 20) && result->readIn < size,
                     qPrintable(QString::number(result->readIn)));
        else
            QCOMPARE(result->readIn, 0);
        QVERIFY(Form1->ProgressBar_send->isHidden());
        QVERIFY(!Form1->Action_stopSending->isEnabled());
        QTRY_COMPARE(Status(), QStringLiteral("LAN Write"));
        Click(Form1->Button_disconnect);
        QVERIFY(WaitFor([&] { return peer.finished(); }));
        QCOMPARE(peer.received(), qint64(size));
        QVERIFY(peer.sha256() == Sha256(content));
        if (watched) {
            QCOMPARE(seenBytes, qint64(size));
            QVERIFY(seen.result() == Sha256(content));
        }
        QVERIFY2(closer.boxes.isEmpty(), qPrintable(closer.texts().join(u'|')));
    }

    // A device that goes away in the middle: the send ends, the count says
    // what never went out, and the device got the file's first bytes.
    void deviceEndsTheConnectionMidFile_data()
    {
        QTest::addColumn<int>("end");
        QTest::newRow("closes") << int(StreamPeer::End::CloseAfter);
        QTest::newRow("resets") << int(StreamPeer::End::ResetAfter);
    }
    void deviceEndsTheConnectionMidFile()
    {
        QFETCH(int, end);
        DialogCloser closer;
        constexpr qint64 kSize = 64 << 20;
        constexpr qint64 kRead = 8 << 20;
        const QString path = WriteFile(dir, QStringLiteral("cut.bin"), RandomContent(kSize));
        Form1->Edit_File->setText(path);
        StreamPeer::Options options;
        options.end = StreamPeer::End(end);
        options.after = kRead;
        options.compareWith = path;
        StreamPeer peer(options);
        QVERIFY(Connect(peer.port()));
        Click(Form1->Btn_sendFile);
        QVERIFY(WaitFor([] { return Form1->Btn_sendFile->isEnabled(); }, 60000));
        QVERIFY(WaitFor([] { return !Form1->CS->Active(); }));
        QVERIFY(peer.finished());
        QCOMPARE(peer.received(), kRead);
        QCOMPARE(peer.firstDifference(), -1);
        QStringList counts;
        for (const QString& text : closer.texts())
            if (kNotSent.match(text).hasMatch())
                counts << text;
            else
                QVERIFY2(text == kWriteFailed || text == kReadFailed || text == kCloseFailed, qPrintable(text));
        QCOMPARE(counts.size(), 1);
        // The system may have held bytes that the device's end dropped.
        const qint64 notSent = CountOf(kNotSent.match(counts[0]).captured(1));
        QVERIFY2(notSent > 0 && notSent <= kSize - kRead, qPrintable(counts[0]));
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
        QVERIFY(Form1->ProgressBar_send->isHidden());
        QVERIFY(!Form1->FileStream);
    }

    // Esc or the progress bar's menu stops the send; the connection stays
    // and what the system had taken still reaches the device, nothing more.
    void stopMidSend_data()
    {
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("Esc") << false;
        QTest::newRow("progress bar's menu") << true;
    }
    void stopMidSend()
    {
        QFETCH(bool, fromMenu);
        DialogCloser closer;
        Peer peer;
        const QByteArray content = RandomContent(32 << 20);
        Form1->Edit_File->setText(WriteFile(dir, QStringLiteral("stop.bin"), content));
        peer.setReading(false);
        QVERIFY(ConnectTo(peer));
        QVERIFY(SendHeld());

        // While the device holds the send, the bar shows how far it got,
        // right of the panels, and the window goes on receiving.
        QVERIFY(WaitFor([] { return Form1->ProgressBar_send->isVisible(); }));
        const QRect bar = Form1->ProgressBar_send->geometry();
        QVERIFY(bar.left() > Form1->StatusBar1->Panel(1)->geometry().right());
        QVERIFY(bar.right() < Form1->StatusBar1->width());
        QVERIFY(bar.width() > 50);
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(Form1->ProgressBar_send);
        QCOMPARE(accessible->role(), QAccessible::ProgressBar);
        // The percentage is the bar's value, read after its name.
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Sending stop.bin"));
        QVERIFY(accessible->valueInterface());
        QVERIFY(accessible->valueInterface()->currentValue().toInt() > 0);
        QVERIFY2(QRegularExpression(QStringLiteral("^%1 MiB / 32 MiB, %1 [KMG]?i?B/s$").arg(kCountPattern))
                     .match(Form1->ProgressBar_send->text())
                     .hasMatch(),
                 qPrintable(Form1->ProgressBar_send->text()));
        peer.send("during");
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes() == "during"; }));
        QCOMPARE(Form1->StatusBar1->Panel(0)->text(), QStringLiteral("LAN Write"));

        if (fromMenu) {
            QString item;
            QTimer::singleShot(0, [&item] {
                QVERIFY(WaitFor([] { return QApplication::activePopupWidget() != nullptr; }));
                auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
                QVERIFY(menu);
                QVERIFY(!menu->actions().isEmpty());
                item = menu->actions().constFirst()->text();
                menu->setActiveAction(menu->actions().constFirst());
                QTest::keyClick(menu, Qt::Key_Return);
            });
            QContextMenuEvent event(QContextMenuEvent::Mouse, bar.center() - bar.topLeft(),
                                    Form1->ProgressBar_send->mapToGlobal(bar.center() - bar.topLeft()));
            QApplication::sendEvent(Form1->ProgressBar_send, &event);
            QCOMPARE(item, QStringLiteral("Stop sending"));
        } else {
            QTest::keyClick(Form1->Edit_write, Qt::Key_Escape);
        }
        QVERIFY(WaitFor([] { return Form1->Btn_sendFile->isEnabled(); }));
        QCOMPARE(closer.boxes.size(), 1);
        const QRegularExpressionMatch stopped = kStopped.match(closer.boxes[0].text);
        QVERIFY2(stopped.hasMatch(), qPrintable(closer.boxes[0].text));
        QCOMPARE(CountOf(stopped.captured(2)), content.size());
        const qint64 sent = CountOf(stopped.captured(1));
        QVERIFY(sent > 0 && sent < content.size());
        QVERIFY(Form1->ProgressBar_send->isHidden());
        QVERIFY(!Form1->Action_stopSending->isEnabled());
        QVERIFY(Form1->CS->Active());

        peer.setReading(true);
        QVERIFY(ReceivedUpToSentinel(peer, sent) == content.left(sent));
        QCOMPARE(closer.boxes.size(), 1);
    }

    // The bytes sent are the file's as read; the message at the end says
    // that its size changed.
    void fileChangesSizeDuringTheSend_data()
    {
        QTest::addColumn<bool>("grows");
        QTest::newRow("truncated") << false;
        QTest::newRow("appended to") << true;
    }
    void fileChangesSizeDuringTheSend()
    {
        QFETCH(bool, grows);
        DialogCloser closer;
        Peer peer;
        const QByteArray content = RandomContent(32 << 20);
        const QString path = WriteFile(dir, QStringLiteral("changing.bin"), content);
        Form1->Edit_File->setText(path);
        peer.setReading(false);
        QVERIFY(ConnectTo(peer));
        QVERIFY(SendHeld());
        // Far beyond what the device's gate lets the system take.
        QByteArray expected = content.left(24 << 20);
        QFile file(path);
        if (grows) {
            const QByteArray more = RandomContent(1 << 20);
            QVERIFY(file.open(QIODevice::Append));
            QCOMPARE(file.write(more), more.size());
            file.close();
            expected = content + more;
        } else {
            QVERIFY(file.resize(expected.size()));
        }
        peer.setReading(true);
        QVERIFY(WaitFor([] { return Form1->Btn_sendFile->isEnabled(); }, 60000));
        QVERIFY(ReceivedUpToSentinel(peer, expected.size()) == expected);
        QCOMPARE(closer.texts(),
                 QStringList{QStringLiteral("The file changed size while it was sent: %1 bytes at the start, %2 at "
                                            "the end. %2 bytes were sent, the file's as read.")
                                 .arg(Grouped(content.size()), Grouped(expected.size()))});
    }

    // Past every 32-bit offset, in a fraction of the file's size: the file
    // is sparse (made by truncate), with marks on either side of 4 GiB.
    void aFileLargerThan4GiBInLittleMemory()
    {
#ifdef __SANITIZE_ADDRESS__
        QSKIP("AddressSanitizer's own reservations make an address-space limit meaningless");
#endif
        DialogCloser closer;
        // The shift is done in 64 bits, as 5 GiB (5368709120) does not fit an int.
        constexpr qint64 kSize = qint64(5) << 30;
        const QString path = dir.filePath(QStringLiteral("sparse.bin"));
        {
            QFile file(path);
            QVERIFY(file.open(QIODevice::WriteOnly));
            QVERIFY(file.resize(kSize));
            // The second mark starts at 4294967293 and so lies across the 4 GiB line, three bytes
            // below and two above; the third lies likewise across the 4096-byte boundary after it.
            // The last ends with the file and does not lengthen it. Without marks the file would
            // be all zeros, and bytes taken from a wrong offset would look right.
            for (const qint64 at : {qint64(0), (qint64(1) << 32) - 3, (qint64(1) << 32) + 4093, kSize - 5}) {
                QVERIFY(file.seek(at));
                QCOMPARE(file.write("mark!"), 5);
            }
        }
        Form1->Edit_File->setText(path);
        StreamPeer::Options options;
        options.compareWith = path;
        StreamPeer peer(options);
        QVERIFY(Connect(peer.port()));

        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_AS, &saved), 0);
        // Measured after the window, the peer and the connection exist, so the allowance added
        // below is for the send alone and not for the setup.
        const qint64 used = AddressSpaceBytes();
        QVERIFY(used > 0);
        rlimit limit = saved;
        // A tenth of the file: room for the threads Qt starts and ends on
        // its own meanwhile, each of which reserves a stack and a heap of
        // its own (8 and 64 MiB), but not for the file.
        limit.rlim_cur = rlim_t(used + (qint64(512) << 20));
        // The peak is reset before the base is read, so the growth computed later belongs to the
        // send and not to earlier tests with large contents in memory.
        QVERIFY(ResetPeakResident());
        const long residentBefore = ResidentKiB();
        QCOMPARE(setrlimit(RLIMIT_AS, &limit), 0);
        Click(Form1->Btn_sendFile);
        // Kept in a variable and checked later: a failing QVERIFY returns at once and would leave
        // the lowered limit in force for the rest of the process.
        const bool sent = WaitFor([] { return Form1->Btn_sendFile->isEnabled(); }, 200000);
        const long grown = PeakResidentKiB() - residentBefore;
        setrlimit(RLIMIT_AS, &saved);
        QVERIFY(sent);
        // 32 MiB for a file of 5120 MiB. The address-space limit catches mapping or allocating the
        // whole file, this one catches touching too much of it at a time.
        QVERIFY2(grown < 32 * 1024, qPrintable(QStringLiteral("%1 KiB").arg(grown)));
        QVERIFY(WaitFor([&] { return peer.received() == kSize; }, 60000));
        Click(Form1->Button_disconnect);
        QVERIFY(WaitFor([&] { return peer.finished(); }));
        QCOMPARE(peer.received(), kSize);
        // The peer compares with the file on disk, so the test needs no copy of the 5 GiB in
        // memory; -1 means that no difference was found.
        QCOMPARE(peer.firstDifference(), -1);
        QVERIFY2(closer.boxes.isEmpty(), qPrintable(closer.texts().join(u'|')));
        QFile::remove(path);
    }
};

QTEST_MAIN(TstFileStream)
#include "tst_filestream.moc"
