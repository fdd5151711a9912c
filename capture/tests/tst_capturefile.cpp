// The capture file on its own: what it writes in each format, that bytes
// reach the disk without a close, failures of the disk told once with the
// system's reason (a pcapng then ends after a whole block), a file removed
// under the capture told as such, and a disk slower than the session held
// back, not dropped from.
#include "capturefile.h"
#include "capturegate.h"
#include "filebytes.h"
#include "filesizesignal.h"
#include "sysutils.h"
#include "pcapngreader.h"
#include "randombytes.h"
#include "shark.h"

#include <QDeadlineTimer>
#include <QFile>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <QThread>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/resource.h>

namespace {

TEndpoint Loopback(int localPort)
{
    sockaddr_in four{};
    four.sin_family = AF_INET;
    four.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    four.sin_port = htons(quint16(localPort));
    TEndpoint connection;
    connection.local = TSocketAddress::FromRaw(reinterpret_cast<const sockaddr*>(&four), sizeof four);
    four.sin_port = htons(20200);
    connection.peer = TSocketAddress::FromRaw(reinterpret_cast<const sockaddr*>(&four), sizeof four);
    return connection;
}

// Waits for the file to reach `size` bytes without running the event loop,
// so that no timer of the capture's can be what wrote it.
bool ReachesWithoutEvents(const QString& path, qint64 size)
{
    const QDeadlineTimer deadline(30000);
    while (QFileInfo(path).size() < size && !deadline.hasExpired())
        QThread::msleep(5);
    return QFileInfo(path).size() == size;
}

// A real file system that fills up: a small tmpfs, in a mount namespace of
// this process's own, private, so that no other process sees it. Needs
// root, as CI runs the tests.
class TSmallDisk {
public:
    TSmallDisk(const QString& at, qint64 bytes) : at_(at.toLocal8Bit())
    {
        if (::unshare(CLONE_NEWNS) != 0 || ::mount("none", "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0 ||
            ::mount("tmpfs", at_.constData(), "tmpfs", MS_NOSUID | MS_NODEV,
                    QByteArray("size=" + QByteArray::number(bytes)).constData()) != 0) {
            why_ = SysErrorMessage(errno);
            return;
        }
        mounted_ = true;
    }
    ~TSmallDisk()
    {
        if (mounted_)
            ::umount2(at_.constData(), MNT_DETACH);
    }
    TSmallDisk(const TSmallDisk&) = delete;
    TSmallDisk& operator=(const TSmallDisk&) = delete;
    // Empty when mounted.
    const QString& Why() const { return why_; }

private:
    QByteArray at_;
    QString why_;
    bool mounted_ = false;
};

}  // namespace

class TestCaptureFile : public QObject {
    Q_OBJECT
private slots:
    // As the program does at start-up: a file-size limit ends a capture
    // with its reason, not the process.
    void initTestCase() { IgnoreFileSizeSignal(); }
    void rawKeepsReceivedBytesOnly();
    void pcapngHoldsTheWholeSession();
    void emptyPcapngIsACapture();
    void bytesReachTheFileWithoutAClose();
    void fileThatCannotBeOpened_data();
    void fileThatCannotBeOpened();
    void diskFull();
    void fileSizeLimit();
    void pcapngEndsAtAWholeBlock_data();
    void pcapngEndsAtAWholeBlock();
    void removedFileIsTold_data();
    void removedFileIsTold();
    void slowDiskHoldsTheSession();
};

void TestCaptureFile::rawKeepsReceivedBytesOnly()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("device.bin"));
    QFile old(path);
    QVERIFY(old.open(QIODevice::WriteOnly));
    old.write("what was there before");
    old.close();

    TCaptureFile capture(path);
    QVERIFY(capture.Valid());
    QCOMPARE(capture.Format(), TCaptureFile::TFormat::Raw);
    QByteArray received;
    for (int connection = 0; connection < 2; ++connection) {
        capture.Opened(1, Loopback(40000 + connection));
        for (qsizetype size : {1, 0, 65536, 3 << 20, 17}) {
            const QByteArray bytes = RandomBytes(size);
            capture.Passed(2, TPassKind::Received, bytes);
            capture.Passed(2, TPassKind::Sent, "not in the file");
            received += bytes;
        }
        capture.Ended(3, connection == 0 ? TEndKind::ByDevice : TEndKind::Reset);
    }
    QCOMPARE(capture.Close(), QString());
    QVERIFY(FileBytes(path) == received);
    QCOMPARE(capture.Written(), received.size());
}

