// Seeded random runs of the real window against a misbehaving device.
//   testsocket_soak [--seed N] [--runs N] [--steps N] [--without action,...] [--tls] [--trace]
// Run i uses the seed N + i; a failing run is repeated alone by giving its
// seed back with --runs 1. A watchdog ends the soak if a run hangs, and a
// crash names the run it happened in.
#include "driver.h"
#include "procstatus.h"
#include "targets.h"
#include "tlspeer.h"
#include "windowfixture.h"

#include "form1.h"

#include <QCommandLineParser>
#include <QDateTime>
#include <QElapsedTimer>
#include <QFileDialog>
#include <QMap>
#include <QRegularExpression>
#include <QTemporaryDir>
#include <QPixmapCache>
#include <QThreadPool>
#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <malloc.h>
#include <thread>
#include <unistd.h>

#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/common_interface_defs.h>
// Freed memory is held back on purpose there; its leak check at exit takes
// the place of the heap figures.
constexpr bool kHeapMeasured = false;
#else
constexpr bool kHeapMeasured = true;
#endif

namespace {

constexpr int kHangSeconds = 60;
// Heap growth allowed per run: what remains with Qt's pixmap cache held
// small is about 1.5 KiB a run; a leak of a few kilobytes a run passes this
// bound within a few hundred runs.
constexpr double kHeapKiBPerRun = 4;
// Each file dialog draws its icons anew under keys of its own, which Qt's
// pixmap cache keeps up to its limit (10 MiB by default): about 6 KiB a save
// dialog, and the floor of the heap would rise with it for thousands of
// runs. Held small, the growth left is the program's own.
constexpr int kPixmapCacheKiB = 256;

std::atomic<quint64> runningSeed{0};
std::atomic<qint64> runDeadline{0};
char crashNote[400] = "soak: crashed before the first run\n";
// What `make soak` needs besides the seed to repeat a run: the same actions.
QByteArray againOptions;

qint64 NowSeconds()
{
    return std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

void NoteCrash()
{
    const ssize_t ignored = ::write(STDERR_FILENO, crashNote, strlen(crashNote));
    (void)ignored;
}

#if defined(__SANITIZE_ADDRESS__)
void InstallCrashNote()
{
    __sanitizer_set_death_callback(NoteCrash);
}
#else
void OnFatalSignal(int signal)
{
    NoteCrash();
    std::signal(signal, SIG_DFL);
    std::raise(signal);
}

void InstallCrashNote()
{
    for (int signal : {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT})
        std::signal(signal, OnFatalSignal);
}
#endif

// A run that hangs blocks the thread that would notice it: this one does.
void StartWatchdog()
{
    std::thread([] {
        for (;;) {
            std::this_thread::sleep_for(std::chrono::milliseconds(500));
            const qint64 deadline = runDeadline.load();
            if (deadline != 0 && NowSeconds() > deadline) {
                std::fprintf(
                    stderr,
                    "HANG: seed %llu made no progress for %d s in '%s'\n  again: make soak SEED=%llu RUNS=1%s\n",
                    static_cast<unsigned long long>(runningSeed.load()), kHangSeconds, Driver::currentAction.load(),
                    static_cast<unsigned long long>(runningSeed.load()), againOptions.constData());
                std::fflush(stderr);
                ::_exit(3);
            }
        }
    }).detach();
}

// The offscreen platform says this of every window shown; nothing else is dropped.
QtMessageHandler previous = nullptr;

void QuietOffscreenNote(QtMsgType type, const QMessageLogContext& context, const QString& message)
{
    if (message != QLatin1String("This plugin does not support propagateSizeHints()"))
        previous(type, context, message);
}

double HeapMiB()
{
    return double(mallinfo2().uordblks) / (1 << 20);
}

int OpenSockets()
{
    return int(DescriptorTargets().filter(QRegularExpression(QStringLiteral("^socket:"))).size());
}

// Qt opens some descriptors once per process when it first needs them, on
// threads of its own (the MIME database, the file system's watcher): a base
// is taken only when those threads have nothing left to do.
QStringList QuietDescriptorTargets()
{
    QThreadPool::globalInstance()->waitForDone();
    for (int i = 0; i < 3; ++i) {
        QCoreApplication::processEvents();
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    }
    return DescriptorTargets();
}

// Descriptors other than sockets that may stay open after all the runs:
// those a library opens once, late. A leak grows with the runs.
constexpr int kOnceOpenedSlack = 4;

int Soak()
{
    QCommandLineParser parser;
    parser.setApplicationDescription(QStringLiteral("Random runs of the window against a misbehaving device"));
    parser.addHelpOption();
    const QCommandLineOption seedOption(QStringLiteral("seed"), QStringLiteral("Seed of the first run."),
                                        QStringLiteral("n"));
    const QCommandLineOption runsOption(QStringLiteral("runs"), QStringLiteral("Number of runs."), QStringLiteral("n"),
                                        QStringLiteral("10000"));
    const QCommandLineOption stepsOption(QStringLiteral("steps"), QStringLiteral("Most steps in a run."),
                                         QStringLiteral("n"), QStringLiteral("40"));
    const QCommandLineOption withoutOption(QStringLiteral("without"),
                                           QStringLiteral("Actions left out, comma separated: ") +
                                               Driver::ActionNames().join(QStringLiteral(", ")),
                                           QStringLiteral("actions"));
    const QCommandLineOption traceOption(QStringLiteral("trace"), QStringLiteral("Print every run's steps."));
    const QCommandLineOption tlsOption(QStringLiteral("tls"),
                                       QStringLiteral("Every connection over TLS (urgent data left out)."));
    parser.addOptions({seedOption, runsOption, stepsOption, withoutOption, tlsOption, traceOption});
    parser.process(QCoreApplication::arguments());

    const quint64 firstSeed = parser.isSet(seedOption) && !parser.value(seedOption).isEmpty()
                                  ? parser.value(seedOption).toULongLong()
                                  : quint64(QDateTime::currentMSecsSinceEpoch() % 1000000000);
    const int runs = parser.value(runsOption).toInt();
    QTemporaryDir files;
    SoakOptions options;
    options.maxSteps = parser.value(stepsOption).toInt();
    options.fileDir = files.path();
    for (const QString& name : parser.value(withoutOption).split(u',', Qt::SkipEmptyParts)) {
        if (!Driver::ActionNames().contains(name)) {
            std::fprintf(stderr, "soak: no action '%s'\n", qPrintable(name));
            return 2;
        }
        options.without.insert(name);
    }
    if (!options.without.isEmpty())
        againOptions = " WITHOUT=" + parser.value(withoutOption).toLatin1();
    std::unique_ptr<tlspeer::Files> certificates;
    if (parser.isSet(tlsOption)) {
        certificates = std::make_unique<tlspeer::Files>();
        options.tlsCa = certificates->Path(QStringLiteral("ca.pem"));
        options.tlsCertificate = certificates->Path(QStringLiteral("device.pem"));
        options.tlsKey = certificates->Path(QStringLiteral("device.key"));
        // An urgent byte lands inside a TLS record and breaks it: a fault of
        // the device that every TLS peer rejects alike.
        options.without.insert(QStringLiteral("urgent"));
        againOptions += " TLS=1";
    }
    std::printf("soak: %d runs from seed %llu%s%s\n", runs, static_cast<unsigned long long>(firstSeed),
                options.without.isEmpty() ? "" : ", without ",
                qPrintable(QStringList(options.without.begin(), options.without.end()).join(u',')));
    std::fflush(stdout);

    DeadEnds deadEnds;
    Driver driver(options, deadEnds);
    InstallCrashNote();
    StartWatchdog();

    // One window made and destroyed first, so that what Qt sets up once
    // (fonts, the event dispatcher's descriptors, the file dialog's watcher
    // of the file system) is part of the base.
    window::ShowForm();
    {
        QFileDialog dialog(Form1);
        dialog.setOption(QFileDialog::DontUseNativeDialog);
        dialog.show();
        QCoreApplication::processEvents();
    }
    QCoreApplication::processEvents();
    window::CloseForm();
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const QStringList baseTargets = QuietDescriptorTargets();
    const int baseDescriptors = int(baseTargets.size());
    const int baseSockets = OpenSockets();
    // What a run leaves in use for a while (a stream still closing, a save's
    // snapshot, Qt's caches) makes one sample of the heap swing by
    // megabytes; a leak raises the least in use. So growth is the floor of
    // the last runs over the floor of the runs after the first.
    const int heapWindow = std::max(1, std::min(20, runs / 3));
    double heapBase = HeapMiB();
    double heapEarly = -1;
    double heapLate = -1;

    QStringList failedSeeds;
    QStringList lossySeeds;
    QMap<QString, int> causes;
    RunResult totals;
    int windowResets = 0;
    QElapsedTimer clock;
    clock.start();
    for (int run = 0; run < runs; ++run) {
        const quint64 seed = firstSeed + quint64(run);
        runningSeed = seed;
        std::snprintf(crashNote, sizeof crashNote, "CRASH: seed %llu\n  again: make soak SEED=%llu RUNS=1%s\n",
                      static_cast<unsigned long long>(seed), static_cast<unsigned long long>(seed),
                      againOptions.constData());
        runDeadline = NowSeconds() + kHangSeconds;
        RunResult result = driver.Run(seed);
        runDeadline = 0;
        // Sockets and notifiers go with deferred deletes; give them a moment.
        // Every run opens sockets, so each run must close all of its own.
        QElapsedTimer settle;
        settle.start();
        int sockets = OpenSockets();
        while (sockets != baseSockets && !settle.hasExpired(2000)) {
            QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            sockets = OpenSockets();
        }
        if (result.failure.isEmpty() && sockets != baseSockets)
            result.failure = QStringLiteral("%1 sockets open after the run, %2 before").arg(sockets).arg(baseSockets);
        if (parser.isSet(traceOption))
            std::printf("seed %llu: %s\n", static_cast<unsigned long long>(seed), qPrintable(result.trace.join(u' ')));
        if (!result.failure.isEmpty()) {
            failedSeeds << QString::number(seed);
            QString cause = result.failure;
            // Grouped by what went wrong, without the figures and details.
            cause = cause.left(cause.indexOf(u'('))
                        .replace(QRegularExpression(QStringLiteral("\\d+")), QStringLiteral("N"))
                        .trimmed();
            ++causes[cause];
            const QStringList steps = result.trace.mid(std::max<qsizetype>(0, result.trace.size() - 12));
            const QString where = result.failedStep < 0 ? QStringLiteral("at the end")
                                                        : QStringLiteral("at step %1").arg(result.failedStep + 1);
            std::printf("FAIL seed %llu (run %d) %s: %s\n  last steps: %s\n  again: make soak SEED=%llu RUNS=1%s\n",
                        static_cast<unsigned long long>(seed), run + 1, qPrintable(where), qPrintable(result.failure),
                        qPrintable(steps.join(u' ')), static_cast<unsigned long long>(seed), againOptions.constData());
            std::fflush(stdout);
        }
        totals.shownBytes += result.shownBytes;
        totals.queuedBytes += result.queuedBytes;
        totals.deviceReceived += result.deviceReceived;
        totals.lostInResets += result.lostInResets;
        for (auto it = result.boxTexts.begin(); it != result.boxTexts.end(); ++it)
            totals.boxTexts[it.key()] += it.value();
        if (result.longestActionMs > totals.longestActionMs) {
            totals.longestActionMs = result.longestActionMs;
            totals.longestAction = QStringLiteral("%1, seed %2").arg(result.longestAction).arg(seed);
        }
        windowResets += result.windowResets;
        if (result.lostInWindowResets > 0)
            lossySeeds << QString::number(seed);
        totals.lostInWindowResets += result.lostInWindowResets;
        const double heap = HeapMiB();
        if (run + 1 == heapWindow)
            heapBase = heap;
        if (run >= heapWindow && run < 2 * heapWindow)
            heapEarly = heapEarly < 0 ? heap : std::min(heapEarly, heap);
        if (run >= runs - heapWindow)
            heapLate = heapLate < 0 ? heap : std::min(heapLate, heap);
        if ((run + 1) % 1000 == 0 && run + 1 < runs) {
            std::printf("%d runs, %lld failed, %.1f runs/s\n", run + 1, static_cast<long long>(failedSeeds.size()),
                        (run + 1) / (clock.elapsed() / 1000.0));
            std::fflush(stdout);
        }
    }
    const double seconds = clock.elapsed() / 1000.0;
    const double heapEnd = HeapMiB();
    const QStringList endTargets = QuietDescriptorTargets();
    QStringList opened = endTargets;
    for (const QString& target : baseTargets)
        opened.removeOne(target);

    std::printf("\nsoak: %d runs, seeds %llu..%llu, %lld failed\n", runs, static_cast<unsigned long long>(firstSeed),
                static_cast<unsigned long long>(firstSeed + quint64(std::max(runs, 1) - 1)),
                static_cast<long long>(failedSeeds.size()));
    if (!failedSeeds.isEmpty()) {
        std::printf("  failed seeds: %s\n", qPrintable(failedSeeds.join(u' ')));
        for (auto it = causes.begin(); it != causes.end(); ++it)
            std::printf("  %4d x %s\n", it.value(), qPrintable(it.key()));
    }
    std::printf("  speed: %.1f runs/s (%.0f s)\n", runs / seconds, seconds);
    std::printf("  memory: peak resident %ld MiB, resident now %ld MiB", PeakResidentKiB() / 1024,
                ResidentKiB() / 1024);
    if (kHeapMeasured)
        std::printf(
            "; heap in use %.1f MiB after %d runs, %.1f MiB at the end; least in use %.2f MiB over runs "
            "%d-%d, %.2f MiB over the last %d",
            heapBase, heapWindow, heapEnd, heapEarly, heapWindow + 1, 2 * heapWindow, heapLate, heapWindow);
    std::printf("\n  descriptors: %d before the runs, %lld after%s%s\n", baseDescriptors,
                static_cast<long long>(endTargets.size()), opened.isEmpty() ? "" : "; opened meanwhile: ",
                qPrintable(opened.mid(0, 10).join(QStringLiteral(", "))));
    std::printf("  longest single action: %lld ms (%s)\n", static_cast<long long>(totals.longestActionMs),
                qPrintable(totals.longestAction));
    std::printf(
        "  bytes: %lld shown in the view; %lld queued by the window, %lld received by the device, %lld lost "
        "in resets\n",
        static_cast<long long>(totals.shownBytes), static_cast<long long>(totals.queuedBytes),
        static_cast<long long>(totals.deviceReceived), static_cast<long long>(totals.lostInResets));
    std::printf("  closes by the window that went out as resets: %d, losing %lld bytes the system had taken%s%s\n",
                windowResets, static_cast<long long>(totals.lostInWindowResets), lossySeeds.isEmpty() ? "" : " (seeds ",
                qPrintable(lossySeeds.mid(0, 10).join(u' ') + (lossySeeds.isEmpty() ? "" : ")")));
    std::printf("  message boxes seen:\n");
    for (auto it = totals.boxTexts.begin(); it != totals.boxTexts.end(); ++it)
        std::printf("  %6d x \"%s\"\n", it.value(), qPrintable(it.key()));

    bool ok = failedSeeds.isEmpty();
    if (endTargets.size() - baseDescriptors > kOnceOpenedSlack) {
        std::printf("FAIL: %lld more descriptors open after %d runs than before them\n",
                    static_cast<long long>(endTargets.size() - baseDescriptors), runs);
        ok = false;
    }
    // Memory must come back: the floor of the last runs may not be above
    // the floor of the runs after the first by more than a few KiB a run.
    const int heapRuns = runs - 2 * heapWindow;
    if (kHeapMeasured && runs >= 200 && (heapLate - heapEarly) * 1024 > kHeapKiBPerRun * heapRuns) {
        std::printf("FAIL: the least heap in use grew by %.2f MiB over %d runs, more than %.0f KiB a run\n",
                    heapLate - heapEarly, heapRuns, kHeapKiBPerRun);
        ok = false;
    }
    std::fflush(stdout);
    return ok ? 0 : 1;
}

}  // namespace

int main(int argc, char** argv)
{
    previous = qInstallMessageHandler(QuietOffscreenNote);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QTemporaryDir runtime;
    if (qEnvironmentVariableIsEmpty("XDG_RUNTIME_DIR"))
        qputenv("XDG_RUNTIME_DIR", runtime.path().toLocal8Bit());
    const auto application = window::StartApplication(argc, argv);
    QPixmapCache::setCacheLimit(kPixmapCacheKiB);
    return Soak();
}
