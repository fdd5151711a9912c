// Measures the real window against a peer in a separate process on
// 127.0.0.1, and prints each figure beside a baseline taken in the same run:
//   bench receive-crlf|receive-flat MiB    the peer streams, the view shows
//   bench receive-caret MiB                the same stream of lines into a view
//                                          that already holds four times as
//                                          much, with the caret at its end and
//                                          then at its start
//   bench receive-announce MiB             the same stream of lines with received
//                                          data announced, against not announced
//   bench send MiB                         Send File to a peer that reads, against
//                                          sendfile and a plain send loop
//   bench save MiB                         Save received data of a full view
//   bench resize MiB                       width changes over a full view
//   bench receive-tls MiB                  `openssl s_server` streams over TLS,
//                                          the view shows; against
//                                          `openssl s_client` reading into
//                                          a pipe
#include "application.h"
#include "capture.h"
#include "form1.h"
#include "loopback.h"
#include "procstatus.h"
#include "received_speech.h"
#include "repeat.h"
#include "sessionlog.h"
#include "stallmeter.h"
#include "stalls.h"
#include "tlscontext.h"
#include "tlspeer.h"

#include <QApplication>
#include <QCryptographicHash>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>
#include <arpa/inet.h>
#include <cstdio>
#include <cstring>
#include <netinet/in.h>
#include <fcntl.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

bool WriteAll(int fd, const char* data, size_t size)
{
    while (size > 0) {
        const ssize_t n = ::send(fd, data, size, MSG_NOSIGNAL);
        if (n <= 0)
            return false;
        data += n;
        size -= size_t(n);
    }
    return true;
}

int ConnectLoopback(quint16 port)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        qFatal("cannot connect to the peer");
    return fd;
}

QByteArray Stream(bool lines, qint64 size)
{
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char('!' + (i * 7 + i / 97) % 90);
    if (lines)
        for (qint64 i = 80; i + 1 < size; i += 82) {
            data[i] = '\r';
            data[i + 1] = '\n';
        }
    return data;
}

constexpr int kBaselineRuns = 2;
// The window's figures are the better of as many runs as the baseline's,
// so that a busy machine weighs on both alike.
constexpr int kWindowRuns = 2;

// The peer for a receive run: streams `data` to each of `runs` connections
// (the baseline runs, then the window) as fast as the connection takes it.
void StreamingPeer(int listener, const QByteArray& data, int runs)
{
    for (int run = 0; run < runs; ++run) {
        const int fd = ::accept(listener, nullptr, nullptr);
        WriteAll(fd, data.constData(), size_t(data.size()));
        char sink[256];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {}
        ::close(fd);
    }
}

// The peer for a send run: reads each of `runs` connections until it holds
// `size` bytes, then reports when the last byte came and the SHA-256.
void ReadingPeer(int listener, qint64 size, int report, int runs)
{
    // Touched before the first connection, so that every run finds the
    // peer equally ready.
    QByteArray data(size, '\0');
    for (int run = 0; run < runs; ++run) {
        const int fd = ::accept(listener, nullptr, nullptr);
        qint64 have = 0;
        while (have < size) {
            const ssize_t n = ::recv(fd, data.data() + have, size_t(std::min<qint64>(size - have, 1 << 20)), 0);
            if (n <= 0)
                break;
            have += n;
        }
        const double last = Now();
        const QByteArray sha = QCryptographicHash::hash(data.left(have), QCryptographicHash::Sha256).toHex();
        dprintf(report, "%.6f %lld %s\n", last, have, sha.constData());
        char sink[256];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {}
        ::close(fd);
    }
}

const char* Verdict(bool reached)
{
    return reached ? "reached" : "NOT reached";
}

// A bare blocking recv loop, the better of two runs.
double BaselineReceive(qint64 size, quint16 port)
{
    double baseline = 1e9;
    for (int run = 0; run < kBaselineRuns; ++run) {
        const int fd = ConnectLoopback(port);
        std::vector<char> buffer(1 << 16);
        const double b0 = Now();
        qint64 have = 0;
        while (have < size) {
            const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
            if (n <= 0)
                qFatal("baseline receive failed");
            have += n;
        }
        baseline = std::min(baseline, Now() - b0);
        ::close(fd);
    }
    return baseline;
}

struct ReceiveRun {
    double elapsed = 0;
    double stall = 0;
    long peakKiB = 0;
    bool same = false;
};

