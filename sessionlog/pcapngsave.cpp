/*
 * Writes a fixed range of the record's rows through an encoder into a QSaveFile, in short slices
 * run by a timer. Start opens the file and sets the range, Slice replays rows into the encoder,
 * and Finish commits or discards the file and emits Finished. A non-null file_ is what marks a
 * save as running.
 */
#include "pcapngsave.h"

#include "pcapngencoder.h"

#include <QDeadlineTimer>
#include <QSaveFile>
#include <QTimer>

namespace {

// Each part of the work stops after this long, so that the window answers.
constexpr int kSliceMs = 8;
// Rows between two looks at the clock.
constexpr qint64 kRowsPerLook = 16;

}  // namespace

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
    // A save still running is dropped here, without a Finished signal.
    Cancel();
    auto file = std::make_unique<QSaveFile>(path);
    if (!file->open(QIODevice::WriteOnly)) {
        error_ = file->errorString();
        return false;
    }
    error_.clear();
    path_ = path;
    file_ = std::move(file);
    // The first write error is kept and later bytes are skipped; Slice sees it and ends the save.
    encoder_ = std::make_unique<TPcapngEncoder>([this](QByteArrayView bytes) {
        if (error_.isEmpty() && file_->write(bytes.data(), bytes.size()) != bytes.size())
            error_ = file_->errorString();
    });
    replay_ = {};
    begin_ = next_ = record_->Begin();
    // Rows logged from now on stay out of the file.
    end_ = record_->End();
    dropped_ = 0;
    timer_->start();
    return true;
}

void TPcapngSave::Cancel()
{
    timer_->stop();
    if (file_)
        file_->cancelWriting();
    file_.reset();
    encoder_.reset();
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
    QString why = error;
    if (why.isEmpty() && !file_->commit())
        why = file_->errorString();
    else if (!why.isEmpty())
        file_->cancelWriting();
    // Must come before the signal: its receivers ask Busy().
    file_.reset();
    encoder_.reset();
    emit Finished(path_, why, end_ - begin_ - dropped_, dropped_);
}
