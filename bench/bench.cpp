// Measures the real window against a peer in a separate process on
// 127.0.0.1, and prints each figure beside a baseline taken in the same run,
// the two taken in turns (sampling.h):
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
//   bench resize-terminal MiB              width changes over a terminal view,
//                                          against drawing it at once; then
//                                          the switch into it from text view;
//                                          then over rows broken at pauses
//   bench receive-terminal MiB             coloured output in terminal view,
//                                          against text view
//   bench receive-times MiB                lines with arrival times shown,
//                                          against without
//   bench find MiB                         the find bar's search over the
//                                          view, against memmem (find.cpp)
//   bench udp-receive SIZE, udp-send,      datagrams, in udp.h
//         udp-repeat
//   bench receive-tls MiB                  `openssl s_server` streams over TLS,
//                                          the view shows; against
//                                          `openssl s_client` reading into
//                                          a pipe
#include "application.h"
#include "capture.h"
#include "find.h"
#include "form1.h"
#include "loopback.h"
#include "procstatus.h"
#include "received_speech.h"
#include "nowindow.h"
#include "repeat.h"
#include "rules.h"
#include "sampling.h"
#include "sessionlog.h"
#include "stallmeter.h"
#include "stalls.h"
#include "termscreen.h"
#include "tlscontext.h"
#include "tlspeer.h"
#include "udp.h"

#include <QApplication>
#include <QDir>
#include <QFile>
#include <QFileDialog>
#include <QLineEdit>
#include <QProcess>
#include <QSaveFile>
#include <QSocketNotifier>
#include <QTimer>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/mman.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

namespace {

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

// The save figure's baseline runs.
constexpr int kBaselineRuns = 2;

// A receive run of 64 MiB takes a few tens of milliseconds: a sample holds
// several, enough that a pause of the machine is a small part of it.
constexpr TSampling kReceiveSampling{15, 0.5, 1};
// Runs into a view that already holds a lot take long to prepare.
constexpr TSampling kCaretSampling{5, 0.4, 1};
// A send of 1 GiB is a sample of its own; the peer checks every byte after
// each, outside the time.
constexpr TSampling kSendSampling{9, 0.2, 1};

// How the samples were taken, for the figures' lines.
QByteArray Taken(const TSamples& samples)
{
    return QByteArray("medians of ") + QByteArray::number(samples.Runs().size()) + " runs each in " +
           QByteArray::number(samples.Samples()) +
           " rounds, taken in turns; ratio: the median of the ratios of runs taken one after the other";
}

// The peer for a send run: reads each connection until it holds `size`
// bytes, then reports when the last byte came and whether they are the
// file's at `path`, compared outside the time.
[[noreturn]] void ReadingPeer(int listener, const QString& path, qint64 size, int report)
{
    // Touched before the first connection, so that every run finds the
    // peer equally ready.
    QByteArray data(size, '\0');
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY);
    void* mapped = ::mmap(nullptr, size_t(size), PROT_READ, MAP_SHARED, file, 0);
    if (file < 0 || mapped == MAP_FAILED)
        qFatal("the peer cannot map the file");
    for (;;) {
        const int fd = ::accept(listener, nullptr, nullptr);
        qint64 have = 0;
        while (have < size) {
            const ssize_t n = ::recv(fd, data.data() + have, size_t(std::min<qint64>(size - have, 1 << 20)), 0);
            if (n <= 0)
                break;
            have += n;
        }
        const double last = Now();
        const bool same = have == size && std::memcmp(data.constData(), mapped, size_t(size)) == 0;
        dprintf(report, "%.6f %lld %d\n", last, have, same ? 1 : 0);
        char sink[256];
        while (::recv(fd, sink, sizeof sink, 0) > 0) {}
        ::close(fd);
    }
}

// A bare blocking recv loop, timed from the connection on.
TRunTime BareReceive(qint64 size, quint16 port)
{
    const int fd = DialLoopback(port);
    std::vector<char> buffer(1 << 16);
    const double t0 = Now();
    qint64 have = 0;
    while (have < size) {
        const ssize_t n = ::recv(fd, buffer.data(), buffer.size(), 0);
        if (n <= 0)
            qFatal("baseline receive failed");
        have += n;
    }
    const double elapsed = Now() - t0;
    ::close(fd);
    return {elapsed, 0};
}

