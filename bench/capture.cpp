// What a capture costs the disk's side: the time from the first chunk
// handed to the capture to its file closed, against write() of the same
// bytes in large pieces to a new file in the same folder, interleaved run
// by run so that a busy moment of the machine falls on both alike.
#include "capture.h"

#include "capturefile.h"

#include <QCoreApplication>
#include <QDir>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <fcntl.h>
#include <time.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRuns = 7;
constexpr qsizetype kChunk = 64 << 10;
constexpr double kPcapngTarget = 3.0;
constexpr double kRawTarget = 1.5;

double Now()
{
    timespec now{};
    clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

QByteArray Stream(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    quint32 state = 12345;
    for (char& byte : bytes) {
        state = state * 1103515245 + 12345;
        byte = char(state >> 24);
    }
    return bytes;
}

double BareWrite(const QString& path, const QByteArray& bytes)
{
    const double t0 = Now();
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0666);
    constexpr qsizetype kPiece = 1 << 20;
    for (qsizetype at = 0; fd >= 0 && at < bytes.size(); at += kPiece)
        if (::write(fd, bytes.constData() + at, size_t(std::min(kPiece, bytes.size() - at))) < 0)
            qFatal("bare write failed");
    ::close(fd);
    const double elapsed = Now() - t0;
    ::unlink(path.toLocal8Bit().constData());
    return elapsed;
}

// Chunks come as a connection's reads would, each valid only for the call.
double Capture(const QString& path, const QByteArray& bytes)
{
    const double t0 = Now();
    qint64 written = 0;
    {
        TCaptureFile capture(path);
        if (!capture.Valid())
            qFatal("capture cannot open its file");
        TConnectionInfo connection;
        capture.Opened(0, connection);
        for (qsizetype at = 0; at < bytes.size(); at += kChunk) {
            // As the window does, the source waits while the disk is behind.
            while (capture.Behind())
                QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
            capture.Passed(qint64(at), TPassKind::Received, QByteArrayView(bytes).sliced(at, kChunk));
        }
        capture.Ended(0, TEndKind::ByDevice);
        if (!capture.Close().isEmpty())
            qFatal("capture failed");
        written = capture.Written();
    }
    const double elapsed = Now() - t0;
    if (written < bytes.size())
        qFatal("capture lost bytes");
    ::unlink(path.toLocal8Bit().constData());
    return elapsed;
}

}  // namespace

int RunCaptureWrite(int argc, char* argv[])
{
    const qint64 size = argc >= 3 ? qint64(std::atoll(argv[2])) << 20 : qint64(256) << 20;
    QCoreApplication application(argc, argv);
    QTemporaryDir folder(QDir::currentPath() + QStringLiteral("/capture-bench-XXXXXX"));
    const QByteArray bytes = Stream(size);
    const double mib = double(size) / (1 << 20);
    for (const bool pcapng : {true, false}) {
        const QString path = folder.filePath(pcapng ? QStringLiteral("capture.pcapng") : QStringLiteral("capture.bin"));
        std::vector<double> bare;
        std::vector<double> captured;
        for (int run = 0; run < kRuns; ++run) {
            // Each first in every other round.
            if (run % 2 == 0)
                bare.push_back(BareWrite(path, bytes));
            captured.push_back(Capture(path, bytes));
            if (run % 2 == 1)
                bare.push_back(BareWrite(path, bytes));
        }
        const double ratio = Median(captured) / Median(bare);
        const double target = pcapng ? kPcapngTarget : kRawTarget;
        std::printf(
            "capture %.0f MiB in 64 KiB chunks to %s: %.3f s (median of %d) vs %.3f s bare write of the same "
            "bytes: ratio %.2f (target <= %.1f, %s)\n",
            mib, pcapng ? "pcapng" : "a raw file", Median(captured), kRuns, Median(bare), ratio, target,
            ratio <= target ? "reached" : "NOT reached");
    }
    return 0;
}
