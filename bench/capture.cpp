// What a capture costs. The disk's side: the time from the first chunk
// handed to the capture to its file closed, against write() of the same
// bytes in large pieces to a new file in the same folder. The window's
// side: floods from a peer in another process received into the view with
// a pcapng capture on, against none. Each figure's two sides are measured
// in turns, so that a busy moment of the machine falls on both alike.
#include "capture.h"

#include "application.h"
#include "capturefile.h"
#include "form1.h"
#include "loopback.h"
#include "sampling.h"
#include "stallmeter.h"

#include <QCoreApplication>
#include <QDir>
#include <QFileInfo>
#include <QTemporaryDir>
#include <algorithm>
#include <cstdio>
#include <csignal>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kRuns = 7;
constexpr qsizetype kChunk = 64 << 10;
constexpr double kPcapngTarget = 3.0;
constexpr double kRawTarget = 1.5;
constexpr int kReceiveRuns = 9;
// Floods in one timed sample, so that a sample lasts long enough for one
// scheduling hiccup not to decide it.
constexpr int kFloodsPerRun = 3;
constexpr double kReceiveTarget = 1.30;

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
        TEndpoint connection;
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

// Streams `data` to each of `runs` connections as fast as they take it.
void StreamingPeer(int listener, const QByteArray& data, int runs)
{
    for (int run = 0; run < runs; ++run)
        StreamThenDrain(::accept(listener, nullptr, nullptr), data);
}

}  // namespace

int RunCaptureReceive(int argc, char* argv[])
{
    const qint64 size = argc >= 3 ? qint64(std::atoll(argv[2])) << 20 : qint64(64) << 20;
    quint16 port = 0;
    const int listener = ListenLoopback(port);
    const QByteArray stream = Stream(size);
    const pid_t child = fork();
    if (child == 0) {
        StreamingPeer(listener, stream, 2 * kReceiveRuns * kFloodsPerRun + 1);
        _exit(0);
    }
    ::close(listener);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto application = window::StartApplication(argc, argv);
    window::ShowForm();
    QTemporaryDir folder(QDir::currentPath() + QStringLiteral("/capture-bench-XXXXXX"));
    const QString path = folder.filePath(QStringLiteral("flood.pcapng"));
    std::vector<double> off;
    std::vector<double> on;
    // One capture for all the runs with it, as a capture runs all night:
    // it is started and stopped between two floods, outside the time.
    if (!Form1->StartCapture(path))
        qFatal("capture cannot start");
    // The view's memory and the capture's blocks are touched once first,
    // untimed: a first flood pays for that, not for the capture.
    WindowFlood(port, size);
    for (int run = 0; run < kReceiveRuns; ++run) {
        // Each kind first in every other round.
        for (const bool capturing : {run % 2 == 1, run % 2 == 0}) {
            Form1->SessionTap->Detach(Form1->Capture);
            if (capturing)
                Form1->SessionTap->Attach(Form1->Capture);
            double elapsed = 0;
            for (int flood = 0; flood < kFloodsPerRun; ++flood)
                elapsed += WindowFlood(port, size);
            (capturing ? on : off).push_back(elapsed);
        }
    }
    Form1->SessionTap->Detach(Form1->Capture);
    Form1->StopCapture();
    if (QFileInfo(path).size() < kReceiveRuns * kFloodsPerRun * size)
        qFatal("the capture lost bytes");
    window::CloseForm();
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    // Each round's two samples came one after the other, under the same
    // load: the median of the rounds' ratios is the figure.
    std::vector<double> ratios;
    for (int run = 0; run < kReceiveRuns; ++run)
        ratios.push_back(on[size_t(run)] / off[size_t(run)]);
    const double ratio = Median(ratios);
    std::printf(
        "receive %d floods of %.0f MiB with a pcapng capture on: %.3f s vs %.3f s with none (medians of %d rounds): "
        "ratio %.2f, the median of the rounds' (target <= %.2f, %s)\n",
        kFloodsPerRun, double(size) / (1 << 20), Median(on), Median(off), kReceiveRuns, ratio, kReceiveTarget,
        Verdict(ratio <= kReceiveTarget));
    return 0;
}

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
            Verdict(ratio <= target));
    }
    return 0;
}