// The window connects and takes `stream`; when `preload` is not empty, the
// view holds it before the first byte arrives, with the caret at its start
// or its end. `same` is cleared when the view does not hold exactly the
// bytes; `peakKiB`, if given, is the peak resident memory by the last byte.
TRunTime WindowReceive(const QByteArray& stream, quint16 port, const QByteArray& preload, bool caretAtStart, bool& same,
                       long* peakKiB = nullptr, const std::function<void()>& settle = {})
{
    const qint64 size = stream.size() + preload.size();
    StallMeter stall(10);
    double done = 0;
    auto read = Form1->CS->OnRead;
    Form1->CS->OnRead = [&, read](TObject* sender, TCustomWinSocket* socket) {
        read(sender, socket);
        if (Form1->Memo1->Store().Size() >= size && done == 0) {
            // What the way of showing leaves to do once the bytes are in.
            if (settle)
                settle();
            done = Now();
        }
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
    const TRunTime run{done - t0, stall.Stop()};
    // Before the view's bytes are copied out to be compared.
    if (peakKiB)
        *peakKiB = PeakResidentKiB();
    const QByteArray bytes = Form1->Memo1->Bytes();
    same = same && (caretAtStart ? bytes.startsWith(stream) && bytes.endsWith(preload)
                                 : bytes.startsWith(preload) && bytes.endsWith(stream));
    Form1->CS->OnRead = read;
    Form1->CS->OnConnect = connected;
    Form1->Button_disconnect->click();
    Form1->Memo1->Clear();
    return run;
}

int Receive(bool lines, const QByteArray& stream, quint16 port)
{
    const qint64 size = stream.size();
    // The memory a stream takes, from one run on a view that has held
    // nothing yet: many runs in a row leave the allocator's free lists
    // wherever the last one left them.
    const long rssBefore = ResidentKiB();
    bool same = true;
    long peak = 0;
    WindowReceive(stream, port, {}, false, same, &peak);
    const std::vector<TSamples> samples = Interleave({[&] { return BareReceive(size, port); },
                                                      [&] { return WindowReceive(stream, port, {}, false, same); }},
                                                     kReceiveSampling);
    const TSamples& bare = samples[0];
    const TSamples& window = samples[1];
    const char* shape = lines ? "80-column CRLF lines" : "no line break";
    const double mib = double(size) / (1 << 20);
    const double ratio = PairedRatio(window, bare);
    const double ratioTarget = lines ? 3.0 : 2.0;
    std::printf(
        "receive %.0f MiB, %s: %.3f s in the view vs %.3f s bare recv loop (%s): ratio %.2f "
        "(target <= %.1f, %s)\n",
        mib, shape, window.Median(), bare.Median(), Taken(window).constData(), ratio, ratioTarget,
        Verdict(ratio <= ratioTarget));
    std::printf(
        "receive %.0f MiB, %s: longest event-loop stall %.1f ms (median of the rounds' longest; longest "
        "of all %.1f ms) (target <= 16, %s)\n",
        mib, shape, window.MedianStall() * 1000, window.WorstStall() * 1000, Verdict(window.MedianStall() <= 0.016));
    const double perByte = double(peak - rssBefore) * 1024 / double(size);
    const double memoryTarget = lines ? 1.3 : 1.1;
    std::printf(
        "receive %.0f MiB, %s: peak memory %.2f bytes per received byte beyond the base of %.1f MiB "
        "(target <= %.1f, %s)\n",
        mib, shape, perByte, double(rssBefore) / 1024, memoryTarget, Verdict(perByte <= memoryTarget));
    std::printf("receive %.0f MiB, %s: view holds exactly the bytes sent: %s\n", mib, shape, same ? "yes" : "NO");
    return same ? 0 : 1;
}

// As `ls --color=always -l` writes a listing, to `size` bytes.
QByteArray ColouredListing(qint64 size)
{
    QByteArray data;
    data.reserve(size + 200);
    for (int i = 0; data.size() < size; ++i)
        data += "-rw-r--r-- 1 user user " + QByteArray::number(1000 + i * 37 % 90000) +
                " Jan  4 12:" + QByteArray::number(10 + i % 50) + " \x1b[0m\x1b[01;3" + QByteArray::number(1 + i % 6) +
                "mentry" + QByteArray::number(i) + "\x1b[0m  \x1b[38;5;" + QByteArray::number(i % 256) +
                "mx\x1b[48;2;0;" + QByteArray::number(i % 256) + ";0m y \x1b[0m\r\n";
    data.truncate(size);
    return data;
}

// A run in the view shown one way, the rows and the screen brought up to
// date with the last byte.
TRunTime ShownReceive(const QByteArray& stream, quint16 port, TViewMode mode, bool times, bool& same)
{
    Form1->Memo1->SetMode(mode);
    Form1->Memo1->ShowTimes(times);
    return WindowReceive(stream, port, {}, false, same, nullptr, [] {
        Form1->Memo1->RowCount();
        Form1->Memo1->viewport()->repaint();
    });
}

int ReceiveTerminal(const QByteArray& stream, quint16 port)
{
    bool same = true;
    const std::vector<TSamples> samples =
        Interleave({[&] { return ShownReceive(stream, port, TViewMode::Text, false, same); },
                    [&] { return ShownReceive(stream, port, TViewMode::Terminal, false, same); }},
                   kCaretSampling);
    Form1->Memo1->SetMode(TViewMode::Text);
    const TSamples& text = samples[0];
    const TSamples& terminal = samples[1];
    const double mib = double(stream.size()) / (1 << 20);
    const double ratio = PairedRatio(terminal, text);
    std::printf(
        "receive %.0f MiB of coloured listing: %.3f s in terminal view vs %.3f s in text view (%s): ratio %.2f "
        "(target <= 2.0, %s)\n",
        mib, terminal.Median(), text.Median(), Taken(terminal).constData(), ratio, Verdict(ratio <= 2.0));
    // The text view's time swings with the machine's memory state by more
    // than the terminal's own work: the best run of each, taken in the same
    // rounds, as a second view of the same figure.
    const double best = text.Best() > 0 ? terminal.Best() / text.Best() : 0;
    std::printf(
        "receive %.0f MiB of coloured listing, best runs: %.3f s in terminal view vs %.3f s in text view: ratio %.2f "
        "(target <= 2.0, %s)\n",
        mib, terminal.Best(), text.Best(), best, Verdict(best <= 2.0));
    std::printf(
        "receive %.0f MiB of coloured listing in terminal view: longest event-loop stall %.1f ms (median of the "
        "rounds' longest; longest of all %.1f ms) (target <= 50, %s)\n",
        mib, terminal.MedianStall() * 1000, terminal.WorstStall() * 1000, Verdict(terminal.MedianStall() <= 0.050));
    std::printf("receive %.0f MiB of coloured listing: view holds exactly the bytes sent: %s\n", mib,
                same ? "yes" : "NO");
    return same ? 0 : 1;
}

int ReceiveTimes(const QByteArray& stream, quint16 port)
{
    bool same = true;
    const std::vector<TSamples> samples =
        Interleave({[&] { return ShownReceive(stream, port, TViewMode::Text, false, same); },
                    [&] { return ShownReceive(stream, port, TViewMode::Text, true, same); }},
                   kReceiveSampling);
    Form1->Memo1->ShowTimes(false);
    const TSamples& off = samples[0];
    const TSamples& on = samples[1];
    const double mib = double(stream.size()) / (1 << 20);
    const double ratio = PairedRatio(on, off);
    std::printf(
        "receive %.0f MiB of lines with arrival times shown: %.4f s vs %.4f s without (%s): ratio %.3f "
        "(target <= 1.05, %s)\n",
        mib, on.Median(), off.Median(), Taken(on).constData(), ratio, Verdict(ratio <= 1.05));
    std::printf("receive %.0f MiB of lines with arrival times: view holds exactly the bytes sent: %s\n", mib,
                same ? "yes" : "NO");
    return same ? 0 : 1;
}

int ReceiveAnnounced(const QByteArray& stream, quint16 port)
{
    bool same = true;
    const auto announced = [&](bool on) {
        return [&, on] {
            Form1->ReceivedSpeech->SetChoice(on);
            return WindowReceive(stream, port, {}, false, same);
        };
    };
    const std::vector<TSamples> samples = Interleave({announced(false), announced(true)}, kReceiveSampling);
    const TSamples& off = samples[0];
    const TSamples& on = samples[1];
    const double mib = double(stream.size()) / (1 << 20);
    const double ratio = PairedRatio(on, off);
    std::printf(
        "receive %.0f MiB of lines with received data announced: %.4f s vs %.4f s not announced (%s; best %.4f s vs "
        "%.4f s): ratio %.3f (target <= 1.05, %s)\n",
        mib, on.Median(), off.Median(), Taken(on).constData(), on.Best(), off.Best(), ratio, Verdict(ratio <= 1.05));
    std::printf("receive %.0f MiB of lines announced: view holds exactly the bytes sent: %s\n", mib,
                same ? "yes" : "NO");
    return same ? 0 : 1;
}

int ReceiveAtCaret(const QByteArray& stream, quint16 port)
{
    const QByteArray preload = Stream(true, 4 * stream.size());
    bool sameAtEnd = true;
    bool sameAtStart = true;
    const std::vector<TSamples> samples =
        Interleave({[&] { return BareReceive(stream.size(), port); },
                    [&] { return WindowReceive(stream, port, preload, false, sameAtEnd); },
                    [&] { return WindowReceive(stream, port, preload, true, sameAtStart); }},
                   kCaretSampling);
    const TSamples& bare = samples[0];
    const TSamples& atEnd = samples[1];
    const TSamples& atStart = samples[2];
    const double mib = double(stream.size()) / (1 << 20);
    const double preloadMib = double(preload.size()) / (1 << 20);
    const double ratio = PairedRatio(atStart, atEnd);
    std::printf(
        "receive %.0f MiB of lines into a view holding %.0f MiB, caret at the end: %.3f s "
        "(bare recv loop %.3f s, ratio %.2f; %s)\n",
        mib, preloadMib, atEnd.Median(), bare.Median(), PairedRatio(atEnd, bare), Taken(atEnd).constData());
    std::printf(
        "receive %.0f MiB of lines into a view holding %.0f MiB, caret at the start: %.3f s: "
        "ratio %.2f to the caret at the end (target <= 2.0, %s)\n",
        mib, preloadMib, atStart.Median(), ratio, Verdict(ratio <= 2.0));
    for (const auto& [where, run, same] :
         {std::tuple{"end", atEnd, sameAtEnd}, std::tuple{"start", atStart, sameAtStart}}) {
        std::printf(
            "receive into a view holding %.0f MiB, caret at the %s: longest event-loop stall %.1f ms "
            "(median of the rounds' longest; longest of all %.1f ms) (target <= 16, %s)\n",
            preloadMib, where, run.MedianStall() * 1000, run.WorstStall() * 1000, Verdict(run.MedianStall() <= 0.016));
        std::printf(
            "receive into a view holding %.0f MiB, caret at the %s: view holds exactly the bytes "
            "sent: %s\n",
            preloadMib, where, same ? "yes" : "NO");
    }
    return sameAtEnd && sameAtStart ? 0 : 1;
}

struct PeerReport {
    double last = 0;
    qint64 bytes = 0;
    bool same = false;
};

PeerReport ReadReport(FILE* report)
{
    PeerReport r;
    long long bytes = 0;
    int same = 0;
    if (std::fscanf(report, "%lf %lld %d", &r.last, &bytes, &same) != 3)
        qFatal("no report from the peer");
    r.bytes = bytes;
    r.same = same == 1;
    return r;
}

// The file a send bench sends: written, and written back to the disk,
// before the peer starts and long before any run, so that no run shares the
// machine with the disk's writing; then read once, so that every run finds
// it in the system's cache.
QString MakeSendFile(qint64 size)
{
    const QString path = QStringLiteral("%1/testsocket-bench-%2.bin").arg(QDir::tempPath()).arg(getpid());
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite | QIODevice::Truncate))
        qFatal("cannot write the bench file");
    QByteArray block(1 << 20, Qt::Uninitialized);
    for (qint64 written = 0; written < size; written += block.size()) {
        for (qsizetype i = 0; i < block.size(); ++i)
            block[i] = char((i * 131 + written / block.size()) ^ (i >> 7));
        file.write(block.constData(), std::min<qint64>(block.size(), size - written));
    }
    file.flush();
    ::fsync(file.handle());
    file.seek(0);
    while (file.read(block.data(), block.size()) > 0) {}
    return path;
}

