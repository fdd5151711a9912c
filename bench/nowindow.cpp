/*
 * Measures a command-line client from the outside: each run opens a loopback listener, starts the
 * client as a child process and plays the device at the other end of the connection. Three
 * workloads share that pattern: one exchange for start time and memory, many exchanges in one
 * connection, and one large file. The word PORT in a command is replaced by the listener's port
 * just before the spawn. Each workload is repeated and reduced to a median, then judged against a
 * fixed limit or against other tools doing the same work. Setup failures end the bench through
 * qFatal, while missed targets only turn the exit code to 1.
 */
#include "nowindow.h"

#include "sampling.h"

#include <QByteArray>
#include <QElapsedTimer>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QStringList>
#include <algorithm>
#include <arpa/inet.h>
#include <cstdio>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <spawn.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char** environ;

namespace {

// The run counts are odd, so the median is a run that really happened.
constexpr int kStartRuns = 15;
constexpr int kExchangeRuns = 5;
constexpr int kFileRuns = 5;
// Sets both how many PINGs a client sends and how many the device answers before it closes. The
// two must agree, or one side would wait for the other.
constexpr int kExchanges = 1000;
constexpr qint64 kFileSize = qint64(1) << 30;
// The first two targets are absolute limits, the last two are ratios to another tool's time, where
// 1.0 means equally fast.
constexpr double kFirstByteTargetMs = 30;
constexpr double kMemoryTargetMiB = 16;
constexpr double kExchangeTarget = 1.5;
constexpr double kFileTarget = 1.1;

// Works on its own copy, so the caller's order is kept. The list must not be empty. Of 15 values
// it takes index 7, the eighth; an even count gives the upper of the two middle values.
double Median(std::vector<double> values)
{
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

double Seconds(const QElapsedTimer& timer)
{
    return double(timer.nsecsElapsed()) / 1e9;
}

// A listening socket on 127.0.0.1 at a port the system picks.
int Listen(quint16& port)
{
    // Close-on-exec keeps the listener out of the spawned client, which would otherwise hold the
    // port open too.
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    // The port is still 0 from the zeroed address at bind, which asks the system for a free one,
    // and getsockname then reads back which it was. Once listen has succeeded a client can connect
    // before anyone calls accept, so the spawn may come first.
    if (fd < 0 || ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(fd, 4) != 0 ||
        ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        qFatal("cannot listen on 127.0.0.1");
    port = ntohs(address.sin_port);
    return fd;
}

// Starts `command` with `input` as its standard input, or with the bench's own when `input` is
// negative. The caller keeps ownership of `input` and must pass the returned pid to Wait, or the
// ended child stays as a zombie.
pid_t Spawn(const QStringList& command, int input)
{
    std::vector<QByteArray> arguments;
    for (const QString& argument : command)
        arguments.push_back(argument.toLocal8Bit());
    // posix_spawn wants plain pointers, so `arguments` owns the bytes and this list points into
    // them. It is built after `arguments` has stopped growing, and `arguments` must outlive the
    // spawn.
    std::vector<char*> argv;
    for (QByteArray& argument : arguments)
        argv.push_back(argument.data());
    argv.push_back(nullptr);
    // As a user runs it from a script: no display, no platform plugin.
    std::vector<QByteArray> variables;
    for (char** variable = environ; *variable; ++variable) {
        const QByteArray entry(*variable);
        if (!entry.startsWith("DISPLAY=") && !entry.startsWith("WAYLAND_DISPLAY=") &&
            !entry.startsWith("QT_QPA_PLATFORM="))
            variables.push_back(entry);
    }
    std::vector<char*> envp;
    for (QByteArray& variable : variables)
        envp.push_back(variable.data());
    envp.push_back(nullptr);
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    // The duplicate made by dup2 stays open across the exec, which is how the client gets the
    // file.
    if (input >= 0)
        posix_spawn_file_actions_adddup2(&actions, input, STDIN_FILENO);
    // The client's replies would otherwise mix with the bench's results. Standard error is left
    // alone, so its messages still show.
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t pid = -1;
    // A name without a slash, such as nc or socat, is looked up in PATH.
    if (posix_spawnp(&pid, argv[0], &actions, nullptr, argv.data(), envp.data()) != 0)
        qFatal("cannot start %s", argv[0]);
    posix_spawn_file_actions_destroy(&actions);
    return pid;
}

// Blocks until the child ends. Gives its exit code, or -1 when a signal ended it.
int Wait(pid_t pid)
{
    int status = 0;
    ::waitpid(pid, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// Reads the kernel's peak resident size, given in kB: a line with 8192 kB becomes 8 MiB. The
// process must not have ended yet, since the line is gone by then; the result is -1 when the file
// or the line is missing.
double HighWaterMiB(pid_t pid)
{
    QFile status(QStringLiteral("/proc/%1/status").arg(pid));
    if (!status.open(QIODevice::ReadOnly))
        return -1;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith("VmHWM:"))
            return double(line.mid(6).trimmed().split(' ').value(0).toLongLong()) / 1024;
    return -1;
}

// A file with `text` in it, for a client that reads what it sends from
// standard input.
int Input(const QByteArray& text)
{
    // mkstemp writes the chosen name into this array, so it cannot be a string literal. The name
    // is unlinked at once, and the data lives on until the last descriptor to it closes.
    char name[] = "/tmp/testsocket-bench-input-XXXXXX";
    const int fd = ::mkstemp(name);
    ::unlink(name);
    if (fd < 0 || ::write(fd, text.constData(), size_t(text.size())) != text.size())
        qFatal("cannot write the input file");
    ::lseek(fd, 0, SEEK_SET);
    // The write left the offset at the end, and the child shares that offset through its
    // duplicate. Without the rewind it would read an immediate end of input. The caller closes the
    // descriptor.
    return fd;
}

// One run's two figures, or the median of each over many runs; those two medians may come from
// different runs.
struct TStart {
    double firstByteMs;
    double memoryMiB;
};

// One PING PONG: from the spawn to the PING on the wire, and the client's
// peak resident memory read while it waits for its end.
TStart StartOnce(const QStringList& command, bool fromInput)
{
    quint16 port = 0;
    const int listener = Listen(port);
    QStringList argv = command;
    argv.replaceInStrings(QStringLiteral("PORT"), QString::number(port));
    const int input = fromInput ? Input("PING\r\n") : -1;
    QElapsedTimer timer;
    // Started after the listener and the input file are ready, so only the spawn, the client's own
    // start and its connect are counted.
    timer.start();
    const pid_t pid = Spawn(argv, input);
    const int device = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    char buffer[64];
    // Returns as soon as some bytes are there, so this is the time of the first byte even if the
    // PING came in parts.
    const ssize_t got = ::recv(device, buffer, sizeof buffer, 0);
    const double firstByte = double(timer.nsecsElapsed()) / 1e6;
    if (got <= 0)
        qFatal("%s sent nothing", qPrintable(argv.join(u' ')));
    ::send(device, "+PONG\r\n", 7, MSG_NOSIGNAL);
    // Its peak so far, with the reply in: the client is still waiting, for
    // the device's close or the end of its wait.
    ::usleep(50000);
    const double memory = HighWaterMiB(pid);
    // A client that ends by itself (ours, after its wait) closes first; the
    // others wait for the device's close.
    const timeval patience{0, 500000};
    ::setsockopt(device, SOL_SOCKET, SO_RCVTIMEO, &patience, sizeof patience);
    // Ends when the client closes, or when half a second passes without data.
    while (::recv(device, buffer, sizeof buffer, 0) > 0) {}
    ::shutdown(device, SHUT_WR);
    // The receive timeout still holds here, so a client that ignores the shutdown delays the run
    // by another half second at most before the close.
    while (::recv(device, buffer, sizeof buffer, 0) > 0) {}
    ::close(device);
    ::close(listener);
    if (input >= 0)
        ::close(input);
    // Reaps the client. Its exit code is not looked at, since the bytes it sent are what this run
    // measures.
    Wait(pid);
    return {firstByte, memory};
}

// Runs the clients one after another, each with a fresh listener and port, and takes the median of
// each figure separately.
TStart Start(const QStringList& command, bool fromInput)
{
    std::vector<double> times, memories;
    for (int run = 0; run < kStartRuns; ++run) {
        const TStart once = StartOnce(command, fromInput);
        times.push_back(once.firstByteMs);
        memories.push_back(once.memoryMiB);
    }
    return {Median(times), Median(memories)};
}

// A device that answers each PING with +PONG, and closes after the last.
void Answer(int listener, int exchanges)
{
    const int device = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    // Without this the small replies could be held back until earlier ones are acknowledged, and
    // the delay would be counted as the client's.
    const int one = 1;
    ::setsockopt(device, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    // Keeps a line that arrived in part until the rest comes.
    QByteArray pending;
    char buffer[4096];
    int answered = 0;
    while (answered < exchanges) {
        const ssize_t got = ::recv(device, buffer, sizeof buffer, 0);
        if (got <= 0)
            break;
        pending.append(buffer, got);
        QByteArray replies;
        // Each CR LF counts as one PING, whatever stands before it. From "PING\r\nPI" the end is
        // found at 4, six bytes are removed, one reply is queued and "PI" stays. The replies of
        // one read go out in a single send.
        for (qsizetype end; answered < exchanges && (end = pending.indexOf("\r\n")) >= 0; ++answered) {
            pending.remove(0, end + 2);
            replies += "+PONG\r\n";
        }
        ::send(device, replies.constData(), size_t(replies.size()), MSG_NOSIGNAL);
    }
    ::shutdown(device, SHUT_WR);
    // Waits for the client to close its side, so nothing unread is left when the socket closes.
    while (::recv(device, buffer, sizeof buffer, 0) > 0) {}
    ::close(device);
}

// Times a client's whole life, from spawn to exit, so its start is part of the figure. Any exit
// code but 0 ends the bench, since a failed run has no meaningful time.
double ExchangeOnce(const QStringList& command, bool fromInput)
{
    quint16 port = 0;
    const int listener = Listen(port);
    QStringList argv = command;
    argv.replaceInStrings(QStringLiteral("PORT"), QString::number(port));
    const int input = fromInput ? Input(QByteArray("PING\r\n").repeated(kExchanges)) : -1;
    // The device needs its own thread because this one blocks in Wait until the client has ended.
    std::thread device(Answer, listener, kExchanges);
    QElapsedTimer timer;
    timer.start();
    const int status = Wait(Spawn(argv, input));
    // Taken before the join, so the device's own winding up is not counted.
    const double seconds = Seconds(timer);
    device.join();
    ::close(listener);
    if (input >= 0)
        ::close(input);
    if (status != 0)
        qFatal("%s exited with %d", qPrintable(argv.join(u' ')), status);
    return seconds;
}

double Exchange(const QStringList& command, bool fromInput)
{
    std::vector<double> times;
    for (int run = 0; run < kExchangeRuns; ++run)
        times.push_back(ExchangeOnce(command, fromInput));
    return Median(times);
}

// A device that reads everything until the end, and counts it.
void Drain(int listener, qint64* received)
{
    // The total goes through `received` without a lock, so the caller may read it only after
    // joining this thread.
    const int device = ::accept4(listener, nullptr, nullptr, SOCK_CLOEXEC);
    std::vector<char> buffer(1 << 20);
    for (ssize_t got; (got = ::recv(device, buffer.data(), buffer.size(), 0)) > 0;)
        *received += got;
    ::close(device);
}

// The plain loops a program of a few lines would be: read and send through
// a buffer, or sendfile.
void PlainLoop(const QString& path, quint16 port, bool zeroCopy)
{
    const int file = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC);
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0)
        qFatal("the plain loop cannot connect");
    if (zeroCopy) {
        off_t offset = 0;
        // sendfile moves `offset` itself and may send less than asked, so it is called until it
        // returns 0 at the end of the file.
        while (::sendfile(fd, file, &offset, size_t(1) << 30) > 0) {}
    } else {
        std::vector<char> buffer(1 << 20);
        for (ssize_t got; (got = ::read(file, buffer.data(), buffer.size())) > 0;)
            for (ssize_t sent = 0; sent < got;) {
                // A send may take only part of the buffer: if 300 of 1000 bytes go, the next call
                // starts at byte 300 with 700 left.
                const ssize_t now = ::send(fd, buffer.data() + sent, size_t(got - sent), MSG_NOSIGNAL);
                if (now <= 0)
                    qFatal("the plain loop's send failed");
                sent += now;
            }
    }
    ::shutdown(fd, SHUT_WR);
    char rest[64];
    // Returns once the device has read to the end and closed, so the loop does not finish with
    // data still on its way.
    while (::recv(fd, rest, sizeof rest, 0) > 0) {}
    ::close(fd);
    ::close(file);
}

// One send of the whole file; -1 unless every byte arrived.
double SendOnce(const QString& path, const QStringList& command, int loop)
{
    quint16 port = 0;
    const int listener = Listen(port);
    qint64 received = 0;
    std::thread device(Drain, listener, &received);
    QElapsedTimer timer;
    timer.start();
    // A negative `loop` runs `command`, 0 is the read and send loop, and 1 is sendfile. The plain
    // loops run inside the bench, so they carry no process start, while the client's time does.
    if (loop >= 0) {
        PlainLoop(path, port, loop == 1);
    } else {
        QStringList argv = command;
        argv.replaceInStrings(QStringLiteral("PORT"), QString::number(port));
        Wait(Spawn(argv, -1));
    }
    // The join comes before both the clock and the count: the time then runs until the device has
    // read the last byte, and `received` is final.
    device.join();
    const double seconds = Seconds(timer);
    ::close(listener);
    return received == kFileSize ? seconds : -1;
}

// One short run ends the bench, so a median is never made from incomplete transfers.
double Send(const QString& path, const QStringList& command, int loop)
{
    std::vector<double> times;
    for (int run = 0; run < kFileRuns; ++run) {
        const double seconds = SendOnce(path, command, loop);
        if (seconds < 0)
            qFatal("a send of the file lost bytes");
        times.push_back(seconds);
    }
    return Median(times);
}

}  // namespace

// Returns 0 when every target is met, 1 when one is missed and 2 on wrong usage. nc and socat have
// to be installed, as a client that cannot be started ends the bench.
int RunNoWindow(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s nowindow TESTSOCKET_RUN (testsocket beside it)\n", argv[0]);
        return 2;
    }
    const QString run = QString::fromLocal8Bit(argv[2]);
    const QString address = QStringLiteral("127.0.0.1");
    // The wait keeps it running while its peak memory is read.
    const QStringList ping{run, "--send", "PING\\r\\n", "--expect", "+PONG\\r\\n", "--wait", "100", address, "PORT"};
    const QStringList nc{"nc", "-q1", address, "PORT"};
    const QStringList socat{"socat", "-", "TCP:127.0.0.1:PORT"};
    // Collects the verdicts with &=, so a missed target does not stop the later measurements.
    bool reached = true;

    const TStart ours = Start(ping, false);
    // The same through testsocket --no-window, which loads the window's
    // libraries before it hands the run on.
    QStringList handedOn = ping;
    // Takes testsocket from the same directory: /opt/bin/run becomes /opt/bin/testsocket. The
    // switch is then put at index 1, ahead of the options that follow it.
    handedOn.replace(0, QFileInfo(run).path() + QStringLiteral("/testsocket"));
    handedOn.insert(1, QStringLiteral("--no-window"));
    const TStart through = Start(handedOn, false);
    const TStart ncStart = Start(nc, true);
    const TStart socatStart = Start(socat, true);
    std::printf(
        "nowindow PING PONG, medians of %d runs: start to the first byte %.1f ms (nc %.1f ms, socat %.1f ms; "
        "%.2fx nc), target <= %.0f ms, %s\n",
        kStartRuns, ours.firstByteMs, ncStart.firstByteMs, socatStart.firstByteMs,
        ours.firstByteMs / ncStart.firstByteMs, kFirstByteTargetMs, Verdict(ours.firstByteMs <= kFirstByteTargetMs));
    std::printf(
        "nowindow PING PONG: resident memory at its peak %.1f MiB (nc %.1f MiB, socat %.1f MiB), "
        "target <= %.0f MiB, %s\n",
        ours.memoryMiB, ncStart.memoryMiB, socatStart.memoryMiB, kMemoryTargetMiB,
        Verdict(ours.memoryMiB <= kMemoryTargetMiB));
    std::printf(
        "nowindow PING PONG through testsocket --no-window: %.1f ms to the first byte, target <= %.0f ms, %s; "
        "%.1f MiB at its peak, target <= %.0f MiB, %s\n",
        through.firstByteMs, kFirstByteTargetMs, Verdict(through.firstByteMs <= kFirstByteTargetMs), through.memoryMiB,
        kMemoryTargetMiB, Verdict(through.memoryMiB <= kMemoryTargetMiB));
    // Only the two ways of starting our client count here; the nc and socat figures are printed
    // for comparison.
    reached &= ours.firstByteMs <= kFirstByteTargetMs && ours.memoryMiB <= kMemoryTargetMiB &&
               through.firstByteMs <= kFirstByteTargetMs && through.memoryMiB <= kMemoryTargetMiB;

    const QString count = QString::number(kExchanges);
    // Each reply awaited before the next PING, as a test procedure runs.
    const double awaited =
        Exchange({run, "--send", "PING\\r\\n", "--expect", "+PONG\\r\\n", "--repeat", count, address, "PORT"}, false);
    // Every PING at once, then every reply, as nc and socat send them.
    const double pipelined = Exchange({run, "--send", "PING\\r\\n", "--repeat", count, "--expect", "+PONG\\r\\n",
                                       "--repeat", count, address, "PORT"},
                                      false);
    // nc -q1 waits a second after its input ends, whatever came back;
    // nc -N ends once the device has closed, which it does after the last
    // reply.
    const double ncQuit = Exchange(nc, true);
    const double ncEnd = Exchange({"nc", "-N", address, "PORT"}, true);
    const double socatExchanges = Exchange(socat, true);
    std::printf(
        "nowindow %d PING PONG in one connection, medians of %d runs: each awaited %.1f ms, all at once "
        "%.1f ms; nc -q1 %.1f ms, nc -N %.1f ms, socat %.1f ms\n",
        kExchanges, kExchangeRuns, awaited * 1000, pipelined * 1000, ncQuit * 1000, ncEnd * 1000,
        socatExchanges * 1000);
    std::printf("nowindow %d PING PONG each awaited: %.2fx nc -q1, target <= %.1fx, %s\n", kExchanges, awaited / ncQuit,
                kExchangeTarget, Verdict(awaited / ncQuit <= kExchangeTarget));
    std::printf("nowindow %d PING PONG all at once: %.2fx nc -N, target <= %.1fx, %s\n", kExchanges, pipelined / ncEnd,
                kExchangeTarget, Verdict(pipelined / ncEnd <= kExchangeTarget));
    reached &= awaited / ncQuit <= kExchangeTarget && pipelined / ncEnd <= kExchangeTarget;

    // The process id keeps two benches running at once from sharing the file.
    const QString path = QStringLiteral("/tmp/testsocket-bench-nowindow-%1.bin").arg(::getpid());
    {
        // The inner block matters: leaving it closes the file and flushes its buffer, so the sends
        // below find all of it.
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly))
            qFatal("cannot write %s", qPrintable(path));
        // 1024 blocks of 1 MiB give exactly kFileSize, the number of bytes SendOnce demands at the
        // other end.
        const QByteArray block(1 << 20, 'x');
        for (qint64 written = 0; written < kFileSize; written += block.size())
            file.write(block);
    }
    const double readLoop = Send(path, {}, 0);
    const double sendfileLoop = Send(path, {}, 1);
    // The faster of the two loops is the yardstick, so the client is held to whichever method
    // suits this machine best. With loops of 500 and 400 ms, a client at 440 ms scores 1.10.
    const double fastest = std::min(readLoop, sendfileLoop);
    const double oursFile = Send(path, {run, "--send-file", path, address, "PORT"}, -1);
    QFile::remove(path);
    const double fileRatio = oursFile / fastest;
    std::printf(
        "nowindow 1 GiB --send-file, medians of %d runs: %.0f ms (read and send loop %.0f ms, sendfile loop "
        "%.0f ms): %.2fx the fastest, target <= %.1fx, %s\n",
        kFileRuns, oursFile * 1000, readLoop * 1000, sendfileLoop * 1000, fileRatio, kFileTarget,
        Verdict(fileRatio <= kFileTarget));
    reached &= fileRatio <= kFileTarget;
    return reached ? 0 : 1;
}
