// How long the window's thread stops answering while a user action waits
// on something slow, beside the same figure for an idle event loop taken
// in the same run:
//   bench stall-send MiB   Send File of a file read from the disk, to a peer that reads
//   bench stall-lookup     Connect to a peer whose name lookup does not answer
//   bench stall-resolve    Connect to a name whose resolver does not answer
//   bench fallback         Connect to a name whose first address refuses, or never answers
//   bench stall-copy MiB   Select All and Ctrl+C over a full view, in text view and
//                          in hex view (the question that a huge copy asks answered),
//                          then Copy with times over it received in pieces

#include "stalls.h"

#include "loopback.h"
#include "sampling.h"
#include "stallmeter.h"

#include "application.h"
#include "stalledlistener.h"
#include "form1.h"
#include "copytext.h"
#include "resolver.h"
#include "hexlayout.h"

#include <QApplication>
#include <QClipboard>
#include <QKeyEvent>
#include <QMessageBox>
#include <QDir>
#include <QFile>
#include <fcntl.h>
#include <QTimer>
#include <arpa/inet.h>
#include <atomic>
#include <cstdio>
#include <netinet/in.h>
#include <sys/socket.h>
#include <thread>
#include <time.h>
#include <unistd.h>

namespace {

constexpr double kTargetMs = 50;
// A send must leave the window answering within a frame.
constexpr double kSendTargetMs = 16;

void RunUntil(const std::function<bool()>& done)
{
    QTimer wake;
    wake.start(5);
    while (!done())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
}

double IdleStallMs(double seconds)
{
    StallMeter meter(5);
    meter.Start();
    const double until = Now() + seconds;
    RunUntil([until] { return Now() >= until; });
    return meter.Stop() * 1000;
}

void Print(const char* what, double stallMs, double idleMs, double targetMs = kTargetMs)
{
    std::printf(
        "%s: longest GUI-thread stall %.1f ms vs %.1f ms of an idle event loop: ratio %.1f; "
        "target <= %.0f ms: %s\n",
        what, stallMs, idleMs, stallMs / std::max(idleMs, 0.1), targetMs, Verdict(stallMs <= targetMs));
}

// One Send File of the file at `path`, its pages first dropped from the
// system's cache so that the send reads it from the disk; returns the
// longest stall from the click until the button is back.
TRunTime StallSendOnce(const QString& path, qint64 size, std::atomic<qint64>& received, bool watched)
{
    QFile file(path);
    if (!file.open(QIODevice::ReadOnly) || ::posix_fadvise(file.handle(), 0, 0, POSIX_FADV_DONTNEED) != 0)
        qFatal("cannot drop the bench file from the cache");
    file.close();
    QMetaObject::Connection watch;
    if (watched)
        watch = QObject::connect(Form1->CS->Socket(), &TCustomWinSocket::BytesSent, [](QByteArrayView) {});
    received = 0;
    Form1->Edit_File->setText(path);
    StallMeter meter(5);
    meter.Start();
    const double t0 = Now();
    Form1->Btn_sendFile->click();
    RunUntil([&] { return received.load() >= size && Form1->Btn_sendFile->isEnabled(); });
    const double stall = meter.Stop();
    QObject::disconnect(watch);
    return {Now() - t0, stall};
}

int StallSend(qint64 size)
{
    // Written back to the disk first, so that only reading it is timed.
    const QString path = QStringLiteral("%1/testsocket-stall-%2.bin").arg(QDir::tempPath()).arg(getpid());
    {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write the bench file");
        QByteArray block(1 << 20, Qt::Uninitialized);
        for (qint64 written = 0; written < size; written += block.size()) {
            for (qsizetype i = 0; i < block.size(); ++i)
                block[i] = char(i * 131 + written / block.size());
            file.write(block.constData(), std::min<qint64>(block.size(), size - written));
        }
        file.flush();
        ::fsync(file.handle());
    }
    quint16 port = 0;
    const int listener = ListenLoopback(port);
    std::atomic<qint64> received{0};
    std::thread peer([listener, &received] {
        const int fd = ::accept(listener, nullptr, nullptr);
        std::vector<char> buffer(1 << 20);
        ssize_t n;
        while ((n = ::recv(fd, buffer.data(), buffer.size(), 0)) > 0)
            received += n;
        ::close(fd);
    });
    ConnectWindow(port);
    double lastSend = 1;
    const std::vector<TSamples> samples = Interleave({[&] {
                                                          const TRunTime run =
                                                              StallSendOnce(path, size, received, false);
                                                          lastSend = run.seconds;
                                                          return run;
                                                      },
                                                      [&] { return StallSendOnce(path, size, received, true); },
                                                      [&] {
                                                          const double idle = IdleStallMs(lastSend) / 1000;
                                                          return TRunTime{lastSend, idle};
                                                      }},
                                                     {3, 0, 0});
    for (const auto& [what, run] :
         {std::pair{"", samples[0]}, std::pair{", every byte watched (read through a buffer)", samples[1]}}) {
        char line[300];
        std::snprintf(line, sizeof line,
                      "stall send %lld MiB file from the disk%s (%.2f s until the peer had it; median of %d "
                      "sends, in turns; longest of all %.1f ms)",
                      size >> 20, what, run.Median(), run.Samples(), run.WorstStall() * 1000);
        Print(line, run.MedianStall() * 1000, samples[2].MedianStall() * 1000, kSendTargetMs);
    }
    Form1->Button_disconnect->click();
    peer.join();
    ::close(listener);
    QFile::remove(path);
    return 0;
}

int StallLookup()
{
    // A name server that does not answer for longer than anyone waits.
    static constexpr double kHangSeconds = 3;
    TCustomWinSocket::NameLookup = [](const TSocketAddress&) {
        std::this_thread::sleep_for(std::chrono::duration<double>(kHangSeconds));
        return QString();
    };
    quint16 port = 0;
    const int listener = ListenLoopback(port);
    const double idle = IdleStallMs(0.5);
    StallMeter meter(5);
    meter.Start();
    Form1->Edit_port->setText(QString::number(port));
    const double t0 = Now();
    Form1->Button_connect->click();
    double ready = 0;
    RunUntil([&] {
        if (ready == 0 && Form1->StatusBar1->Panel(0)->text() == QStringLiteral("LAN Write"))
            ready = Now();
        return ready != 0 && Now() - t0 >= 1.5;
    });
    const double stall = meter.Stop() * 1000;
    char what[160];
    std::snprintf(what, sizeof what, "stall connect, name lookup hanging %.0f s (\"LAN Write\" after %.1f ms)",
                  kHangSeconds, (ready - t0) * 1000);
    Print(what, stall, idle);
    Form1->Button_disconnect->click();
    ::close(listener);
    return 0;
}

int StallResolve()
{
    static constexpr double kHangSeconds = 3;
    static constexpr double kResolveTargetMs = 16;
    TResolver::Lookup = [](const QByteArray& name, int) {
        std::this_thread::sleep_for(std::chrono::duration<double>(kHangSeconds));
        return TResolution{{}, QString::fromLatin1(name) + QStringLiteral(": no answer")};
    };
    const double idle = IdleStallMs(0.5);
    StallMeter meter(5);
    meter.Start();
    Form1->Edit_adresa->setText(QStringLiteral("plc-07.local"));
    const double t0 = Now();
    Form1->Button_connect->click();
    RunUntil([&] { return Now() - t0 >= 1.5; });
    const double stall = meter.Stop() * 1000;
    char what[160];
    std::snprintf(what, sizeof what, "stall connect, name resolver hanging %.0f s", kHangSeconds);
    Print(what, stall, idle, kResolveTargetMs);
    Form1->Button_disconnect->click();
    return 0;
}

// Milliseconds from Connect to "LAN Write" for a name with these addresses.
double ConnectMs(const QList<TSocketAddress>& addresses)
{
    TResolver::Lookup = [addresses](const QByteArray&, int) { return TResolution{addresses, {}}; };
    Form1->Edit_adresa->setText(QStringLiteral("plc-07.local"));
    const double t0 = Now();
    Form1->Button_connect->click();
    RunUntil([] { return Form1->StatusBar1->Panel(0)->text() == QStringLiteral("LAN Write"); });
    const double elapsed = (Now() - t0) * 1000;
    Form1->Button_disconnect->click();
    return elapsed;
}

int Fallback()
{
    static constexpr double kFallbackTargetMs = 300;
    quint16 port = 0;
    const int listener = ListenLoopback(port);
    quint16 closedPort = 0;
    ::close(ListenLoopback(closedPort));
    const StalledListener hole;
    const auto at = [](quint16 where) { return ParseHostText(QStringLiteral("127.0.0.1"), where).address; };
    std::atomic<bool> done{false};
    std::thread peer([listener, &done] {
        while (!done) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd >= 0)
                ::close(fd);
        }
    });
    // The best of a few runs: a busy machine adds its own delays.
    const auto best = [](const std::function<double()>& run) {
        double least = run();
        for (int i = 0; i < 4; ++i)
            least = std::min(least, run());
        return least;
    };
    const double direct = best([&] { return ConnectMs({at(port)}); });
    const double refused = best([&] { return ConnectMs({at(closedPort), at(port)}); });
    const double silent = best([&] { return ConnectMs({at(hole.port), at(port)}); });
    for (const auto& [what, ms] : {std::pair{"refuses", refused}, std::pair{"never answers", silent}})
        std::printf(
            "connect to a name whose first address %s: \"LAN Write\" after %.1f ms vs %.1f ms for its "
            "second address alone: ratio %.1f; target <= %.0f ms: %s\n",
            what, ms, direct, ms / std::max(direct, 0.1), kFallbackTargetMs, Verdict(ms <= kFallbackTargetMs));
    // One more connection wakes the peer's accept to see that it is done.
    done = true;
    ConnectMs({at(port)});
    peer.join();
    ::close(listener);
    return 0;
}