// The bench's state across the send runs.
struct SendBench {
    QString path;
    qint64 size = 0;
    quint16 port = 0;
    FILE* report = nullptr;
    bool same = true;
    long growthKiB = 0;
    // How long the window's last send took, click to the button's return.
    double lastSend = 0.5;
};

// A baseline sends the file, timed from the start until the peer has the
// last byte: read a block at a time and sent over a blocking socket, or
// passed by the system from its cache (sendfile) a few MiB a call over a
// socket that does not block, waiting in poll when it is full. Of the
// ways tried here (one call for the whole file, blocking or not, pieces
// of 512 KiB to 8 MiB, blocks of 128 KiB to 1 MiB), these are the fastest.
TRunTime BaselineSend(SendBench& bench, bool zeroCopy)
{
    static std::vector<char> block(1 << 20);
    const int fd = DialLoopback(bench.port);
    const int file = ::open(QFile::encodeName(bench.path).constData(), O_RDONLY);
    const double t0 = Now();
    if (zeroCopy) {
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
        constexpr qint64 kPiece = qint64(2) << 20;
        for (off_t at = 0; at < bench.size;) {
            if (::sendfile(fd, file, &at, size_t(std::min<qint64>(kPiece, bench.size - at))) > 0)
                continue;
            pollfd writable{fd, POLLOUT, 0};
            if (errno != EAGAIN || ::poll(&writable, 1, -1) != 1)
                qFatal("baseline sendfile failed");
        }
    } else {
        ssize_t n;
        while ((n = ::read(file, block.data(), block.size())) > 0)
            WriteAll(fd, block.data(), size_t(n));
    }
    const PeerReport peer = ReadReport(bench.report);
    bench.same = bench.same && peer.same;
    ::close(file);
    ::close(fd);
    return {peer.last - t0, 0};
}

