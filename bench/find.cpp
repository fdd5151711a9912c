/*
 * Fills the window's memo with letters and one pattern at the end, then times memmem over a single
 * copy of the bytes against TByteFinder over a snapshot of the memo's buffer. Both must land on
 * the same expected offset in each run. The pattern then goes into the find bar, with a stall
 * meter running until the label reports the match. The exit code depends on correct hits alone: a
 * missed speed or stall target is only printed.
 */
#include "find.h"

#include "bytefinder.h"
#include "findbar.h"
#include "sampling.h"
#include "stallmeter.h"
#include "windowfixture.h"

#include <QLabel>
#include <QLineEdit>
#include <cstdio>
#include <cstring>

namespace {

constexpr TSampling kFindSampling{7, 0.5, 1};

}  // namespace

int RunFind(int argc, char* argv[])
{
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s find MiB\n", argv[0]);
        return 2;
    }
    const qint64 size = qint64(std::atoll(argv[2])) << 20;
    qputenv("QT_QPA_PLATFORM", "offscreen");
    const auto application = window::StartApplication(argc, argv);
    window::ShowForm();
    TMemo* memo = Form1->Memo1;
    // Text of letters, the pattern once at the very end: every byte is
    // looked at.
    const QByteArray pattern = "needle-7f3a";
    QByteArray piece(2 << 20, Qt::Uninitialized);
    quint32 state = 1;
    for (char& c : piece) {
        // The unsigned product wraps at 32 bits, and the top byte picks the letter because the low
        // bits of such a generator repeat soon. The first step gives 1015568748, top byte 60, 60 %
        // 26 = 8, so 'i'. Letters alone can never form the pattern's '-' or digits, so no earlier
        // match exists.
        state = state * 1664525 + 1013904223;
        c = char('a' + (state >> 24) % 26);
    }
    // The last piece is cut to leave room for the 11 pattern bytes: for 3 MiB the pieces are
    // 2097152 and 1048565 bytes.
    for (qint64 at = 0; at < size - pattern.size(); at += piece.size())
        memo->Append(piece.left(int(std::min<qint64>(piece.size(), size - pattern.size() - at))));
    memo->Append(pattern);
    const qint64 expected = memo->Buffer().Size() - pattern.size();
    // Copied before the timing starts, so memmem is not charged for it.
    const QByteArray whole = memo->Buffer().Mid(0, memo->Buffer().Size());
    const TByteSnapshot snapshot = memo->Buffer().Snapshot();
    const TByteFinder finder({pattern, true});
    bool right = true;
    const std::vector<TSamples> samples =
        Interleave({[&] {
                        const double t0 = Now();
                        const void* hit =
                            memmem(whole.constData(), size_t(whole.size()), pattern.constData(), pattern.size());
                        const double t = Now() - t0;
                        right = right && hit == whole.constData() + expected;
                        return TRunTime{t, 0};
                    },
                    [&] {
                        const double t0 = Now();
                        const qint64 hit = finder.First(snapshot, 0, snapshot.Size());
                        const double t = Now() - t0;
                        right = right && hit == expected;
                        return TRunTime{t, 0};
                    }},
                   kFindSampling);
    const TSamples& bare = samples[0];
    const TSamples& view = samples[1];
    const double mib = double(size) / (1 << 20);
    const double speed = PairedRatio(bare, view);
    std::printf(
        "find in %.0f MiB: %.3f s over the view's chunks vs %.3f s memmem over one piece (medians of %zu runs, "
        "taken in turns): speed %.2f of memmem's (target >= 0.8, %s)\n",
        mib, view.Median(), bare.Median(), view.Runs().size(), speed, Verdict(speed >= 0.8));

    // The bar itself: the search and the count on its worker, the window
    // answering meanwhile.
    memo->OpenFind();
    TFindBar* bar = memo->FindBar();
    StallMeter stall(5);
    stall.Start();
    const double t0 = Now();
    bar->Edit_find->setText(QString::fromLatin1(pattern));
    // The label must show both the count and the offset, so the wait covers the whole search.
    const QString done = QStringLiteral("Match 1 of 1 at offset %1").arg(expected);
    const bool found = window::WaitFor([&] { return bar->Label_match->text() == done; }, 600000);
    const double searched = Now() - t0;
    const double worst = stall.Stop();
    std::printf(
        "find bar over %.0f MiB: found and counted in %.3f s; longest event-loop stall %.1f ms (target <= 16, "
        "%s)\n",
        mib, searched, worst * 1000, Verdict(worst <= 0.016));
    std::printf("find in %.0f MiB: the match found where it is: %s\n", mib, right && found ? "yes" : "NO");
    bar->Close();
    window::CloseForm();
    return right && found ? 0 : 1;
}
