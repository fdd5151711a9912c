/*
 * Builds a copy's text and hands it to the clipboard, either within Start or on one worker thread
 * at a time. The worker touches no widget: it counts in done_, watches cancelled_, and queues its
 * result to Finish on the window's thread. It runs the function held in job_, so job_ is replaced
 * or cleared only once the worker has been joined.
 */
#include "backgroundcopy.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QMessageBox>
#include <QProgressDialog>
#include <new>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace {

constexpr int kProgressDelayMs = 500;
constexpr int kProgressSteps = 1000;
constexpr int kWorkerNice = 10;

}  // namespace

std::function<void(const std::atomic<bool>& cancelled)> TBackgroundCopy::BeforePiece;

TBackgroundCopy::TBackgroundCopy(QWidget* owner) : QObject(owner), owner_(owner)
{
    progressDelay_.setSingleShot(true);
    progressDelay_.setInterval(kProgressDelayMs);
    connect(&progressDelay_, &QTimer::timeout, this, &TBackgroundCopy::ShowProgress);
    progressPoll_.setInterval(100);
    connect(&progressPoll_, &QTimer::timeout, this, [this] {
        // Scales the work to the bar's steps: 300 done of 1200 gives 250 of 1000. The lower bound
        // of 1 avoids dividing by zero for a job without work.
        if (progress_)
            progress_->setValue(int(done_ * kProgressSteps / std::max<qint64>(job_.work, 1)));
    });
}

TBackgroundCopy::~TBackgroundCopy()
{
    // The worker uses this object, and destroying a std::thread that is still joinable ends the
    // program.
    Cancel();
}

bool TBackgroundCopy::Confirmed(const TCopyJob& job) const
{
    if (job.length <= kAskAbove)
        return true;
    // A character takes two bytes: 300,000,000 of them read as 300 million and 572 MiB.
    const QString text =
        (job.atMost ? QStringLiteral("The copy makes up to %L1 million characters of text (%L2 MiB of memory). "
                                     "Put it on the clipboard?")
                    : QStringLiteral("The copy makes %L1 million characters of text (%L2 MiB of memory). "
                                     "Put it on the clipboard?"))
            .arg(job.length / 1000000)
            .arg(2 * job.length >> 20);
    return QMessageBox::question(owner_, QGuiApplication::applicationDisplayName(), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

bool TBackgroundCopy::Start(TCopyRequest request)
{
    TCopyJob job;
    // The length and the work are taken first, since the request is moved into the builder below.
    job.length = CopyTextLength(request);
    job.work = request.end - request.start;
    job.progress = QStringLiteral("Copying %L1 million characters to the clipboard...").arg(job.length / 1000000);
    job.inBackground = [request = std::move(request)](const std::function<bool()>& cancelled, std::atomic<qint64>& done,
                                                      QString* text) {
        return BuildCopyText(request, cancelled, done, text);
    };
    if (job.length <= kAtOnce)
        job.atOnce = job.inBackground;
    return Start(std::move(job));
}

bool TBackgroundCopy::Start(TCopyJob job)
{
    // The running copy ends before the question is asked, so it is gone even if the user then
    // declines the new one.
    Cancel();
    if (!Confirmed(job))
        return false;
    job_ = std::move(job);
    cancelled_ = false;
    done_ = 0;
    if (!job_.atOnce) {
        try {
            // The number tells this worker's result from one that an earlier worker left in the
            // event queue.
            worker_ = std::thread([this, generation = ++generation_] { Build(generation); });
            progressDelay_.start();
            return true;
        } catch (const std::system_error&) {
            // With no thread to be had, the window waits for this one copy.
        }
    }
    const TCopyJob::Build build = job_.atOnce ? job_.atOnce : job_.inBackground;
    job_ = {};
    QString text;
    build([] { return false; }, done_, &text);
    QGuiApplication::clipboard()->setText(text);
    emit Copied();
    return true;
}

// Runs on the worker. On Linux a nice value belongs to a thread, so only this one is slowed. A
// build that returns false posts nothing, and the worker then stays joinable until Cancel joins
// it.
void TBackgroundCopy::Build(quint64 generation)
{
    // The window's thread comes first when the two compete for a processor.
    setpriority(PRIO_PROCESS, gettid(), kWorkerNice);
    const auto cancelled = [this] {
        if (BeforePiece)
            BeforePiece(cancelled_);
        return cancelled_.load();
    };
    QString text;
    bool built = false;
    bool outOfMemory = false;
    try {
        built = job_.inBackground(cancelled, done_, &text);
    } catch (const std::bad_alloc&) {
        outOfMemory = true;
    }
    // A cancelled text is dropped here, so that freeing it costs the window
    // nothing.
    if (built || outOfMemory)
        QMetaObject::invokeMethod(
            this, [this, generation, text = std::move(text), outOfMemory] { Finish(generation, text, outOfMemory); },
            Qt::QueuedConnection);
}

void TBackgroundCopy::Finish(quint64 generation, const QString& text, bool outOfMemory)
{
    // A result may already be queued when its copy is cancelled. After a plain Cancel no worker is
    // left, and after a newer Start the numbers differ, so either way it is dropped here.
    if (generation != generation_ || !Busy())
        return;
    // The worker has nothing left to do after posting, so this wait is short. Busy() is false
    // again before either signal goes out.
    Join();
    job_ = {};
    if (outOfMemory) {
        emit OutOfMemory();
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    emit Copied();
}

void TBackgroundCopy::Cancel()
{
    // The flag goes up before the join, which would otherwise wait for the whole text to be built.
    cancelled_ = true;
    Join();
    job_ = {};
}

void TBackgroundCopy::Join()
{
    if (worker_.joinable())
        worker_.join();
    progressDelay_.stop();
    progressPoll_.stop();
    if (progress_)
        progress_->deleteLater();
}

void TBackgroundCopy::ShowProgress()
{
    if (!Busy())
        return;
    progress_ = new QProgressDialog(job_.progress, QStringLiteral("Cancel"), 0, kProgressSteps, owner_);
    progress_->setObjectName(QStringLiteral("copyProgress"));
    progress_->setWindowTitle(QGuiApplication::applicationDisplayName());
    // progressDelay_ has already done the waiting, so the dialog adds none of its own. With
    // closing and resetting off, it stays up at full count until Join removes it.
    progress_->setMinimumDuration(0);
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    connect(progress_, &QProgressDialog::canceled, this, &TBackgroundCopy::Cancel);
    progress_->show();
    progressPoll_.start();
}