// Send File clicked, timed from the click until the peer has the last byte;
// the stall is that of the whole send, until the button is back.
TRunTime WindowSend(SendBench& bench, bool watched)
{
    ConnectWindow(bench.port);
    qint64 seen = 0;
    QMetaObject::Connection watch;
    if (watched)
        watch = QObject::connect(Form1->CS->Socket(), &TCustomWinSocket::BytesSent,
                                 [&seen](QByteArrayView bytes) { seen += bytes.size(); });
    Form1->Edit_File->setText(bench.path);
    if (!ResetPeakResident())
        qFatal("cannot reset the peak memory figure");
    const long rssBefore = ResidentKiB();
    QSocketNotifier done(fileno(bench.report), QSocketNotifier::Read);
    bool reported = false;
    QObject::connect(&done, &QSocketNotifier::activated, [&] {
        reported = true;
        done.setEnabled(false);
    });
    StallMeter meter(10);
    meter.Start();
    const double t0 = Now();
    Form1->Btn_sendFile->click();
    double stall = -1;
    while (!reported || stall < 0) {
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
        if (stall < 0 && Form1->Btn_sendFile->isEnabled()) {
            stall = meter.Stop();
            bench.lastSend = Now() - t0;
        }
    }
    const PeerReport peer = ReadReport(bench.report);
    bench.growthKiB = std::max(bench.growthKiB, PeakResidentKiB() - rssBefore);
    bench.same = bench.same && peer.same && (!watched || seen == bench.size);
    QObject::disconnect(watch);
    Form1->Button_disconnect->click();
    return {peer.last - t0, stall};
}