// The window connects and takes `stream`; when `preload` is not empty, the
// view holds it before the first byte arrives, with the caret at its start
// or its end.
ReceiveRun WindowReceive(const QByteArray& stream, quint16 port, const QByteArray& preload, bool caretAtStart)
{
    const qint64 size = stream.size() + preload.size();
    StallMeter stall(10);
    double done = 0;
    auto read = Form1->CS->OnRead;
    Form1->CS->OnRead = [&, read](TObject* sender, TCustomWinSocket* socket) {
        read(sender, socket);
        if (Form1->Memo1->Store().Size() >= size && done == 0)
            done = Now();
    };
    // Timed from the moment the window is connected, as the baseline is.
    double t0 = 0;
    auto connected = Form1->CS->OnConnect;
    Form1->CS->OnConnect = [&, connected](TObject* sender, TCustomWinSocket* socket) {
        connected(sender, socket);
        for (qint64 at = 0; at < preload.size(); at += 1 << 21)
            Form1->Memo1->SetSelText(preload.mid(at, 1 << 21));
        Form1->Memo1->SetSelStart(caretAtStart ? 0 : preload.size());
        stall.Start();
        t0 = Now();
    };
    ConnectWindow(port);
    while (done == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    ReceiveRun run;
    run.stall = stall.Stop();
    run.elapsed = done - t0;
    run.peakKiB = StatusKiB("VmHWM:");
    const QByteArray bytes = Form1->Memo1->Bytes();
    run.same = caretAtStart ? bytes.startsWith(stream) && bytes.endsWith(preload)
                            : bytes.startsWith(preload) && bytes.endsWith(stream);
    Form1->CS->OnRead = read;
    Form1->CS->OnConnect = connected;
    Form1->Button_disconnect->click();
    Form1->Memo1->Clear();
    return run;
}

// The quicker of kWindowRuns runs, with the longest stall of any; the view
// must hold the right bytes in all.
ReceiveRun BestReceive(const QByteArray& stream, quint16 port, const QByteArray& preload, bool caretAtStart)
{
    ReceiveRun best = WindowReceive(stream, port, preload, caretAtStart);
    for (int run = 1; run < kWindowRuns; ++run) {
        const ReceiveRun next = WindowReceive(stream, port, preload, caretAtStart);
        best.same = best.same && next.same;
        best.elapsed = std::min(best.elapsed, next.elapsed);
        best.stall = std::max(best.stall, next.stall);
    }
    return best;
}

int Receive(bool lines, const QByteArray& stream, quint16 port)
{
    const qint64 size = stream.size();
    const double baseline = BaselineReceive(size, port);
    const long rssBefore = StatusKiB("VmRSS:");
    const ReceiveRun run = BestReceive(stream, port, {}, false);
    const long peak = run.peakKiB;
    const char* shape = lines ? "80-column CRLF lines" : "no line break";
    const double mib = double(size) / (1 << 20);
    const double ratio = run.elapsed / baseline;
    const double ratioTarget = lines ? 3.0 : 2.0;
    std::printf(
        "receive %.0f MiB, %s: %.3f s in the view (best of %d) vs %.3f s best bare recv loop: ratio %.2f "
        "(target <= %.1f, %s)\n",
        mib, shape, run.elapsed, kWindowRuns, baseline, ratio, ratioTarget, Verdict(ratio <= ratioTarget));
    std::printf("receive %.0f MiB, %s: longest event-loop stall %.1f ms in %d runs (target <= 16, %s)\n", mib, shape,
                run.stall * 1000, kWindowRuns, Verdict(run.stall <= 0.016));
    const double perByte = double(peak - rssBefore) * 1024 / double(size);
    const double memoryTarget = lines ? 1.3 : 1.1;
    std::printf(
        "receive %.0f MiB, %s: peak memory %.2f bytes per received byte beyond the base of %.1f MiB "
        "(target <= %.1f, %s)\n",
        mib, shape, perByte, double(rssBefore) / 1024, memoryTarget, Verdict(perByte <= memoryTarget));
    std::printf("receive %.0f MiB, %s: view holds exactly the bytes sent: %s\n", mib, shape, run.same ? "yes" : "NO");
    return run.same ? 0 : 1;
}

// Runs of each kind for the announcement figure: its target is close to 1,
// so each side is the best of a few, taken in turns.
constexpr int kAnnounceRuns = 9;

int ReceiveAnnounced(const QByteArray& stream, quint16 port)
{
    ReceiveRun off;
    ReceiveRun on;
    bool same = true;
    for (int run = 0; run < kAnnounceRuns; ++run) {
        // Each kind first in every other round, so that neither gains from
        // going after the other.
        for (const bool announced : {run % 2 == 1, run % 2 == 0}) {
            Form1->ReceivedSpeech->SetChoice(announced);
            const ReceiveRun next = WindowReceive(stream, port, {}, false);
            ReceiveRun& best = announced ? on : off;
            best.elapsed = run == 0 ? next.elapsed : std::min(best.elapsed, next.elapsed);
            same = same && next.same;
        }
    }
    const double mib = double(stream.size()) / (1 << 20);
    const double ratio = on.elapsed / off.elapsed;
    std::printf(
        "receive %.0f MiB of lines with received data announced: %.3f s vs %.3f s not announced (best of %d "
        "each): ratio %.3f (target <= 1.05, %s)\n",
        mib, on.elapsed, off.elapsed, kAnnounceRuns, ratio, Verdict(ratio <= 1.05));
    std::printf("receive %.0f MiB of lines announced: view holds exactly the bytes sent: %s\n", mib,
                same ? "yes" : "NO");
    return same ? 0 : 1;
}

int ReceiveAtCaret(const QByteArray& stream, quint16 port)
{
    const double baseline = BaselineReceive(stream.size(), port);
    const QByteArray preload = Stream(true, 4 * stream.size());
    const ReceiveRun atEnd = BestReceive(stream, port, preload, false);
    const ReceiveRun atStart = BestReceive(stream, port, preload, true);
    const double mib = double(stream.size()) / (1 << 20);
    const double preloadMib = double(preload.size()) / (1 << 20);
    const double ratio = atStart.elapsed / atEnd.elapsed;
    std::printf(
        "receive %.0f MiB of lines into a view holding %.0f MiB, caret at the end: %.3f s "
        "(bare recv loop %.3f s, ratio %.2f)\n",
        mib, preloadMib, atEnd.elapsed, baseline, atEnd.elapsed / baseline);
    std::printf(
        "receive %.0f MiB of lines into a view holding %.0f MiB, caret at the start: %.3f s: "
        "ratio %.2f to the caret at the end (target <= 2.0, %s)\n",
        mib, preloadMib, atStart.elapsed, ratio, Verdict(ratio <= 2.0));
    for (const auto& [where, run] : {std::pair{"end", atEnd}, std::pair{"start", atStart}}) {
        std::printf(
            "receive into a view holding %.0f MiB, caret at the %s: longest event-loop stall %.1f ms "
            "(target <= 16, %s)\n",
            preloadMib, where, run.stall * 1000, Verdict(run.stall <= 0.016));
        std::printf(
            "receive into a view holding %.0f MiB, caret at the %s: view holds exactly the bytes "
            "sent: %s\n",
            preloadMib, where, run.same ? "yes" : "NO");
    }
    return atEnd.same && atStart.same ? 0 : 1;
}

struct PeerReport {
    double last = 0;
    qint64 bytes = 0;
    QByteArray sha;
};

PeerReport ReadReport(FILE* report)
{
    PeerReport r;
    char sha[80] = {};
    long long bytes = 0;
    if (std::fscanf(report, "%lf %lld %79s", &r.last, &bytes, sha) != 3)
        qFatal("no report from the peer");
    r.bytes = bytes;
    r.sha = sha;
    return r;
}

// The runs of a send: the plain send loop and the sendfile loop, then the
// window as it sends on its own and with every byte sent watched (as a
// session log does), each as many times.
constexpr int kSendRuns = 2 * kBaselineRuns + 2 * kWindowRuns;

struct SendRun {
    double elapsed = 1e9;
    double stall = 0;
    long growthKiB = 0;
    bool same = true;
};

// A baseline sends the file over a blocking socket, timed from the start
// until the peer has the last byte: read a block at a time and sent, or
// passed by the system from its cache (sendfile).
SendRun BaselineSend(const QString& path, qint64 size, quint16 port, FILE* report, const QByteArray& expected,
                     bool zeroCopy)
{
    SendRun best;
    std::vector<char> block(1 << 20);
    for (int run = 0; run < kBaselineRuns; ++run) {
        const int fd = ConnectLoopback(port);
        const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY);
        const double t0 = Now();
        if (zeroCopy) {
            for (off_t at = 0; at < size;)
                if (::sendfile(fd, file, &at, size_t(size - at)) <= 0)
                    qFatal("baseline sendfile failed");
        } else {
            ssize_t n;
            while ((n = ::read(file, block.data(), block.size())) > 0)
                WriteAll(fd, block.data(), size_t(n));
        }
        const PeerReport peer = ReadReport(report);
        best.elapsed = std::min(best.elapsed, peer.last - t0);
        best.same = best.same && peer.sha == expected && peer.bytes == size;
        ::close(file);
        ::close(fd);
    }
    return best;
}

