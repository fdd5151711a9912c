// What UDP costs the program, against the system's own calls made bare.
// A sender in another process sends at a fixed rate, first calibrated as
// one a bare recvmmsg loop keeps up with (no datagram dropped), so that
// the program's path is judged on whether it keeps up too, and how long
// it takes from the sender's start to the last datagram taken.
#include "udp.h"

#include "sampling.h"
#include "windowfixture.h"
#include "sysutils.h"
#include "repeat_write.h"
#include "udpsocket.h"

#include <QByteArray>
#include <QCoreApplication>
#include <QElapsedTimer>
#include <QFile>
#include <QTemporaryDir>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <ctime>
#include <functional>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr double kTarget = 1.5;
// A sender that has stopped leaves the receiver waiting this long for what
// was dropped.
constexpr int kQuietMs = 500;

double Seconds()
{
    timespec now{};
    ::clock_gettime(CLOCK_MONOTONIC, &now);
    return double(now.tv_sec) + double(now.tv_nsec) / 1e9;
}

struct TReceived {
    double seconds = 0;
    int count = 0;
    qint64 bytes = 0;
    quint32 dropped = 0;
};

// A receive as one would write it with nothing around it.
TReceived BareReceive(int fd, int expected, double start)
{
    constexpr int kBatch = 64;
    static std::vector<char> buffers(size_t(kBatch) * kUdpReceiveSlot);
    mmsghdr headers[kBatch];
    iovec vectors[kBatch];
    TReceived got;
    double last = start;
    while (got.count < expected) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, kQuietMs) <= 0)
            break;
        for (int i = 0; i < kBatch; ++i) {
            vectors[i] = {buffers.data() + qsizetype(i) * kUdpReceiveSlot, size_t(kUdpReceiveSlot)};
            headers[i] = {};
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        const int taken = ::recvmmsg(fd, headers, kBatch, MSG_DONTWAIT, nullptr);
        if (taken <= 0)
            continue;
        last = Seconds();
        got.count += taken;
        for (int i = 0; i < taken; ++i)
            got.bytes += headers[i].msg_len;
    }
    got.seconds = last - start;
    got.dropped = quint32(expected - got.count);
    return got;
}

TSocketAddress Loopback(int port)
{
    return ParseHostText(QStringLiteral("127.0.0.1"), port).address;
}

// Sends `count` datagrams of `size` bytes to `to` at `rate` a second, in
// bursts, then exits.
[[noreturn]] void Sender(const TSocketAddress& to, int count, int size, double rate, int go)
{
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    char start = 0;
    if (::read(go, &start, 1) != 1)
        std::_Exit(1);
    const QByteArray datagram(size, 'u');
    constexpr int kBurst = 64;
    const std::vector<QByteArrayView> burst(kBurst, datagram);
    const double begun = Seconds();
    for (int sent = 0; sent < count;) {
        const int now = std::min(kBurst, count - sent);
        int error = 0;
        if (SendDatagrams(fd, std::span(burst).first(size_t(now)), &to, error) != now)
            std::_Exit(1);
        sent += now;
        const double due = begun + sent / rate;
        while (Seconds() < due) {}
    }
    std::_Exit(0);
}

// Starts the sender for `count` datagrams of `size` bytes to `to`; its
// process to wait for.
pid_t StartSender(const TSocketAddress& to, int count, int size, double rate)
{
    int go[2];
    if (::pipe(go) != 0)
        qFatal("pipe failed");
    const pid_t child = ::fork();
    if (child == 0)
        Sender(to, count, size, rate, go[0]);
    if (::write(go[1], "g", 1) != 1)
        qFatal("the sender did not start");
    ::close(go[0]);
    ::close(go[1]);
    return child;
}

// The window listening over UDP on 127.0.0.1 takes the flood into its view:
// time from the sender's start to the last byte shown.
TReceived WindowReceive(int port, int count, int size, double rate)
{
    Form1->Memo1->Clear();
    const qint64 expected = qint64(count) * size;
    const double start = Seconds();
    const pid_t child = StartSender(Loopback(port), count, size, rate);
    TReceived got;
    double last = start;
    qint64 shown = 0;
    QElapsedTimer quiet;
    quiet.start();
    while (shown < expected && quiet.elapsed() < kQuietMs) {
        QCoreApplication::processEvents(QEventLoop::AllEvents);
        const qint64 now = Form1->Memo1->Store().Size();
        if (now == shown)
            continue;
        last = Seconds();
        shown = now;
        quiet.restart();
    }
    ::waitpid(child, nullptr, 0);
    got.seconds = last - start;
    got.count = int(shown / size);
    got.bytes = shown;
    got.dropped = quint32(count - got.count);
    return got;
}