// The event loop left alone as long as a send lasts: what the machine
// alone does to the stall figure.
TRunTime IdleLoop(const SendBench& bench)
{
    StallMeter meter(10);
    meter.Start();
    for (const double until = Now() + bench.lastSend; Now() < until;)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    return {bench.lastSend, meter.Stop()};
}

int Send(const QString& path, qint64 size, quint16 port, int reportFd)
{
    SendBench bench;
    bench.path = path;
    bench.size = size;
    bench.port = port;
    bench.report = fdopen(reportFd, "r");
    const std::vector<TSamples> samples =
        Interleave({[&] { return BaselineSend(bench, false); }, [&] { return BaselineSend(bench, true); },
                    [&] { return WindowSend(bench, false); }, [&] { return WindowSend(bench, true); },
                    [&] { return IdleLoop(bench); }},
                   kSendSampling);
    QFile::remove(path);
    const TSamples& loop = samples[0];
    const TSamples& zeroCopy = samples[1];
    const TSamples& window = samples[2];
    const TSamples& watched = samples[3];
    const TSamples& idle = samples[4];

    const double mib = double(size) / (1 << 20);
    const TSamples& faster = loop.Median() < zeroCopy.Median() ? loop : zeroCopy;
    const double ratio = PairedRatio(window, faster);
    std::printf(
        "send %.0f MiB file: %.3f s from the click until the peer has the last byte vs %.3f s sendfile loop "
        "and %.3f s plain read-and-send loop (%s): ratio %.2f to the faster (target <= 1.10, "
        "%s)\n",
        mib, window.Median(), zeroCopy.Median(), loop.Median(), Taken(window).constData(), ratio,
        Verdict(ratio <= 1.10));
    const double watchedRatio = PairedRatio(watched, loop);
    std::printf(
        "send %.0f MiB file, every byte sent watched (read and sent through a buffer): %.3f s vs %.3f s plain "
        "read-and-send loop: ratio %.2f (target <= 1.10, %s); %.2f to the sendfile loop\n",
        mib, watched.Median(), loop.Median(), watchedRatio, Verdict(watchedRatio <= 1.10),
        PairedRatio(watched, zeroCopy));
    for (const auto& [what, run] : {std::pair{"", window}, std::pair{", every byte watched", watched}})
        std::printf(
            "send %.0f MiB file%s: longest event-loop stall %.1f ms (median of the sends' longest; longest of "
            "all %.1f ms) vs %.1f ms (longest %.1f ms) of an idle event loop as long (target <= 16, %s)\n",
            mib, what, run.MedianStall() * 1000, run.WorstStall() * 1000, idle.MedianStall() * 1000,
            idle.WorstStall() * 1000, Verdict(run.MedianStall() <= 0.016));
    const double growth = double(bench.growthKiB) / 1024;
    std::printf("send %.0f MiB file: peak resident memory growth %.1f MiB during a send (target < 32, %s)\n", mib,
                growth, Verdict(growth < 32));
    std::printf("send %.0f MiB file: the peer got exactly the file's bytes in every run: %s\n", mib,
                bench.same ? "yes" : "NO");
    return bench.same ? 0 : 1;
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
    const long rssBefore = ResidentKiB();
    const double t0 = Now();
    Form1->Action_saveReceived->trigger();
    while (finished == 0)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double worst = stall.Stop();
    const long peak = PeakResidentKiB();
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
    // A new window's view already holds its greeting.
    const qint64 before = Form1->Memo1->Store().Size();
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
    const bool same = Form1->Memo1->Store().Size() == before + size;
    std::printf("resize over a %.0f MiB view of lines: view holds exactly its text and the bytes added: %s\n", mib,
                same ? "yes" : "NO");
    return same ? 0 : 1;
}