int StallCopy(qint64 size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        bytes[i] = i % 82 == 80 ? '\r' : i % 82 == 81 ? '\n' : char('!' + (i * 7 + i / 97) % 90);
    Form1->Memo1->SetSelText(bytes);
    bytes.clear();
    // The question a copy of this size asks is answered at once.
    QTimer answer;
    QObject::connect(&answer, &QTimer::timeout, [] {
        if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget()))
            box->button(QMessageBox::Yes)->click();
    });
    answer.start(10);
    const double idle = IdleStallMs(0.5);
    for (const bool hex : {false, true}) {
        Form1->Memo1->SetHexMode(hex);
        Form1->Memo1->Select(0, size);
        const qint64 length = hex ? HexLayout::RowsLength(size, 0, size) : size;
        QCoreApplication::processEvents();
        StallMeter meter(5);
        meter.Start();
        const double t0 = Now();
        QKeyEvent press(QEvent::KeyPress, Qt::Key_C, Qt::ControlModifier);
        QApplication::sendEvent(Form1->Memo1, &press);
        RunUntil([length] { return QGuiApplication::clipboard()->text().size() == length; });
        const double elapsed = Now() - t0;
        const double stall = meter.Stop() * 1000;
        // The baseline: the same text built on the window's thread, as a
        // copy that does not leave it would.
        QGuiApplication::clipboard()->clear();
        const TCopyRequest request{Form1->Memo1->Buffer().Snapshot(), 0, size,
                                   hex ? TCopyForm::HexRows : TCopyForm::Text};
        std::atomic<qint64> done = 0;
        QString text;
        const double b0 = Now();
        BuildCopyText(
            request, [] { return false; }, done, &text);
        const double inline_ = (Now() - b0) * 1000;
        text.clear();
        char what[300];
        std::snprintf(what, sizeof what,
                      "stall copy %lld MiB view in %s view (%.0f M characters, on the clipboard after %.2f s; "
                      "built on the window's thread it stops the window %.0f ms)",
                      size >> 20, hex ? "hex" : "text", double(length) / 1e6, elapsed, inline_);
        Print(what, stall, idle);
    }
    // Copy with times over the same bytes received in pieces with times of
    // their own, against Copy of the same selection.
    Form1->Memo1->SetHexMode(false);
    const QByteArray received = Form1->Memo1->Buffer().Mid(0, size);
    Form1->Memo1->Clear();
    qint64 time = 1700000000000000;
    for (qint64 at = 0; at < size; at += 64 << 10)
        Form1->Memo1->Receive(received.mid(at, 64 << 10), true, time += 1000);
    Form1->Memo1->ShowTimes(true);
    Form1->Memo1->Select(0, size);
    double took[2] = {};
    double stall = 0;
    for (const bool times : {false, true}) {
        QGuiApplication::clipboard()->clear();
        QCoreApplication::processEvents();
        StallMeter meter(5);
        meter.Start();
        const double t0 = Now();
        if (times)
            Form1->Memo1->CopyWithTimes();
        else
            Form1->Memo1->Copy();
        RunUntil([] { return !Form1->Memo1->Copying().Busy(); });
        took[times] = Now() - t0;
        if (times)
            stall = meter.Stop() * 1000;
    }
    const qint64 lines = QGuiApplication::clipboard()->text().count(QLatin1Char('\n'));
    char what[300];
    std::snprintf(what, sizeof what,
                  "stall copy with times %lld MiB view (%lld rows, on the clipboard after %.2f s vs %.2f s for Copy "
                  "of the same selection: ratio %.1f)",
                  size >> 20, lines, took[1], took[0], took[1] / took[0]);
    Print(what, stall, idle);
    return 0;
}

}  // namespace

int RunStalls(int argc, char* argv[])
{
    const QByteArray mode = argv[1];
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    const auto application = window::StartApplication(argc, argv);
    window::ShowForm();
    int result = 2;
    if (mode == "stall-send" && argc >= 3)
        result = StallSend(qint64(std::atoll(argv[2])) << 20);
    else if (mode == "stall-lookup")
        result = StallLookup();
    else if (mode == "stall-resolve")
        result = StallResolve();
    else if (mode == "fallback")
        result = Fallback();
    else if (mode == "stall-copy" && argc >= 3)
        result = StallCopy(qint64(std::atoll(argv[2])) << 20);
    else
        std::fprintf(stderr, "usage: %s stall-send MiB | stall-lookup | stall-resolve | fallback | stall-copy MiB\n",
                     argv[0]);
    window::CloseForm();
    // The hanging lookup's thread may still sleep: leave without waiting.
    std::fflush(stdout);
    _exit(result);
}