// The peak resident memory starts again from what is resident now.
void ResetPeakMemory()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    if (!refs.open(QIODevice::WriteOnly) || refs.write("5") != 1)
        qFatal("cannot reset the peak memory figure");
}

// Send File clicked, timed from the click until the peer has the last byte;
// the stall and the memory are those of the whole send.
SendRun WindowSend(const QString& path, qint64 size, quint16 port, FILE* report, const QByteArray& expected,
                   bool watched)
{
    SendRun best;
    for (int run = 0; run < kWindowRuns; ++run) {
        ConnectWindow(port);
        qint64 seen = 0;
        QMetaObject::Connection watch;
        if (watched)
            watch = QObject::connect(Form1->CS->Socket(), &TCustomWinSocket::BytesSent,
                                     [&seen](QByteArrayView bytes) { seen += bytes.size(); });
        Form1->Edit_File->setText(path);
        ResetPeakMemory();
        const long rssBefore = StatusKiB("VmRSS:");
        QSocketNotifier done(fileno(report), QSocketNotifier::Read);
        bool reported = false;
        QObject::connect(&done, &QSocketNotifier::activated, [&] {
            reported = true;
            done.setEnabled(false);
        });
        StallMeter stall(10);
        stall.Start();
        const double t0 = Now();
        Form1->Btn_sendFile->click();
        while (!reported || !Form1->Btn_sendFile->isEnabled())
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        best.stall = std::max(best.stall, stall.Stop());
        const PeerReport peer = ReadReport(report);
        best.elapsed = std::min(best.elapsed, peer.last - t0);
        best.growthKiB = std::max(best.growthKiB, StatusKiB("VmHWM:") - rssBefore);
        best.same = best.same && peer.sha == expected && peer.bytes == size && (!watched || seen == size);
        QObject::disconnect(watch);
        Form1->Button_disconnect->click();
    }
    return best;
}

