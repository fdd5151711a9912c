/*
 * Runs at most one copy at a time. Start either builds the text on the spot or starts a worker,
 * whose result returns as a queued call to Finish, so the clipboard and the widgets are touched
 * only on the window's thread. The worker reads request_ without a lock, which is why that is
 * replaced or cleared only once Join has returned; cancelled_ and done_ are atomic because both
 * threads use them meanwhile.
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
        // The share of source bytes done, in thousandths: 3 MiB of 12 gives 250. The max keeps an
        // empty range from dividing by zero.
        if (progress_)
            progress_->setValue(int(done_ * kProgressSteps / std::max<qint64>(request_.end - request_.start, 1)));
    });
}

TBackgroundCopy::~TBackgroundCopy()
{
    // The worker uses this object, and destroying a std::thread that is still joinable would end
    // the program.
    Cancel();
}

bool TBackgroundCopy::Confirmed(qint64 length) const
{
    if (length <= kAskAbove)
        return true;
    // A QString takes two bytes a character, so 300000000 characters are announced as 300 million
    // and 572 MiB.
    const QString text = QStringLiteral(
                             "The copy makes %L1 million characters of text (%L2 MiB of memory). "
                             "Put it on the clipboard?")
                             .arg(length / 1000000)
                             .arg(2 * length >> 20);
    return QMessageBox::question(owner_, QGuiApplication::applicationDisplayName(), text,
                                 QMessageBox::Yes | QMessageBox::No, QMessageBox::No) == QMessageBox::Yes;
}

bool TBackgroundCopy::Start(TCopyRequest request)
{
    // Comes before the question, so an earlier copy is dropped even if the user then declines this
    // one.
    Cancel();
    const qint64 length = CopyTextLength(request);
    if (!Confirmed(length))
        return false;
    request_ = std::move(request);
    cancelled_ = false;
    done_ = 0;
    if (length > kAtOnce) {
        try {
            // Each worker carries its own number, by which Finish recognises a result that arrives
            // too late.
            worker_ = std::thread([this, generation = ++generation_] { Build(generation); });
            progressDelay_.start();
            return true;
        } catch (const std::system_error&) {
            // With no thread to be had, the window waits for this one copy.
        }
    }
    QString text;
    BuildCopyText(
        request_, [] { return false; }, done_, &text);
    // Lets go of the snapshot, so that later edits need not copy chunks on its account.
    request_ = {};
    QGuiApplication::clipboard()->setText(text);
    emit Copied();
    return true;
}

void TBackgroundCopy::Build(quint64 generation)
{
    // The window's thread comes first when the two compete for a processor.
    setpriority(PRIO_PROCESS, gettid(), kWorkerNice);
    const auto cancelled = [this] {
        if (BeforePiece)
            BeforePiece(cancelled_);
        // Read after the hook, so a cancel made while the hook waits stops this very piece.
        return cancelled_.load();
    };
    QString text;
    bool built = false;
    bool outOfMemory = false;
    // An exception leaving the thread's function would end the program, so running out of memory
    // is carried to Finish as a flag.
    try {
        built = BuildCopyText(request_, cancelled, done_, &text);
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
    // A result may already be queued when its copy is cancelled. If a newer copy has started, the
    // numbers differ; if none has, Busy() is false.
    if (generation != generation_ || !Busy())
        return;
    Join();
    request_ = {};
    if (outOfMemory) {
        emit OutOfMemory();
        return;
    }
    QGuiApplication::clipboard()->setText(text);
    emit Copied();
}

void TBackgroundCopy::Cancel()
{
    // The flag must be set before joining, or the window would wait for the entire text rather
    // than the current piece.
    cancelled_ = true;
    Join();
    request_ = {};
}

void TBackgroundCopy::Join()
{
    if (worker_.joinable())
        worker_.join();
    progressDelay_.stop();
    progressPoll_.stop();
    // Cancel can be called from the dialog's own signal, so the dialog must not be deleted on the
    // spot.
    if (progress_)
        progress_->deleteLater();
}

void TBackgroundCopy::ShowProgress()
{
    if (!Busy())
        return;
    progress_ = new QProgressDialog(QStringLiteral("Copying %L1 million characters to the clipboard...")
                                        .arg(CopyTextLength(request_) / 1000000),
                                    QStringLiteral("Cancel"), 0, kProgressSteps, owner_);
    progress_->setObjectName(QStringLiteral("copyProgress"));
    progress_->setWindowTitle(QGuiApplication::applicationDisplayName());
    progress_->setMinimumDuration(0);
    // Reaching the maximum must not close or reset the dialog, as the result may still be on its
    // way; Join removes it.
    progress_->setAutoClose(false);
    progress_->setAutoReset(false);
    connect(progress_, &QProgressDialog::canceled, this, &TBackgroundCopy::Cancel);
    progress_->show();
    progressPoll_.start();
}