// The window's end: UDP, listening on a free port of 127.0.0.1, which the
// first datagram turns into the link every later one comes in on.
int ListenInWindow()
{
    Form1->UseUdp({});
    Form1->Action_listen->setChecked(true);
    Form1->Edit_adresa->setText(QStringLiteral("127.0.0.1"));
    Form1->Edit_port->setText(QStringLiteral("0"));
    window::Click(Form1->Button_connect);
    if (!window::WaitFor([] { return window::Status().startsWith(QLatin1String("Listening on ")); }))
        qFatal("the window does not listen");
    const QString status = window::Status();
    const int port = status.mid(status.lastIndexOf(u':') + 1).toInt();
    const pid_t child = StartSender(Loopback(port), 1, 1, 1000);
    ::waitpid(child, nullptr, 0);
    if (!window::WaitFor([] { return Form1->CS->Socket()->Connected(); }))
        qFatal("the window does not take the first datagram");
    return port;
}

TReceived Flood(const std::function<TReceived(int, int, double)>& receive, int count, int size, double rate)
{
    const int fd = OpenUdp(AF_INET);
    const TSocketAddress any = Loopback(0);
    if (::bind(fd, any.Raw(), any.length) != 0)
        qFatal("bind failed");
    const double start = Seconds();
    const pid_t child = StartSender(TSocketAddress::Local(fd), count, size, rate);
    const TReceived got = receive(fd, count, start);
    ::waitpid(child, nullptr, 0);
    ::close(fd);
    return got;
}

// `lines`: each datagram on a row of its own in the view.
int Receive(int argc, char* argv[], int size, bool lines)
{
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto application = window::StartApplication(argc, argv);
    window::ShowForm();
    Form1->Memo1->SetDatagramRows(lines);
    const int port = ListenInWindow();
    const int count = size <= 64 ? 200000 : 20000;
    // The fastest rate at which the bare loop drops nothing, twice in a row.
    double rate = size <= 64 ? 2e6 : 4e5;
    for (; rate > 1e4; rate /= 1.5)
        if (Flood(BareReceive, count, size, rate).dropped == 0 && Flood(BareReceive, count, size, rate).dropped == 0)
            break;
    std::printf(
        "udp-receive: %d datagrams of %d bytes paced at up to %.0f a second (the fastest a bare recvmmsg loop keeps "
        "up with)\n",
        count, size, rate);
    quint32 dropped = 0;
    TSampling sampling;
    sampling.sampleSeconds = 0;
    sampling.rounds = 7;
    const auto kinds = std::vector<std::function<TRunTime()>>{
        [&] { return TRunTime{Flood(BareReceive, count, size, rate).seconds}; },
        [&] {
            const TReceived got = WindowReceive(port, count, size, rate);
            dropped += got.dropped;
            return TRunTime{got.seconds};
        },
    };
    const std::vector<TSamples> samples = Interleave(kinds, sampling);
    const double bare = samples[0].Median();
    const double program = samples[1].Median();
    const double ratio = program / bare;
    std::printf(
        "udp-receive %d B%s: from the sender's start to the last shown in the window %.3f s, bare recvmmsg %.3f s: "
        "%.2fx (target <= %.1fx: %s), dropped %u (target 0: %s)\n",
        size, lines ? ", a row each" : "", program, bare, ratio, kTarget, Verdict(ratio <= kTarget), dropped,
        Verdict(dropped == 0));
    window::CloseForm();
    return 0;
}

// A receiver nobody reads, on 127.0.0.1: the datagrams are dropped on
// arrival, which costs the sender nothing it would not pay anyway.
int Sink(TSocketAddress& at)
{
    const TSocketAddress any = Loopback(0);
    const int sink = ::socket(AF_INET, SOCK_DGRAM, 0);
    ::bind(sink, any.Raw(), any.length);
    at = TSocketAddress::Local(sink);
    return sink;
}

double BareSend(int count, int size)
{
    TSocketAddress to;
    const int sink = Sink(to);
    const int fd = ::socket(AF_INET, SOCK_DGRAM, 0);
    ::connect(fd, to.Raw(), to.length);
    const QByteArray datagram(size, 's');
    const double begun = Seconds();
    constexpr int kBatch = 256;
    mmsghdr headers[kBatch];
    iovec vectors[kBatch];
    for (int sent = 0; sent < count;) {
        const int now = std::min(kBatch, count - sent);
        for (int i = 0; i < now; ++i) {
            vectors[i] = {const_cast<char*>(datagram.constData()), size_t(size)};
            headers[i] = {};
            headers[i].msg_hdr.msg_iov = &vectors[i];
            headers[i].msg_hdr.msg_iovlen = 1;
        }
        sent += std::max(::sendmmsg(fd, headers, unsigned(now), 0), 0);
    }
    const double elapsed = Seconds() - begun;
    ::close(sink);
    ::close(fd);
    return elapsed;
}