int Send(qint64 size, quint16 port, int reportFd)
{
    FILE* report = fdopen(reportFd, "r");
    const QString path = QStringLiteral("%1/testsocket-bench-%2.bin").arg(QDir::tempPath()).arg(getpid());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the bench file");
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 written = 0; written < size; written += block.size()) {
            for (qsizetype i = 0; i < block.size(); ++i)
                block[i] = char((i * 131 + written / block.size()) ^ (i >> 7));
            file.write(block.constData(), std::min<qint64>(block.size(), size - written));
        }
        // Written back before any run, so that no run shares the machine
        // with the disk's writing; the hash then leaves it in the cache.
        file.flush();
        ::fsync(file.handle());
    }
    QFile file(path);
    file.open(QIODevice::ReadOnly);
    QCryptographicHash hash(QCryptographicHash::Sha256);
    hash.addData(&file);
    const QByteArray expected = hash.result().toHex();

    // What a busy machine alone does to the event loop, for the stall's sake.
    StallMeter idle(10);
    idle.Start();
    for (const double until = Now() + 1; Now() < until;)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double idleStall = idle.Stop();

    const SendRun loop = BaselineSend(path, size, port, report, expected, false);
    const SendRun zeroCopy = BaselineSend(path, size, port, report, expected, true);
    const SendRun window = WindowSend(path, size, port, report, expected, false);
    const SendRun watched = WindowSend(path, size, port, report, expected, true);
    QFile::remove(path);

    const double mib = double(size) / (1 << 20);
    const double fastest = std::min(loop.elapsed, zeroCopy.elapsed);
    const double ratio = window.elapsed / fastest;
    std::printf(
        "send %.0f MiB file: %.3f s from the click until the peer has the last byte (best of %d) vs "
        "%.3f s sendfile loop and %.3f s plain read-and-send loop (best of %d each): ratio %.2f to the "
        "faster (target <= 1.10, %s)\n",
        mib, window.elapsed, kWindowRuns, zeroCopy.elapsed, loop.elapsed, kBaselineRuns, ratio, Verdict(ratio <= 1.10));
    const double watchedRatio = watched.elapsed / loop.elapsed;
    std::printf(
        "send %.0f MiB file, every byte sent watched (read and sent through a buffer): %.3f s vs %.3f s "
        "plain read-and-send loop: ratio %.2f (target <= 1.10, %s)\n",
        mib, watched.elapsed, loop.elapsed, watchedRatio, Verdict(watchedRatio <= 1.10));
    const double worst = std::max(window.stall, watched.stall);
    std::printf(
        "send %.0f MiB file: longest event-loop stall %.1f ms in %d sends vs %.1f ms of an idle event loop "
        "(target <= 16, %s)\n",
        mib, worst * 1000, 2 * kWindowRuns, idleStall * 1000, Verdict(worst <= 0.016));
    const double growth = double(std::max(window.growthKiB, watched.growthKiB)) / 1024;
    std::printf("send %.0f MiB file: peak resident memory growth %.1f MiB during a send (target < 32, %s)\n", mib,
                growth, Verdict(growth < 32));
    const bool same = loop.same && zeroCopy.same && window.same && watched.same;
    std::printf("send %.0f MiB file: peer SHA-256 equal to the file's in every run: %s\n", mib, same ? "yes" : "NO");
    return same ? 0 : 1;
}