// A width change of a terminal view of `size` bytes of coloured listing:
// the window's longest stall while the rows are drawn anew at each width,
// against drawing them at once on the window's thread, as the view did.
int ResizeTerminal(qint64 size)
{
    TMemo* memo = Form1->Memo1;
    const QByteArray listing = ColouredListing(size);
    for (qint64 at = 0; at < size; at += 1 << 21)
        memo->SetSelText(listing.mid(at, 1 << 21));
    memo->SetMode(TViewMode::Terminal);
    while (memo->Mode() != TViewMode::Terminal)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
    memo->RowCount();
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    const int column = QFontMetrics(memo->font()).horizontalAdvance(QLatin1Char('M'));
    const QSize start = Form1->size();
    constexpr int kSteps = 6;
    std::vector<double> atOnce;
    std::vector<double> settled;
    double worst = 0;
    bool same = true;
    for (int step = 1; step <= kSteps; ++step) {
        StallMeter stall(5);
        stall.Start();
        double t0 = Now();
        Form1->resize(start.width() + (step % 2 ? -1 : 1) * (1 + step % 3) * column, start.height());
        QCoreApplication::processEvents();
        // Painted meanwhile from the rows of the old width.
        while (memo->Relaying()) {
            memo->viewport()->repaint();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        memo->viewport()->repaint();
        settled.push_back(Now() - t0);
        worst = std::max(worst, stall.Stop());
        // The baseline: the same bytes drawn at the width at once.
        t0 = Now();
        TTermAttrs attrs;
        TTermScreen screen(memo->Columns(), attrs,
                           [memo](qint64 from, qint64 to) { return memo->Buffer().Mid(from, to - from); });
        for (qint64 at = 0; at < memo->Buffer().Size();) {
            qint64 length = 0;
            const char* piece = memo->Buffer().Piece(at, &length);
            screen.Feed(piece, length, at);
            at += length;
        }
        atOnce.push_back(Now() - t0);
        same = same && memo->RowCount() == screen.RowCount();
        for (qint64 row = 0; same && row < screen.RowCount(); row += std::max<qint64>(1, screen.RowCount() / 997))
            same = memo->Row(row).begin == screen.RowBegin(row) && memo->Row(row).end == screen.RowEnd(row);
    }
    Form1->resize(start);
    std::sort(atOnce.begin(), atOnce.end());
    std::sort(settled.begin(), settled.end());
    const double mib = double(size) / (1 << 20);
    std::printf(
        "resize a %.0f MiB terminal view (%d width changes): longest event-loop stall %.1f ms, the rows of each "
        "width in place after %.3f s (median), vs %.3f s to draw them at once on the window's thread (median): "
        "stall %.3f of that (target <= 50 ms, %s)\n",
        mib, kSteps, worst * 1000, settled[settled.size() / 2], atOnce[atOnce.size() / 2],
        worst / atOnce[atOnce.size() / 2], Verdict(worst <= 0.050));
    std::printf("resize a %.0f MiB terminal view: its rows are those of a screen drawn at that width: %s\n", mib,
                same ? "yes" : "NO");

    // Terminal view chosen over the same bytes in text view: the screen is
    // drawn on a worker while the text view shows, against drawing it at
    // once on the window's thread (the medians above).
    std::vector<double> switches;
    double longestSwitch = 0;
    bool switched = true;
    memo->SetMode(TViewMode::Text);
    for (int i = 0; i < 10; ++i)
        QCoreApplication::processEvents();
    TTermAttrs drawnAttrs;
    TTermScreen drawn(memo->Columns(), drawnAttrs,
                      [memo](qint64 from, qint64 to) { return memo->Buffer().Mid(from, to - from); });
    for (qint64 at = 0; at < memo->Buffer().Size();) {
        qint64 length = 0;
        const char* piece = memo->Buffer().Piece(at, &length);
        drawn.Feed(piece, length, at);
        at += length;
    }
    for (int round = 0; round < 3; ++round) {
        memo->SetMode(TViewMode::Text);
        memo->viewport()->repaint();
        StallMeter stall(5);
        stall.Start();
        const double t0 = Now();
        memo->SetMode(TViewMode::Terminal);
        while (memo->Mode() != TViewMode::Terminal && memo->Entering()) {
            memo->viewport()->repaint();
            QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 5);
        }
        memo->viewport()->repaint();
        switches.push_back(Now() - t0);
        longestSwitch = std::max(longestSwitch, stall.Stop());
        switched = switched && memo->Mode() == TViewMode::Terminal && memo->RowCount() == drawn.RowCount();
    }
    std::sort(switches.begin(), switches.end());
    std::printf(
        "switch into terminal view over %.0f MiB of text view (3 times): longest event-loop stall %.1f ms, "
        "the screen shown after %.3f s (median), vs %.3f s to draw it at once on the window's thread: "
        "stall %.3f of that (target <= 50 ms, %s); its rows those of a screen drawn at once: %s\n",
        mib, longestSwitch * 1000, switches[switches.size() / 2], atOnce[atOnce.size() / 2],
        longestSwitch / atOnce[atOnce.size() / 2], Verdict(longestSwitch <= 0.050), switched ? "yes" : "NO");

    // Text rows broken where each piece of a million came, half of them
    // within a line, against the same rows unbroken.
    memo->SetMode(TViewMode::Text);
    memo->Clear();
    memo->SetPause(1);
    qint64 time = 1700000000000000;
    const QByteArray pieces[2] = {QByteArray(30, 'y'), QByteArray(49, 'x') + '\n'};
    for (int i = 0; i < 1000000; ++i)
        memo->Receive(pieces[i % 2], true, time += 5000);
    double longest[2] = {};
    for (const bool broken : {false, true}) {
        memo->BreakAtPauses(broken);
        memo->RowCount();
        StallMeter stall(5);
        stall.Start();
        for (int step = 1; step <= kSteps; ++step) {
            Form1->resize(start.width() + (step % 2 ? -1 : 1) * (1 + step % 3) * column, start.height());
            QCoreApplication::processEvents();
            memo->viewport()->repaint();
        }
        longest[broken] = stall.Stop();
        Form1->resize(start);
    }
    memo->BreakAtPauses(false);
    std::printf(
        "resize a view of a million pieces broken at pauses (%d width changes): longest event-loop stall %.1f ms vs "
        "%.1f ms unbroken (target <= 50 ms, %s)\n",
        kSteps, longest[1] * 1000, longest[0] * 1000, Verdict(longest[1] <= 0.050));
    return same && switched ? 0 : 1;
}