// Send File in the window, the file cut into datagrams of `size`: from the
// click to the button back.
double WindowSend()
{
    const double begun = Seconds();
    if (!window::SendFile())
        qFatal("the file was not sent");
    return Seconds() - begun;
}

int Send(int argc, char* argv[])
{
    constexpr int kCount = 100000;
    constexpr int kSize = 64;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto application = window::StartApplication(argc, argv);
    window::ShowForm();
    QTemporaryDir dir;
    const QString path = dir.filePath(QStringLiteral("datagrams.bin"));
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(QByteArray(qsizetype(kCount) * kSize, 'f')) != kCount * kSize)
        qFatal("cannot write the file to send");
    file.close();
    TSocketAddress to;
    const int sink = Sink(to);
    TUdpOptions options;
    options.fileDatagram = kSize;
    Form1->UseUdp(options);
    Form1->Edit_File->setText(path);
    if (!window::Connect(quint16(to.Port())))
        qFatal("the window does not connect");
    TSampling sampling;
    sampling.sampleSeconds = 0;
    sampling.rounds = 9;
    const std::vector<TSamples> samples =
        Interleave({[] { return TRunTime{BareSend(kCount, kSize)}; }, [] { return TRunTime{WindowSend()}; }}, sampling);
    const double ratio = samples[1].Median() / samples[0].Median();
    std::printf(
        "udp-send: a file sent as %d datagrams of %d bytes by the window %.3f s, bare sendmmsg %.3f s: "
        "%.2fx (target <= %.1fx: %s)\n",
        kCount, kSize, samples[1].Median(), samples[0].Median(), ratio, kTarget, Verdict(ratio <= kTarget));
    window::CloseForm();
    ::close(sink);
    return 0;
}

// Repeat write with no pause between sends, `count` times, each one a
// datagram: from the start to the repeat's end.
double WindowRepeat(int count, const QByteArray& datagram)
{
    bool stopped = false;
    const QMetaObject::Connection done =
        QObject::connect(Form1->RepeatWrite, &TRepeatWrite::Stopped, [&stopped] { stopped = true; });
    const double begun = Seconds();
    Form1->RepeatWrite->Start(Form1->CS->Socket(), datagram, 0, count);
    while (!stopped)
        QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
    const double elapsed = Seconds() - begun;
    QObject::disconnect(done);
    if (Form1->RepeatWrite->Sent() != count)
        qFatal("the repeat sent %lld of %d", Form1->RepeatWrite->Sent(), count);
    return elapsed;
}

int Repeat(int argc, char* argv[])
{
    constexpr int kCount = 100000;
    constexpr int kSize = 64;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto application = window::StartApplication(argc, argv);
    window::ShowForm();
    TSocketAddress to;
    const int sink = Sink(to);
    Form1->UseUdp({});
    if (!window::Connect(quint16(to.Port())))
        qFatal("the window does not connect");
    const QByteArray datagram(kSize, 'r');
    TSampling sampling;
    sampling.sampleSeconds = 0;
    sampling.rounds = 9;
    const std::vector<TSamples> samples = Interleave({[] { return TRunTime{BareSend(kCount, kSize)}; },
                                                      [&datagram] { return TRunTime{WindowRepeat(kCount, datagram)}; }},
                                                     sampling);
    const double ratio = samples[1].Median() / samples[0].Median();
    std::printf(
        "udp-repeat: Repeat write at a 0 ms interval of %d datagrams of %d bytes by the window %.3f s, bare "
        "sendmmsg %.3f s: %.2fx (target <= %.1fx: %s)\n",
        kCount, kSize, samples[1].Median(), samples[0].Median(), ratio, kTarget, Verdict(ratio <= kTarget));
    window::CloseForm();
    ::close(sink);
    return 0;
}

}  // namespace

int RunUdp(int argc, char* argv[])
{
    const QByteArray mode = argv[1];
    if (mode == "udp-send")
        return Send(argc, argv);
    if (mode == "udp-repeat")
        return Repeat(argc, argv);
    return Receive(argc, argv, argc >= 3 ? std::atoi(argv[2]) : 64, argc >= 4 && QByteArray(argv[3]) == "lines");
}
