#include "pcapngsave.h"

#include "pcapngencoder.h"

#include <QDeadlineTimer>
#include <QSaveFile>
#include <QTimer>
#include <system_error>
#include <unistd.h>

namespace {

// Each part of the work stops after this long, so that the window answers.
constexpr int kSliceMs = 8;
// Rows between two looks at the clock.
constexpr qint64 kRowsPerLook = 16;

}  // namespace

std::function<void(const std::atomic<bool>& cancelled)> TPcapngSave::BeforeCommit;

TPcapngSave::TPcapngSave(const TSessionRecord* record, QObject* parent)
    : QObject(parent), record_(record), timer_(new QTimer(this))
{
    timer_->setInterval(0);
    connect(timer_, &QTimer::timeout, this, [this] { Slice(); });
}

TPcapngSave::~TPcapngSave()
{
    Cancel();
}

bool TPcapngSave::Start(const QString& path)
{
    Cancel();
    auto file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly)) {
        error_ = file->errorString();
        return false;
    }
    error_.clear();
    cancelled_ = false;
    path_ = path;
    file_ = std::move(file);
    encoder_ = std::make_unique<TPcapngEncoder>([this](QByteArrayView bytes) {
        if (error_.isEmpty() && file_->write(bytes.data(), bytes.size()) != bytes.size())
            error_ = file_->errorString();
    });
    replay_ = {};
    begin_ = next_ = record_->Begin();
    end_ = record_->End();
    dropped_ = 0;
    timer_->start();
    return true;
}

void TPcapngSave::Cancel()
{
    timer_->stop();
    cancelled_ = true;
    Join();
    // What the committer said is no longer awaited.
    ++run_;
    if (file_)
        file_->cancelWriting();
    file_.reset();
    encoder_.reset();
}

void TPcapngSave::Join()
{
    if (committer_.joinable())
        committer_.join();
}

int TPcapngSave::Percent() const
{
    // Rows 100 to 300 with 150 next give 25; an empty range gives 100.
    return end_ > begin_ ? int((next_ - begin_) * 100 / (end_ - begin_)) : 100;
}

void TPcapngSave::Slice()
{
    const QDeadlineTimer slice(kSliceMs, Qt::PreciseTimer);
    while (next_ < end_ && error_.isEmpty() && !slice.hasExpired()) {
        // Rows the log dropped meanwhile, to make room for new ones, are
        // gone: counted, and the file goes on after them.
        if (next_ < record_->Begin()) {
            dropped_ += record_->Begin() - next_;
            next_ = record_->Begin();
            continue;
        }
        const qint64 to = std::min(end_, next_ + kRowsPerLook);
        record_->Replay(next_, to, *encoder_, replay_);
        next_ = to;
    }
    // An empty range ends here at the first slice, and its file is still committed.
    if (!error_.isEmpty() || next_ >= end_)
        Finish(error_);
}

void TPcapngSave::Finish(const QString& error)
{
    timer_->stop();
    if (!error.isEmpty()) {
        file_->cancelWriting();
        Committed(error);
        return;
    }
    // The disk may take a second or more for hundreds of megabytes; the
    // file is the committer's alone until it has done.
    try {
        committer_ = std::thread([this, run = run_] {
            const QString why = Commit();
            QMetaObject::invokeMethod(
                this,
                [this, why, run] {
                    if (run == run_)
                        Committed(why);
                },
                Qt::QueuedConnection);
        });
    } catch (const std::system_error& e) {
        file_->cancelWriting();
        Committed(QString::fromLocal8Bit(e.code().message()));
    }
}

QString TPcapngSave::Commit()
{
    if (BeforeCommit)
        BeforeCommit(cancelled_);
    // The long wait first, so that a cancel meanwhile still leaves the old
    // file: what is left of the commit is then quick.
    if (!file_->flush())
        return file_->errorString();
    ::fsync(file_->handle());
    if (cancelled_) {
        file_->cancelWriting();
        return QStringLiteral("Cancelled");
    }
    return file_->commit() ? QString() : file_->errorString();
}

void TPcapngSave::Committed(const QString& error)
{
    Join();
    file_.reset();
    encoder_.reset();
    emit Finished(path_, error, end_ - begin_ - dropped_, dropped_);
}