// Saving a view of `size` bytes through the real dialog, against writing
// the same bytes with QSaveFile on one thread.
int Save(qint64 size)
{
    QByteArray bytes = Stream(true, size);
    for (qint64 i = 40; i < size; i += 4099)
        bytes[i] = '\0';
    Form1->Memo1->Clear();
    Form1->Memo1->SetSelText(bytes);
    const QString path = QStringLiteral("%1/testsocket-bench-%2.bin").arg(QDir::tempPath()).arg(getpid());

    double baseline = 1e9;
    for (int run = 0; run < kBaselineRuns; ++run) {
        const double b0 = Now();
        QSaveFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != size || !file.commit())
            qFatal("baseline save failed");
        baseline = std::min(baseline, Now() - b0);
    }
    QFile::remove(path);

    // Baseline for the stall: the same meter over an idle second.
    StallMeter stall(10);
    stall.Start();
    for (const double idle = Now() + 1; Now() < idle;)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double idleWorst = stall.Stop();

    // Measured from the moment the dialog is answered: opening a file
    // dialog is not the save's cost.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [&] {
        for (QWidget* widget : QApplication::topLevelWidgets())
            if (auto* dialog = qobject_cast<QFileDialog*>(widget); dialog && dialog->isVisible()) {
                dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->setText(path);
                answer.stop();
                stall.Start();
                QMetaObject::invokeMethod(dialog, "accept", Qt::QueuedConnection);
            }
    });
    answer.start(10);
    double finished = 0;
    QString error;
    QObject::connect(Form1->ReceivedSave, &TBackgroundSave::Finished, [&](const QString&, const QString& e) {
        finished = Now();
        error = e;
    });
    const long rssBefore = StatusKiB("VmRSS:");
    const double t0 = Now();
    Form1->Action_saveReceived->trigger();
    while (finished == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double worst = stall.Stop();
    const long peak = StatusKiB("VmHWM:");
    QFile saved(path);
    const bool same = error.isEmpty() && saved.open(QIODevice::ReadOnly) && saved.readAll() == bytes;
    QFile::remove(path);
    const double mib = double(size) / (1 << 20);
    const double ratio = (finished - t0) / baseline;
    std::printf(
        "save %.0f MiB view: %.3f s until the file is committed vs %.3f s best QSaveFile write on one "
        "thread: ratio %.2f (target <= 3.0, %s)\n",
        mib, finished - t0, baseline, ratio, Verdict(ratio <= 3.0));
    std::printf(
        "save %.0f MiB view: longest event-loop stall %.1f ms from the dialog's answer on vs %.1f ms idle "
        "(target <= 50, %s)\n",
        mib, worst * 1000, idleWorst * 1000, Verdict(worst <= 0.050));
    // The save shares the view's memory: what it adds is its buffers, not a copy.
    const double grown = double(std::max(0L, peak - rssBefore)) * 1024 / double(size);
    std::printf(
        "save %.0f MiB view: peak memory %.0f MiB (%.0f MiB before the save): %.3f bytes more per byte "
        "saved (target <= 0.1, %s)\n",
        mib, double(peak) / 1024, double(rssBefore) / 1024, grown, Verdict(grown <= 0.1));
    std::printf("save %.0f MiB view: file holds exactly the view's bytes: %s\n", mib, same ? "yes" : "NO");
    return same ? 0 : 1;
}