void TestCaptureFile::pcapngHoldsTheWholeSession()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("session.PCAPNG"));
    TCaptureFile capture(path);
    QCOMPARE(capture.Format(), TCaptureFile::TFormat::Pcapng);
    const QByteArray request = RandomBytes(100);
    const QByteArray answer = RandomBytes(3 << 20);
    capture.Opened(10, Loopback(40000));
    capture.Passed(11, TPassKind::Sent, request);
    capture.Passed(12, TPassKind::Received, answer);
    capture.Ended(13, TEndKind::ByUser);
    QCOMPARE(capture.Close(), QString());
    const TCaptureRead read = ReadPcapng(FileBytes(path));
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QByteArray sent;
    QByteArray got;
    for (const TCapturedSegment& segment : read.segments) {
        QVERIFY(segment.tcpChecksumGood);
        (segment.sourcePort == 40000 ? sent : got) += segment.payload;
    }
    QCOMPARE(sent, request);
    QVERIFY(got == answer);
}

void TestCaptureFile::emptyPcapngIsACapture()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("nothing.pcapng"));
    TCaptureFile capture(path);
    QCOMPARE(capture.Close(), QString());
    const TCaptureRead read = ReadPcapng(FileBytes(path));
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QCOMPARE(read.linkType, quint32(101));
    QCOMPARE(read.segments.size(), 0);
    QVERIFY(!FileBytes(path).isEmpty());
}

void TestCaptureFile::bytesReachTheFileWithoutAClose()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("device.bin"));
    TCaptureFile capture(path);
    capture.Opened(1, Loopback(40000));
    // The end of a connection hands its bytes over at once.
    capture.Passed(2, TPassKind::Received, "first");
    capture.Ended(3, TEndKind::ByDevice);
    QVERIFY(ReachesWithoutEvents(path, 5));
    // Between two ends, no more than a second passes before they are in.
    capture.Opened(4, Loopback(40001));
    capture.Passed(5, TPassKind::Received, "second");
    QTRY_COMPARE(FileBytes(path), QByteArray("firstsecond"));
    QCOMPARE(capture.Written(), 11);
}

void TestCaptureFile::fileThatCannotBeOpened_data()
{
    QTest::addColumn<QString>("name");
    QTest::addColumn<QString>("reason");
    QTest::newRow("no such folder") << QStringLiteral("missing/capture.pcapng") << SysErrorMessage(ENOENT);
    QTest::newRow("a folder") << QStringLiteral(".") << SysErrorMessage(EISDIR);
}

void TestCaptureFile::fileThatCannotBeOpened()
{
    QFETCH(QString, name);
    QFETCH(QString, reason);
    QTemporaryDir folder;
    TCaptureFile capture(folder.filePath(name));
    QVERIFY(!capture.Valid());
    QCOMPARE(capture.ErrorText(), reason);
    // Whatever passes meanwhile goes nowhere, and nothing breaks.
    capture.Opened(1, Loopback(40000));
    capture.Passed(2, TPassKind::Received, "lost to nobody");
    capture.Ended(3, TEndKind::ByUser);
    QCOMPARE(capture.Close(), reason);
}