// The window over TLS, timed from the Connect click to the last byte in the
// view, since the baseline's time holds its handshake too. A run that gets
// no byte for 20 s is a fault, told rather than waited for.
TRunTime WindowReceiveTls(const QByteArray& stream, const tlspeer::Files& files, const QString& input, bool& same)
{
    tlspeer::Server server({"-cert", files.Path(QStringLiteral("device.pem")), "-key",
                            files.Path(QStringLiteral("device.key"))},
                           true, input);
    double done = 0;
    QDeadlineTimer quiet(20000);
    auto read = Form1->CS->OnRead;
    Form1->CS->OnRead = [&, read](TObject* sender, TCustomWinSocket* socket) {
        read(sender, socket);
        quiet.setRemainingTime(20000);
        if (Form1->Memo1->Store().Size() >= stream.size() && done == 0)
            done = Now();
    };
    Form1->Edit_port->setText(server.portText());
    const double t0 = Now();
    Form1->Button_connect->click();
    while (done == 0 && !quiet.hasExpired())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents, 500);
    Form1->CS->OnRead = read;
    if (done == 0)
        qFatal("the window got no byte over TLS for 20 s, %lld of %lld in the view", Form1->Memo1->Store().Size(),
               qint64(stream.size()));
    same = same && Form1->Memo1->Bytes() == stream;
    Form1->Button_disconnect->click();
    Form1->Memo1->Clear();
    return {done - t0, 0};
}

