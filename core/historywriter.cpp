/*
 * Texts gather in waiting_ under the mutex, and the worker takes the whole list at once, so the
 * file is written with the lock released and Append can go on meanwhile. The wake_ condition
 * rouses the worker; idle_ rouses Drop and Flush after a write.
 */
#include "historywriter.h"

std::function<void()> THistoryWriter::BeforeWrite;

THistoryWriter::THistoryWriter(const THistoryFile& file, QObject* parent)
    : QObject(parent), file_(file), worker_([this] { Run(); })
{}

THistoryWriter::~THistoryWriter()
{
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    worker_.join();
}

void THistoryWriter::Append(const QStringList& added)
{
    {
        const std::lock_guard lock(mutex_);
        waiting_ += added;
    }
    wake_.notify_one();
}

void THistoryWriter::Drop()
{
    std::unique_lock lock(mutex_);
    waiting_.clear();
    idle_.wait(lock, [this] { return !writing_; });
}

void THistoryWriter::Flush()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !writing_ && waiting_.isEmpty(); });
}

void THistoryWriter::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return !waiting_.isEmpty() || ending_; });
        // Texts come before the end: the worker returns only with nothing waiting.
        if (waiting_.isEmpty())
            return;
        const QStringList added = std::exchange(waiting_, {});
        // Set under the same lock that took the texts, so Drop and Flush cannot see an empty list
        // and miss the write.
        writing_ = true;
        lock.unlock();
        if (BeforeWrite)
            BeforeWrite();
        const THistoryFile::TTrouble trouble = file_.Append(added);
        lock.lock();
        if (trouble.lasting)
            waiting_.clear();
        if (!trouble.error.isEmpty())
            emit Failed(trouble.error, trouble.lasting);
        writing_ = false;
        idle_.notify_all();
    }
}
