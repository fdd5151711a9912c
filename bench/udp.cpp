// What UDP costs the program, against the system's own calls made bare.
// A sender in another process sends at a fixed rate, first calibrated as
// one a bare recvmmsg loop keeps up with (no datagram dropped), so that
// the program's path is judged on whether it keeps up too, and how long
// it takes from the first datagram to the last.
#include "udp.h"

#include "sampling.h"
#include "sysutils.h"
#include "udpsocket.h"

#include <QByteArray>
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
TReceived BareReceive(int fd, int expected)
{
    constexpr int kBatch = 64;
    static std::vector<char> buffers(size_t(kBatch) * kUdpReceiveSlot);
    mmsghdr headers[kBatch];
    iovec vectors[kBatch];
    TReceived got;
    double first = 0;
    double last = 0;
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
        if (got.count == 0)
            first = last;
        got.count += taken;
        for (int i = 0; i < taken; ++i)
            got.bytes += headers[i].msg_len;
    }
    got.seconds = last - first;
    got.dropped = quint32(expected - got.count);
    return got;
}

// The program's path: its batch, with each datagram's sender, size and
// the system's drop count read as the link reads them.
TReceived ProgramReceive(int fd, int expected)
{
    static TDatagramBatch batch;
    TReceived got;
    double first = 0;
    double last = 0;
    while (got.count < expected) {
        pollfd wait{fd, POLLIN, 0};
        if (::poll(&wait, 1, kQuietMs) <= 0)
            break;
        int error = 0;
        const int taken = batch.Receive(fd, error);
        if (taken < 0)
            qFatal("receive failed: %s", qPrintable(UdpErrorText(error)));
        if (taken == 0)
            continue;
        for (int i = 0; i < taken; ++i)
            if (!batch.Truncated(i) && batch.Sender(i).IsValid())
                got.bytes += batch.Payload(i).size();
        last = Seconds();
        if (got.count == 0)
            first = last;
        got.count += taken;
    }
    got.seconds = last - first;
    got.dropped = std::max(quint32(expected - got.count), batch.Dropped());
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

TReceived Flood(const std::function<TReceived(int, int)>& receive, int count, int size, double rate)
{
    const int fd = OpenUdp(AF_INET);
    const TSocketAddress any = Loopback(0);
    if (::bind(fd, any.Raw(), any.length) != 0)
        qFatal("bind failed");
    const TSocketAddress to = TSocketAddress::Local(fd);
    int go[2];
    if (::pipe(go) != 0)
        qFatal("pipe failed");
    const pid_t child = ::fork();
    if (child == 0)
        Sender(to, count, size, rate, go[0]);
    if (::write(go[1], "g", 1) != 1)
        qFatal("the sender did not start");
    const TReceived got = receive(fd, count);
    ::waitpid(child, nullptr, 0);
    ::close(go[0]);
    ::close(go[1]);
    ::close(fd);
    return got;
}

int Receive(int size)
{
    const int count = size <= 64 ? 200000 : 20000;
    // The fastest rate at which the bare loop drops nothing, twice in a row.
    double rate = size <= 64 ? 2e6 : 4e5;
    for (; rate > 1e4; rate /= 1.5)
        if (Flood(BareReceive, count, size, rate).dropped == 0 && Flood(BareReceive, count, size, rate).dropped == 0)
            break;
    std::printf(
        "udp-receive: %d datagrams of %d bytes at %.0f a second (the fastest a bare recvmmsg loop keeps "
        "up with)\n",
        count, size, rate);
    quint32 dropped = 0;
    TSampling sampling;
    sampling.sampleSeconds = 0;
    sampling.rounds = 7;
    const auto kinds = std::vector<std::function<TRunTime()>>{
        [&] { return TRunTime{Flood(BareReceive, count, size, rate).seconds}; },
        [&] {
            const TReceived got = Flood(ProgramReceive, count, size, rate);
            dropped += got.dropped;
            return TRunTime{got.seconds};
        },
    };
    const std::vector<TSamples> samples = Interleave(kinds, sampling);
    const double bare = samples[0].Median();
    const double program = samples[1].Median();
    const double ratio = program / bare;
    std::printf(
        "udp-receive %d B: program %.3f s, bare recvmmsg %.3f s: %.2fx (target <= %.1fx: %s), "
        "dropped %u (target 0: %s)\n",
        size, program, bare, ratio, kTarget, ratio <= kTarget ? "reached" : "NOT reached", dropped,
        dropped == 0 ? "reached" : "NOT reached");
    return 0;
}

double SendAll(bool program, int count, int size)
{
    const int fd = OpenUdp(AF_INET);
    const TSocketAddress any = Loopback(0);
    ::bind(fd, any.Raw(), any.length);
    // A receiver nobody reads: the datagrams are dropped on arrival, which
    // costs the sender nothing it would not pay anyway.
    const int sink = ::socket(AF_INET, SOCK_DGRAM, 0);
    ::bind(sink, any.Raw(), any.length);
    const TSocketAddress to = TSocketAddress::Local(sink);
    ::connect(fd, to.Raw(), to.length);
    const QByteArray datagram(size, 's');
    const double begun = Seconds();
    if (program) {
        const std::vector<QByteArrayView> all(size_t(count), datagram);
        int error = 0;
        for (int sent = 0; sent < count;) {
            const int went = SendDatagrams(fd, std::span(all).subspan(size_t(sent)), nullptr, error);
            if (went < 0 && error != EAGAIN)
                qFatal("send failed: %s", qPrintable(UdpErrorText(error)));
            sent += std::max(went, 0);
        }
    } else {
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
            const int went = ::sendmmsg(fd, headers, unsigned(now), 0);
            sent += std::max(went, 0);
        }
    }
    const double elapsed = Seconds() - begun;
    ::close(sink);
    ::close(fd);
    return elapsed;
}

int Send()
{
    constexpr int kCount = 100000;
    constexpr int kSize = 64;
    TSampling sampling;
    sampling.sampleSeconds = 0;
    sampling.rounds = 9;
    const std::vector<TSamples> samples = Interleave({[] { return TRunTime{SendAll(false, kCount, kSize)}; },
                                                      [] { return TRunTime{SendAll(true, kCount, kSize)}; }},
                                                     sampling);
    const double ratio = samples[1].Median() / samples[0].Median();
    std::printf(
        "udp-send: %d datagrams of %d bytes, program %.3f s, bare sendmmsg %.3f s: %.2fx (target <= %.1fx: "
        "%s)\n",
        kCount, kSize, samples[1].Median(), samples[0].Median(), ratio, kTarget,
        ratio <= kTarget ? "reached" : "NOT reached");
    return 0;
}

}  // namespace

int RunUdp(int argc, char* argv[])
{
    const QByteArray mode = argv[1];
    if (mode == "udp-send")
        return Send();
    return Receive(argc >= 3 ? std::atoi(argv[2]) : 64);
}