// `openssl s_client` reading the same stream into a pipe, from its start to
// the stream's last byte; the client is stopped once it has it all.
TRunTime BaselineReceiveTls(const tlspeer::Files& files, const QString& input, qint64 size)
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
    while (received < size && client.waitForReadyRead(20000))
        received += client.readAllStandardOutput().size();
    const double elapsed = Now() - t0;
    client.kill();
    client.waitForFinished(10000);
    if (received < size)
        qFatal("openssl s_client got no byte for 20 s, %lld of %lld", received, size);
    return {elapsed, 0};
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
    bool same = true;
    const std::vector<TSamples> samples = Interleave({[&] { return BaselineReceiveTls(files, input, stream.size()); },
                                                      [&] { return WindowReceiveTls(stream, files, input, same); }},
                                                     kCaretSampling);
    const TSamples& baseline = samples[0];
    const TSamples& window = samples[1];
    const double ratio = PairedRatio(window, baseline);
    const double mib = double(size) / (1 << 20);
    std::printf(
        "receive %.0f MiB over TLS, no line break: %.3f s in the view vs %.3f s openssl s_client into a pipe "
        "(%s): ratio %.2f (target <= 1.5, %s)\n",
        mib, window.Median(), baseline.Median(), Taken(window).constData(), ratio, Verdict(ratio <= 1.5));
    std::printf("receive %.0f MiB over TLS: view holds exactly the bytes sent: %s\n", mib, same ? "yes" : "NO");
    return same ? 0 : 1;
}

// What else the machine was doing, for reading the figures.
void PrintLoad(const char* mode)
{
    QFile load(QStringLiteral("/proc/loadavg"));
    if (load.open(QIODevice::ReadOnly))
        std::printf(
            "%s (the engine's own figures: offscreen, nothing drawn, no accessibility bridge): load average "
            "%s\n",
            mode, load.readLine().trimmed().constData());
}

}  // namespace

int main(int argc, char* argv[])
{
    if (argc >= 2 && (QByteArray(argv[1]).startsWith("stall-") || QByteArray(argv[1]) == "fallback"))
        return RunStalls(argc, argv);
    if (argc >= 2 && QByteArray(argv[1]) == "repeat")
        return RunRepeat(argc, argv);
    if (argc >= 2 && QByteArray(argv[1]) == "nowindow")
        return RunNoWindow(argc, argv);
    if (argc >= 2 && QByteArray(argv[1]) == "session-log")
        return RunSessionLog(argc, argv);
    if (argc >= 2 && QByteArray(argv[1]) == "capture-write")
        return RunCaptureWrite(argc, argv);
    if (argc >= 2 && QByteArray(argv[1]) == "capture-receive")
        return RunCaptureReceive(argc, argv);
    if (argc >= 2 && QByteArray(argv[1]) == "find")
        return RunFind(argc, argv);
    if (argc >= 2 && QByteArray(argv[1]) == "receive-rules")
        return RunReceiveRules(argc, argv);
    if (argc >= 2 && QByteArray(argv[1]).startsWith("udp-"))
        return RunUdp(argc, argv);
    if (argc < 3) {
        std::fprintf(
            stderr,
            "usage: %s receive-crlf|receive-flat|receive-caret|receive-announce|receive-terminal|receive-times|"
            "receive-tls|send|save|resize|resize-terminal|find "
            "MiB\n",
            argv[0]);
        return 2;
    }
    const QByteArray mode = argv[1];
    const qint64 size = qint64(std::atoll(argv[2])) << 20;
    PrintLoad(mode.constData());
    if (mode == "save" || mode == "resize" || mode == "resize-terminal" || mode == "receive-tls") {
        qputenv("QT_QPA_PLATFORM", "offscreen");
        const auto application = window::StartApplication(argc, argv);
        window::ShowForm();
        const int result = mode == "save"              ? Save(size)
                           : mode == "resize"          ? Resize(size)
                           : mode == "resize-terminal" ? ResizeTerminal(size)
                                                       : ReceiveTls(size);
        window::CloseForm();
        return result;
    }
    quint16 port = 0;
    const int listener = ListenLoopback(port);
    int pipeFds[2];
    if (::pipe(pipeFds) != 0)
        return 2;
    // Made before the peer starts, so that their making is not timed.
    const QString path = mode == "send" ? MakeSendFile(size) : QString();
    const QByteArray stream = mode == "send"               ? QByteArray()
                              : mode == "receive-terminal" ? ColouredListing(size)
                                                           : Stream(mode != "receive-flat", size);
    std::fflush(stdout);
    const pid_t child = fork();
    if (child == 0) {
        ::close(pipeFds[0]);
        if (mode == "send")
            ReadingPeer(listener, path, size, pipeFds[1]);
        StreamingPeer(listener, stream);
    }
    ::close(listener);
    ::close(pipeFds[1]);

    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    const auto application = window::StartApplication(argc, argv);
    window::ShowForm();
    const int result = mode == "send"               ? Send(path, size, port, pipeFds[0])
                       : mode == "receive-caret"    ? ReceiveAtCaret(stream, port)
                       : mode == "receive-announce" ? ReceiveAnnounced(stream, port)
                       : mode == "receive-terminal" ? ReceiveTerminal(stream, port)
                       : mode == "receive-times"    ? ReceiveTimes(stream, port)
                                                    : Receive(mode == "receive-crlf", stream, port);
    window::CloseForm();
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    return result;
}