// Resizing the window over a view of `size` bytes of lines, a column at a
// time: each step rewraps every line. The first step after the text came
// also learns the lengths of its lines; the steps after it use them. The
// baseline is the same resizing over an empty view.
struct ResizeRun {
    double first = 0;
    double worst = 0;
    double average = 0;
};

ResizeRun ResizeSteps()
{
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    const int column = QFontMetrics(Form1->Memo1->font()).horizontalAdvance(QLatin1Char('M'));
    const QSize start = Form1->size();
    constexpr int kSteps = 20;
    ResizeRun run;
    for (int step = 1; step <= kSteps; ++step) {
        const double t0 = Now();
        Form1->resize(start.width() + (step % 2 ? -column : column) * (1 + step % 4), start.height());
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        const double took = Now() - t0;
        if (step == 1) {
            run.first = took;
        } else {
            run.worst = std::max(run.worst, took);
            run.average += took / (kSteps - 1);
        }
    }
    Form1->resize(start);
    return run;
}

int Resize(qint64 size)
{
    // The first resizing of all warms caches that any later one finds warm.
    ResizeSteps();
    const ResizeRun empty = ResizeSteps();
    const QByteArray bytes = Stream(true, size);
    for (qint64 at = 0; at < size; at += 1 << 21)
        Form1->Memo1->SetSelText(bytes.mid(at, 1 << 21));
    const ResizeRun full = ResizeSteps();
    const double mib = double(size) / (1 << 20);
    std::printf(
        "resize over a %.0f MiB view of lines: first width change %.1f ms, including learning the line "
        "lengths, vs %.1f ms over an empty view (target <= 50 ms, %s)\n",
        mib, full.first * 1000, empty.first * 1000, Verdict(full.first <= 0.050));
    std::printf(
        "resize over a %.0f MiB view of lines: each further width change %.2f ms on average vs %.2f ms "
        "over an empty view: ratio %.1f; longest %.1f ms (target <= 16 ms, %s)\n",
        mib, full.average * 1000, empty.average * 1000, full.average / empty.average, full.worst * 1000,
        Verdict(full.worst <= 0.016));
    return Form1->Memo1->Store().Size() == size ? 0 : 1;
}

