// What recording the session costs reception. The kinds of run are taken
// in turns (sampling.h), so that a busy moment of the machine weighs on all
// kinds alike:
//   - a flood with the Session log window open (its catching up with the
//     rows and painting them counted) against the same with it closed;
//   - the flood recorded (window closed) against no observer at all;
//   - the memory a row takes, for a million rows of a short exchange;
//   - the window catching up with, and painting, a million rows against a
//     thousand.
#include "sessionlog.h"

#include "loopback.h"
#include "procstatus.h"
#include "sampling.h"
#include "stallmeter.h"

#include "application.h"
#include "form1.h"
#include "sessionlogwindow.h"
#include "sessionrecord.h"

#include <QApplication>
#include <QTableView>
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <netinet/in.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace {

constexpr size_t kChunk = 64 << 10;
constexpr double kTarget = 1.15;
// The record of a long session: full, so that every block it takes is one
// it filled before.
constexpr qint64 kRecordBudget = qint64(256) << 20;

enum class TKind { Unobserved, Recorded, LogOpen, Filling };

// Streams `data` in chunks of kChunk to every connection, until the
// listener is shut down.
std::thread Flooder(int listener, const QByteArray& data)
{
    return std::thread([listener, data] {
        while (true) {
            const int fd = ::accept(listener, nullptr, nullptr);
            if (fd < 0)
                break;
            StreamThenDrain(fd, data, kChunk);
        }
    });
}

// One flood into the window: the time from the connection being up until
// the view holds every byte and, with the log open, the log has caught up
// with every row and painted them.
double Flood(bool logOpen, qint64 size, quint16 port)
{
    double t0 = 0;
    auto connected = Form1->CS->OnConnect;
    Form1->CS->OnConnect = [&, connected](TObject* sender, TCustomWinSocket* socket) {
        connected(sender, socket);
        t0 = Now();
    };
    ConnectWindow(quint16(port));
    while (Form1->Memo1->Store().Size() < size)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    if (logOpen) {
        Form1->SessionLog->Refresh();
        Form1->SessionLog->Table_rows->viewport()->repaint();
    }
    const double elapsed = Now() - t0;
    Form1->CS->OnConnect = connected;
    Form1->Button_disconnect->click();
    Form1->Memo1->Clear();
    return elapsed;
}

// One run of a kind: the record it needs attached, the log shown or not,
// then a flood.
TRunTime Run(TKind kind, TSessionRecord& steady, qint64 size, quint16 port)
{
    TSessionTap* tap = Form1->SessionTap;
    tap->Detach(&steady);
    std::unique_ptr<TSessionRecord> fresh;
    if (kind == TKind::Filling) {
        // As the program starts: nothing recorded yet, every block new.
        fresh = std::make_unique<TSessionRecord>(kRecordBudget);
        tap->Attach(fresh.get());
    } else if (kind != TKind::Unobserved) {
        tap->Attach(&steady);
    }
    if (kind == TKind::LogOpen) {
        Form1->Action_sessionLog->trigger();
        QApplication::processEvents();
    } else if (Form1->SessionLog) {
        Form1->SessionLog->hide();
    }
    const double seconds = Flood(kind == TKind::LogOpen, size, port);
    if (fresh)
        tap->Detach(fresh.get());
    return {seconds, 0};
}

void Fill(TSessionRecord& record)
{
    TSessionTap tap;
    tap.Attach(&record);
    tap.Open({});
    const QByteArray chunk(kChunk, 'x');
    while (record.Begin() == 0)
        tap.Pass(TPassKind::Received, chunk);
    tap.End(TEndKind::ByUser);
    tap.Detach(&record);
}

int Floods(qint64 size)
{
    quint16 port = 0;
    const int listener = ListenLoopback(port);
    QByteArray data(size, Qt::Uninitialized);
    for (qint64 i = 0; i < size; ++i)
        data[i] = char('!' + (i * 7 + i / 97) % 90);
    // The window's own record, replaced by one of the bench's size, full.
    Form1->SessionTap->Detach(Form1->SessionRecord);
    delete Form1->SessionRecord;
    Form1->SessionRecord = new TSessionRecord(kRecordBudget);
    TSessionRecord& steady = *Form1->SessionRecord;
    Fill(steady);
    std::thread peer = Flooder(listener, data);
    std::vector<std::function<TRunTime()>> kinds;
    for (const TKind kind : {TKind::Unobserved, TKind::Recorded, TKind::LogOpen, TKind::Filling})
        kinds.push_back([kind, &steady, size, port] { return Run(kind, steady, size, port); });
    const std::vector<TSamples> samples = Interleave(kinds, TSampling{});
    ::shutdown(listener, SHUT_RDWR);
    peer.join();
    ::close(listener);
    Form1->SessionTap->Attach(&steady);
    const TSamples& unobserved = samples[size_t(TKind::Unobserved)];
    const TSamples& recorded = samples[size_t(TKind::Recorded)];
    const TSamples& open = samples[size_t(TKind::LogOpen)];
    const TSamples& filling = samples[size_t(TKind::Filling)];
    const double mib = double(size) / (1 << 20);
    const double openRatio = PairedRatio(open, recorded);
    const double recordedRatio = PairedRatio(recorded, unobserved);
    const double fillingRatio = PairedRatio(filling, unobserved);
    const int runs = int(unobserved.Runs().size());
    std::printf(
        "session log: a %.0f MiB flood in 64 KiB chunks with the log window open %.3f s vs closed %.3f s (medians of "
        "%d runs each, in turns): ratio %.3f (target <= %.2f, %s)\n",
        mib, open.Median(), recorded.Median(), runs, openRatio, kTarget, Verdict(openRatio <= kTarget));
    std::printf(
        "session log: a %.0f MiB flood recorded (window closed, log full) %.3f s vs no observer %.3f s: ratio %.3f "
        "(target <= %.2f, %s)\n",
        mib, recorded.Median(), unobserved.Median(), recordedRatio, kTarget, Verdict(recordedRatio <= kTarget));
    std::printf(
        "session log: a %.0f MiB flood recorded into a new log (every block fresh memory) %.3f s vs no observer "
        "%.3f s: ratio %.3f (target <= %.2f, %s)\n",
        mib, filling.Median(), unobserved.Median(), fillingRatio, kTarget, Verdict(fillingRatio <= kTarget));
    return openRatio <= kTarget && recordedRatio <= kTarget ? 0 : 1;
}

// A short request and its answer, as a Modbus exchange is, over and over.
void FillExchange(TSessionTap& tap, qint64 rows)
{
    static const QByteArray request("\x00\x01\x00\x00\x00\x06\x01\x03\x00\x00\x00\x0A", 12);
    static const QByteArray answer(29, '\x07');
    for (qint64 row = 0; row < rows; row += 2) {
        tap.Pass(TPassKind::Sent, request);
        tap.Pass(TPassKind::Received, answer);
    }
}

TEndpoint LoopbackConnection()
{
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    TEndpoint info;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(20200);
    info.local = info.peer = TSocketAddress::FromRaw(reinterpret_cast<sockaddr*>(&address), sizeof address);
    ::close(fd);
    return info;
}

// Catching up with the rows of `record` and painting them, in seconds.
double CatchUp(const TSessionRecord& record)
{
    TSessionLogWindow window(&record, nullptr);
    window.show();
    QApplication::processEvents();
    const double t0 = Now();
    window.Refresh();
    window.Table_rows->viewport()->repaint();
    return Now() - t0;
}

int Rows()
{
    constexpr qint64 kRows = 1000000;
    const TEndpoint connection = LoopbackConnection();
    const long before = ResidentKiB();
    auto record = std::make_unique<TSessionRecord>(qint64(4) << 30);
    TSessionTap tap;
    tap.Attach(record.get());
    tap.Open(connection);
    FillExchange(tap, kRows);
    const long after = ResidentKiB();
    const double perRow = double(after - before) * 1024 / double(kRows);
    const double bytesPerRow = (12.0 + 29.0) / 2;
    std::printf(
        "session log: memory for a million rows of a 12-byte request and a 29-byte answer: %.1f bytes a row "
        "resident (%.1f bytes a row of them the rows' own bytes; target <= %.0f, %s)\n",
        perRow, bytesPerRow, bytesPerRow + 64, Verdict(perRow <= bytesPerRow + 64));
    double million = 1e9;
    double thousand = 1e9;
    auto small = std::make_unique<TSessionRecord>(qint64(64) << 20);
    TSessionTap smallTap;
    smallTap.Attach(small.get());
    smallTap.Open(connection);
    FillExchange(smallTap, 1000);
    for (int run = 0; run < 5; ++run) {
        million = std::min(million, CatchUp(*record));
        thousand = std::min(thousand, CatchUp(*small));
    }
    const double ratio = million / thousand;
    std::printf(
        "session log: the window catching up with a million rows and painting them %.1f ms vs a thousand rows "
        "%.1f ms (best of 5): ratio %.2f (target <= 3.0, %s)\n",
        million * 1000, thousand * 1000, ratio, Verdict(ratio <= 3.0));
    tap.Detach(record.get());
    smallTap.Detach(small.get());
    return perRow <= bytesPerRow + 64 && ratio <= 3.0 ? 0 : 1;
}

}  // namespace

int RunSessionLog(int argc, char* argv[])
{
    const qint64 size = qint64(argc >= 3 ? std::atoll(argv[2]) : 64) << 20;
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    const auto application = window::StartApplication(argc, argv);
    window::ShowForm();
    const int floods = Floods(size);
    const int rows = Rows();
    window::CloseForm();
    return floods | rows;
}
