/*
 * Runs one worker thread that saves the lists handed to it through waiting_, a single slot. Save
 * fills the slot and wakes the worker, which empties it and writes with the lock released; mutex_
 * guards waiting_, writing_ and ending_. If B and then C are asked for while A is being written,
 * the file gets A and then C.
 */
#include "historywriter.h"

std::function<void()> THistoryWriter::BeforeWrite;

// worker_ is declared last, so the lock and the flags exist before Run starts.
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

void THistoryWriter::Save(const QStringList& entries)
{
    {
        const std::lock_guard lock(mutex_);
        waiting_ = entries;
    }
    wake_.notify_one();
}

void THistoryWriter::Drop()
{
    std::unique_lock lock(mutex_);
    waiting_.reset();
    idle_.wait(lock, [this] { return !writing_; });
}

void THistoryWriter::Flush()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return !writing_ && !waiting_; });
}

void THistoryWriter::Run()
{
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return waiting_ || ending_; });
        // ending_ alone does not stop the worker: a list still waiting is written first.
        if (!waiting_)
            return;
        const QStringList entries = *std::exchange(waiting_, std::nullopt);
        // Set under the same lock that emptied the slot, so that Drop and Flush cannot find both
        // clear before the write.
        writing_ = true;
        lock.unlock();
        if (BeforeWrite)
            BeforeWrite();
        const QString error = file_.Save(entries);
        if (!error.isEmpty())
            emit Failed(error);
        lock.lock();
        writing_ = false;
        idle_.notify_all();
    }
}
