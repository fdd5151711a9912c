// What reply rules cost the reception: a thousand rules of every kind, of
// which one answers one message in 4,096, against a flood of 64-byte
// messages from a peer in another process, which reads the replies. Each
// figure's sides are measured in turns (sampling.h).
#include "rules.h"

#include "application.h"
#include "form1.h"
#include "loopback.h"
#include "messagelog.h"
#include "responder.h"
#include "rulesfile.h"
#include "sampling.h"
#include "stallmeter.h"

#include <QCoreApplication>
#include <cstdio>
#include <csignal>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

namespace {

constexpr qsizetype kMessage = 64;
// One answer per 4,096 messages of 64 bytes is one per 256 KiB of flood, so nearly all the
// matching is spent on messages that no rule answers.
constexpr qsizetype kAnsweredEvery = 4096;
constexpr int kRules = 1000;
constexpr double kTarget = 1.5;
// Nine counted rounds after one warm-up, each lasting until every kind has at least 0.5 s of timed
// runs.
constexpr TSampling kSampling{9, 0.5, 1};

// Messages "REQ" + a serial and filler; every 4,096th is one a rule answers.
QByteArray Flood(qint64 size)
{
    QByteArray bytes;
    bytes.reserve(size);
    for (qint64 serial = 0; bytes.size() < size; ++serial) {
        QByteArray message =
            (serial % kAnsweredEvery == 0 ? QByteArray("PING:") : QByteArray("REQ:")) + QByteArray::number(serial);
        // Pads to exactly 64 bytes, so that size:64 framing cuts at message starts: "PING:0" gets
        // 58 dots.
        message += QByteArray(kMessage - message.size(), '.');
        bytes += message;
    }
    bytes.truncate(size);
    return bytes;
}

// Of every kind, none of them matching the flood but the last.
QByteArray RulesText()
{
    QByteArray text;
    // Leaves one place for the PING rule below, as the caller insists on exactly kRules parsed
    // rules.
    for (int rule = 0; rule < kRules - 1; ++rule) {
        switch (rule % 4) {
        case 0:
            text += "WHEN CMD" + QByteArray::number(rule) + " => ok\n";
            break;
        case 1:
            text += "WHEN prefix:GET" + QByteArray::number(rule) + " => ok\n";
            break;
        case 2:
            text += "WHEN contains:ERR" + QByteArray::number(rule) + "! => ok\n";
            break;
        default:
            text += "WHEN regex:^SET" + QByteArray::number(rule) + "=([0-9]+)$ => \\1\n";
            break;
        }
    }
    // No $ at the end, unlike the SET rules, because filler dots follow the serial. The doubled
    // backslashes leave \1, \r and \n for the rules parser, and the last \n ends the line.
    text += "WHEN regex:^PING:([0-9]+) => PONG:\\1\\r\\n\n";
    return text;
}

}  // namespace

// Only a run without any answer makes this return 1; a missed target is printed but leaves the
// result at 0.
int RunReceiveRules(int argc, char* argv[])
{
    const qint64 size = argc >= 3 ? qint64(std::atoll(argv[2])) << 20 : qint64(64) << 20;
    quint16 port = 0;
    const int listener = ListenLoopback(port);
    const QByteArray flood = Flood(size);
    // Output still buffered at the fork would be copied into the child and could be printed twice.
    std::fflush(stdout);
    // Forked before the application starts, so the child carries none of its state, and after the
    // flood is built, so the child already has it.
    const pid_t child = fork();
    if (child == 0)
        StreamingPeer(listener, flood);
    ::close(listener);
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto application = window::StartApplication(argc, argv);
    window::ShowForm();
    const TRulesFile rules = ParseRulesFile(RulesText());
    if (!rules.errors.isEmpty() || rules.rules.size() != kRules)
        qFatal("the bench's rules do not load: %s", qPrintable(rules.errors.join(u'\n')));
    // Rounded up because serial 0 is answered too: 64 MiB is 1,048,576 messages, hence 256
    // answers. This is computed, not counted.
    const qint64 answersPerFlood = (size / kMessage + kAnsweredEvery - 1) / kAnsweredEvery;
    // Only ever cleared, so one silent run with rules, even a warm-up, fails the bench.
    bool answered = true;
    const auto run = [&](const QString& frame, bool withRules) {
        return [&, frame, withRules] {
            if (!Form1->SetFraming(frame))
                qFatal("the bench's framing is refused");
            Form1->Responder->SetRules(withRules ? rules.rules : QList<TRule>{}, !frame.isEmpty());
            const qint64 before = Form1->Responder->Answered();
            const TRunTime time{WindowFlood(port, size), 0};
            // The replies went before the end was seen, or were dropped with it.
            if (withRules && Form1->Responder->Answered() - before + Form1->Responder->HeldBack() == 0)
                answered = false;
            return time;
        };
    };
    // The order here fixes the indexes read below.
    const std::vector<TSamples> samples = Interleave({run(QString(), false), run(QStringLiteral("size:64"), false),
                                                      run(QStringLiteral("size:64"), true), run(QString(), true)},
                                                     kSampling);
    const TSamples& bare = samples[0];
    const TSamples& framed = samples[1];
    const TSamples& messages = samples[2];
    const TSamples& stream = samples[3];
    const double mib = double(size) / (1 << 20);
    // The median of pairwise ratios, which can differ from the quotient of the printed medians: 2,
    // 3, 4 s against 1, 1, 4 s gives 2, not 3.
    const double ratio = PairedRatio(messages, bare);
    std::printf(
        "receive-rules %.0f MiB in 64-byte messages, %d rules matched against each message (size:64): %.3f s vs "
        "%.3f s with neither rules nor framing (medians of %zu runs, taken in turns): ratio %.2f (target <= %.1f, "
        "%s)\n",
        mib, kRules, messages.Median(), bare.Median(), messages.Runs().size(), ratio, kTarget,
        Verdict(ratio <= kTarget));
    std::printf("receive-rules %.0f MiB: framing alone (size:64, no rules) %.3f s: ratio %.2f\n", mib, framed.Median(),
                PairedRatio(framed, bare));
    std::printf("receive-rules %.0f MiB: %d rules against the stream (no framing) %.3f s: ratio %.2f\n", mib, kRules,
                stream.Median(), PairedRatio(stream, bare));
    std::printf("receive-rules %.0f MiB: %lld answers a flood, the rule fired: %s\n", mib, answersPerFlood,
                answered ? "yes" : "NO");
    window::CloseForm();
    ::kill(child, SIGTERM);
    ::waitpid(child, nullptr, 0);
    return answered ? 0 : 1;
}