void TestCaptureFile::diskFull()
{
    TCaptureFile capture(QStringLiteral("/dev/full"));
    QVERIFY(capture.Valid());
    QSignalSpy failed(&capture, &TCaptureFile::Failed);
    capture.Opened(1, Loopback(40000));
    capture.Passed(2, TPassKind::Received, RandomBytes(100));
    capture.Ended(3, TEndKind::ByDevice);
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed[0][0].toString(), SysErrorMessage(ENOSPC));
    capture.Opened(4, Loopback(40001));
    capture.Passed(5, TPassKind::Received, RandomBytes(3 << 20));
    capture.Ended(6, TEndKind::ByDevice);
    QCOMPARE(capture.Close(), SysErrorMessage(ENOSPC));
    QCOMPARE(failed.size(), 1);
    QCOMPARE(capture.Written(), 0);
}

void TestCaptureFile::fileSizeLimit()
{
    // The limit lands inside a block: the write is cut short, and the one
    // after it fails.
    constexpr rlim_t kLimit = (1 << 20) + 1000;
    rlimit before{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
    rlimit limited = before;
    limited.rlim_cur = kLimit;
    QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    auto restore = qScopeGuard([&before] { setrlimit(RLIMIT_FSIZE, &before); });

    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("device.bin"));
    TCaptureFile capture(path);
    QSignalSpy failed(&capture, &TCaptureFile::Failed);
    const QByteArray bytes = RandomBytes(3 << 20);
    capture.Opened(1, Loopback(40000));
    capture.Passed(2, TPassKind::Received, bytes);
    capture.Ended(3, TEndKind::ByDevice);
    QTRY_COMPARE(failed.size(), 1);
    QCOMPARE(failed[0][0].toString(), SysErrorMessage(EFBIG));
    QCOMPARE(capture.Close(), SysErrorMessage(EFBIG));
    restore.dismiss();
    setrlimit(RLIMIT_FSIZE, &before);
    // What went in is the stream's start, unchanged.
    QVERIFY(FileBytes(path) == bytes.first(kLimit));
}

void TestCaptureFile::pcapngEndsAtAWholeBlock_data()
{
    QTest::addColumn<bool>("realDisk");
    QTest::addColumn<int>("error");
    // Both land inside a block: the write is cut short, and the next fails.
    QTest::newRow("file-size limit") << false << EFBIG;
    QTest::newRow("full tmpfs") << true << ENOSPC;
}

void TestCaptureFile::pcapngEndsAtAWholeBlock()
{
    QFETCH(bool, realDisk);
    QFETCH(int, error);
    constexpr qint64 kRoom = (1 << 20) + 1000;
    QTemporaryDir folder;
    std::unique_ptr<TSmallDisk> disk;
    rlimit before{};
    QCOMPARE(getrlimit(RLIMIT_FSIZE, &before), 0);
    auto restore = qScopeGuard([&before] { setrlimit(RLIMIT_FSIZE, &before); });
    if (realDisk) {
        disk = std::make_unique<TSmallDisk>(folder.path(), kRoom);
        if (!disk->Why().isEmpty())
            QSKIP(qPrintable(QStringLiteral("a tmpfs of its own needs root: %1").arg(disk->Why())));
    } else {
        rlimit limited = before;
        limited.rlim_cur = kRoom;
        QCOMPARE(setrlimit(RLIMIT_FSIZE, &limited), 0);
    }
    const QString path = folder.filePath(QStringLiteral("session.pcapng"));
    QByteArray passed;
    {
        TCaptureFile capture(path);
        QVERIFY(capture.Valid());
        QSignalSpy failed(&capture, &TCaptureFile::Failed);
        capture.Opened(1, Loopback(40000));
        for (int i = 0; i < 48; ++i) {
            const QByteArray chunk = RandomBytes(64 << 10);
            capture.Passed(2 + i, TPassKind::Received, chunk);
            passed += chunk;
        }
        capture.Ended(100, TEndKind::ByDevice);
        QTRY_COMPARE(failed.size(), 1);
        QCOMPARE(failed[0][0].toString(), SysErrorMessage(error));
        QCOMPARE(capture.Close(), SysErrorMessage(error));
        QCOMPARE(failed.size(), 1);
        QCOMPARE(capture.Written(), QFileInfo(path).size());
    }
    restore.dismiss();
    setrlimit(RLIMIT_FSIZE, &before);
    // Read back as a capture cut nowhere: what fitted, whole, from the start.
    const QByteArray file = FileBytes(path);
    QVERIFY2(file.size() > kRoom / 2, qPrintable(QString::number(file.size())));
    const TCaptureRead read = ReadPcapng(file);
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QByteArray got;
    for (const TCapturedSegment& segment : read.segments)
        got += segment.payload;
    QVERIFY(!got.isEmpty());
    QVERIFY(passed.startsWith(got));
    const QByteArray errors = shark::Errors(path);
    QVERIFY2(errors.isEmpty(), errors.constData());
}

