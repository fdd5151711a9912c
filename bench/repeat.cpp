// How closely a repeat keeps its schedule: each send's time against start +
// n x interval, beside the same schedule kept by a thread that does nothing
// else (sleep_until, send), measured in the same run; and how long the
// window's thread stalls meanwhile.
#include "repeat.h"

#include "loopback.h"
#include "sampling.h"
#include "stallmeter.h"

#include "application.h"
#include "form1.h"
#include "repeat_dialog.h"

#include <QApplication>
#include <QTimer>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr int kSends = 1000;
constexpr int kIntervalMs = 10;
constexpr double kMedianTargetMs = 1;
constexpr double kLastTargetMs = 20;
constexpr double kStallTargetMs = 16;

struct Errors {
    double median = 0;
    double last = 0;
};

// Lateness of each send in ms against start + n x interval, `start` being
// when the schedule began (the click and the dialog's own work before it are
// no part of the schedule).
Errors Judge(double start, const std::vector<double>& times)
{
    std::vector<double> errors;
    for (size_t n = 0; n < times.size(); ++n)
        errors.push_back(std::abs(times[n] - (start + double(n) * kIntervalMs / 1000)) * 1000);
    Errors result;
    result.last = errors.back();
    std::nth_element(errors.begin(), errors.begin() + qsizetype(errors.size() / 2), errors.end());
    result.median = errors[errors.size() / 2];
    return result;
}

// A steady clock's time in the seconds of Now(): both are CLOCK_MONOTONIC.
double Seconds(std::chrono::steady_clock::time_point time)
{
    return std::chrono::duration<double>(time.time_since_epoch()).count();
}

// Takes connections on `listener` and reads everything, so that no send waits.
std::thread Drain(int listener, int connections)
{
    return std::thread([listener, connections] {
        std::vector<std::thread> readers;
        for (int i = 0; i < connections; ++i) {
            const int fd = ::accept(listener, nullptr, nullptr);
            readers.emplace_back([fd] {
                char buffer[65536];
                while (::recv(fd, buffer, sizeof buffer, 0) > 0) {}
                ::close(fd);
            });
        }
        for (std::thread& reader : readers)
            reader.join();
    });
}

Errors Baseline(quint16 port)
{
    const int fd = DialLoopback(port);
    std::vector<double> times;
    const auto start = std::chrono::steady_clock::now();
    const double startSeconds = Seconds(start);
    for (int n = 0; n < kSends; ++n) {
        std::this_thread::sleep_until(start + n * std::chrono::milliseconds(kIntervalMs));
        if (::send(fd, "PING\r\n", 6, MSG_NOSIGNAL) != 6)
            qFatal("baseline send failed");
        times.push_back(Now());
    }
    ::close(fd);
    return Judge(startSeconds, times);
}

}  // namespace

int RunRepeat(int argc, char* argv[])
{
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    const auto application = window::StartApplication(argc, argv);
    window::ShowForm();
    quint16 port = 0;
    const int listener = ListenLoopback(port);
    std::thread drain = Drain(listener, 2);
    const Errors base = Baseline(port);

    ConnectWindow(port);
    Form1->Edit_write->setText(QStringLiteral("PING"));
    Form1->Action_repeatWrite->trigger();
    TRepeatDialog* dialog = Form1->RepeatDialog;
    dialog->ComboBox_kind->setCurrentIndex(int(TWriteKind::CrLf));
    dialog->Edit_interval->setValue(kIntervalMs);
    dialog->Edit_count->setValue(kSends);
    std::vector<double> times;
    times.reserve(kSends);
    QObject::connect(Form1->RepeatWrite, &TRepeatWrite::Progress, [&times] { times.push_back(Now()); });
    StallMeter meter(5);
    meter.Start();
    dialog->Button_start->click();
    while (Form1->RepeatWrite->Running())
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double stallMs = meter.Stop() * 1000;
    const Errors window = Judge(Seconds(Form1->RepeatWrite->Started()), times);
    Form1->Button_disconnect->click();
    window::CloseForm();
    drain.join();
    ::close(listener);

    int result = times.size() == size_t(kSends) ? 0 : 1;
    const auto verdict = [&result](bool reached) {
        if (!reached)
            result = 1;
        return Verdict(reached);
    };
    std::printf(
        "repeat %d x %d ms: median send error %.3f ms vs %.3f ms of a bare thread: ratio %.1f "
        "(target < %.0f ms, %s)\n",
        kSends, kIntervalMs, window.median, base.median, window.median / std::max(base.median, 0.001), kMedianTargetMs,
        verdict(window.median < kMedianTargetMs));
    std::printf(
        "repeat %d x %d ms: last send %.3f ms from start + %d ms vs %.3f ms of a bare thread "
        "(target <= %.0f ms, %s)\n",
        kSends, kIntervalMs, window.last, (kSends - 1) * kIntervalMs, base.last, kLastTargetMs,
        verdict(window.last <= kLastTargetMs));
    std::printf("repeat %d x %d ms: longest GUI-thread stall %.1f ms (target <= %.0f ms, %s)\n", kSends, kIntervalMs,
                stallMs, kStallTargetMs, verdict(stallMs <= kStallTargetMs));
    return result;
}