// The window over TLS, timed from the Connect click to the last byte in the
// view, since the baseline's time holds its handshake too.
double WindowReceiveTls(const QByteArray& stream, const tlspeer::Files& files, const QString& input, bool& same)
{
    tlspeer::Server server({"-cert", files.Path(QStringLiteral("device.pem")), "-key",
                            files.Path(QStringLiteral("device.key"))},
                           true, input);
    double done = 0;
    auto read = Form1->CS->OnRead;
    Form1->CS->OnRead = [&, read](TObject* sender, TCustomWinSocket* socket) {
        read(sender, socket);
        if (Form1->Memo1->Store().Size() >= stream.size() && done == 0)
            done = Now();
    };
    Form1->Edit_port->setText(server.portText());
    const double t0 = Now();
    Form1->Button_connect->click();
    while (done == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    same = same && Form1->Memo1->Bytes() == stream;
    Form1->CS->OnRead = read;
    Form1->Button_disconnect->click();
    Form1->Memo1->Clear();
    return done - t0;
}

// `openssl s_client` reading the same stream into a pipe, from its start to
// the stream's last byte: the server does not end the session when its input
// ends, so the client is stopped once it has it all.
double BaselineReceiveTls(const tlspeer::Files& files, const QString& input, qint64 size)
{
    tlspeer::Server server({"-cert", files.Path(QStringLiteral("device.pem")), "-key",
                            files.Path(QStringLiteral("device.key"))},
                           true, input);
    QProcess client;
    client.setStandardInputFile(QProcess::nullDevice());
    client.setStandardErrorFile(QProcess::nullDevice());
    const double t0 = Now();
    client.start(QStringLiteral("openssl"), {"s_client", "-connect", "127.0.0.1:" + server.portText(), "-quiet",
                                             "-CAfile", files.Path(QStringLiteral("ca.pem"))});
    qint64 received = 0;
    while (received < size) {
        if (!client.waitForReadyRead(600000))
            qFatal("openssl s_client stopped after %lld bytes", received);
        received += client.readAllStandardOutput().size();
    }
    const double elapsed = Now() - t0;
    client.kill();
    client.waitForFinished(10000);
    return elapsed;
}

int ReceiveTls(qint64 size)
{
    const tlspeer::Files files;
    const QByteArray stream = Stream(false, size);
    const QString input = files.Path(QStringLiteral("stream.bin"));
    QFile file(input);
    if (!file.open(QIODevice::WriteOnly) || file.write(stream) != stream.size())
        qFatal("cannot write the stream");
    file.close();
    TTlsOptions options;
    options.caFile = files.Path(QStringLiteral("ca.pem"));
    Form1->UseTls(std::make_shared<TTlsContext>(options));
    double baseline = 1e9;
    for (int run = 0; run < kBaselineRuns; ++run)
        baseline = std::min(baseline, BaselineReceiveTls(files, input, stream.size()));
    bool same = true;
    double elapsed = 1e9;
    for (int run = 0; run < kWindowRuns; ++run)
        elapsed = std::min(elapsed, WindowReceiveTls(stream, files, input, same));
    const double ratio = elapsed / baseline;
    const double mib = double(size) / (1 << 20);
    std::printf(
        "receive %.0f MiB over TLS, no line break: %.3f s in the view (best of %d) vs %.3f s best openssl "
        "s_client into a pipe: ratio %.2f (target <= 1.5, %s)\n",
        mib, elapsed, kWindowRuns, baseline, ratio, Verdict(ratio <= 1.5));
    std::printf("receive %.0f MiB over TLS: view holds exactly the bytes sent: %s\n", mib, same ? "yes" : "NO");
    return same ? 0 : 1;
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc >= 2 && (QByteArray(argv[1]).startsWith("stall-") || QByteArray(argv[1]) == "fallback"))
        return RunStalls(argc, argv);
    if (argc >= 2 && QByteArray(argv[1]) == "repeat")
        return RunRepeat(argc, argv);
    if (argc >= 2 && QByteArray(argv[1]) == "session-log")
        return RunSessionLog(argc, argv);
    if (argc >= 2 && QByteArray(argv[1]) == "capture-write")
        return RunCaptureWrite(argc, argv);
    if (argc >= 2 && QByteArray(argv[1]) == "capture-receive")
        return RunCaptureReceive(argc, argv);
    if (argc < 3) {
        std::fprintf(stderr,
                     "usage: %s receive-crlf|receive-flat|receive-caret|receive-announce|receive-tls|send|save|resize "
                     "MiB\n",
                     argv[0]);
        return 2;
    }
    const QByteArray mode = argv[1];
    const qint64 size = qint64(std::atoll(argv[2])) << 20;
    if (mode == "save" || mode == "resize" || mode == "receive-tls") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        TApplication application(argc, argv);
        Application->Initialize();
        Application->CreateForm(Form1);
        Form1->show();
        const int result = mode == "save" ? Save(size) : mode == "resize" ? Resize(size) : ReceiveTls(size);
        Application->DestroyForms();
        return result;
    }
    quint16 port = 0;
    const int listener = ListenLoopback(port);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return 2;
    // Made before the peer starts, so that its making is not timed.
    const QByteArray stream = mode == "send" ? QByteArray() : Stream(mode != "receive-flat", size);
    const pid_t child = fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (mode == "send")
            ReadingPeer(listener, size, pipeFds[1], kSendRuns);
        else
            StreamingPeer(listener, stream,
                          mode == "receive-announce" ? 2 * kAnnounceRuns
                                                     : kBaselineRuns + kWindowRuns * (mode == "receive-caret" ? 2 : 1));
        _exit(0);
    }
    ::close(listener);
    ::close(pipeFds[1]);

    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    TApplication application(argc, argv);
    Application->Initialize();
    Application->SetTitle(QStringLiteral("Test Socket Quenmill"));
    Application->CreateForm(Form1);
    Form1->show();
    const int result = mode == "send"               ? Send(size, port, pipeFds[0])
                       : mode == "receive-caret"    ? ReceiveAtCaret(stream, port)
                       : mode == "receive-announce" ? ReceiveAnnounced(stream, port)
                                                    : Receive(mode == "receive-crlf", stream, port);
    Application->DestroyForms();
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    return result;
}