void TestCaptureFile::removedFileIsTold_data()
{
    QTest::addColumn<QString>("name");
    QTest::newRow("pcapng") << QStringLiteral("session.pcapng");
    QTest::newRow("raw") << QStringLiteral("device.bin");
}

void TestCaptureFile::removedFileIsTold()
{
    QFETCH(QString, name);
    auto folder = std::make_unique<QTemporaryDir>();
    const QString path = folder->filePath(name);
    TCaptureFile capture(path);
    QSignalSpy failed(&capture, &TCaptureFile::Failed);
    capture.Opened(1, Loopback(40000));
    capture.Passed(2, TPassKind::Received, RandomBytes(1000));
    capture.Ended(3, TEndKind::ByDevice);
    QTRY_VERIFY(capture.Written() > 0);
    QVERIFY(!capture.Removed());
    // The folder goes with the file in it, while nothing passes.
    folder.reset();
    QVERIFY(!QFileInfo::exists(path));
    QTRY_COMPARE(failed.size(), 1);
    QVERIFY(capture.Removed());
    const QString reason = failed[0][0].toString();
    QVERIFY2(reason.contains(QStringLiteral("removed")) && reason.contains(SysErrorMessage(ENOENT)),
             qPrintable(reason));
    // What passes after goes nowhere, and nothing more is told.
    capture.Opened(4, Loopback(40001));
    capture.Passed(5, TPassKind::Received, RandomBytes(3 << 20));
    capture.Ended(6, TEndKind::ByDevice);
    QCOMPARE(capture.Close(), reason);
    QCOMPARE(failed.size(), 1);
}

void TestCaptureFile::slowDiskHoldsTheSession()
{
    QTemporaryDir folder;
    const QString path = folder.filePath(QStringLiteral("session.pcapng"));
    auto gate = std::make_unique<TCaptureGate>();
    TCaptureFile capture(path);
    // A check that fails must not leave the writer held while the capture
    // closes.
    const auto release = qScopeGuard([&gate] {
        if (gate)
            gate->Open();
    });
    QSignalSpy behind(&capture, &TCaptureFile::FellBehind);
    QSignalSpy caughtUp(&capture, &TCaptureFile::CaughtUp);
    capture.Opened(1, Loopback(40000));
    const QByteArray chunk = RandomBytes(64 << 10);
    QByteArray received;
    // A source that waits when told to: it stops passing bytes at once.
    qint64 passed = 0;
    while (behind.isEmpty() && passed < (qint64(1) << 30)) {
        capture.Passed(2, TPassKind::Received, chunk);
        received += chunk;
        passed += chunk.size();
    }
    QVERIFY(!behind.isEmpty());
    QVERIFY(capture.Behind());
    // Held back long before memory would run short.
    QVERIFY2(passed <= qint64(32) << 20, qPrintable(QString::number(passed)));
    // The section's header at most.
    QVERIFY(capture.Written() < chunk.size());
    gate->Open();
    QTRY_COMPARE(caughtUp.size(), 1);
    QVERIFY(!capture.Behind());
    capture.Ended(3, TEndKind::ByDevice);
    QCOMPARE(capture.Close(), QString());
    gate.reset();
    const TCaptureRead read = ReadPcapng(FileBytes(path));
    QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
    QByteArray got;
    for (const TCapturedSegment& segment : read.segments)
        got += segment.payload;
    QVERIFY(got == received);
}

QTEST_GUILESS_MAIN(TestCaptureFile)
#include "tst_capturefile.moc"
