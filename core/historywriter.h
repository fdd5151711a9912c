// Keeps the file of sent texts up to date on a worker thread: a write that
// ends in a sync to the disk can take tens of milliseconds, and a send must
// not wait for it. When sends come faster than the disk, the texts waiting
// are added in one write; whatever was asked is on disk once the writer is
// gone.
#pragma once

#include "historyfile.h"

#include <QObject>
#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

class THistoryWriter : public QObject {
    Q_OBJECT
public:
    THistoryWriter(const THistoryFile& file, QObject* parent);
    // Writes what is still waiting, then ends the worker.
    ~THistoryWriter() override;

    // The file is to hold `added` after what it holds.
    void Append(const QStringList& added);
    // Drops what is not yet begun and waits for the write under way, so
    // that nothing writes the file after the call.
    void Drop();
    // Waits until every request has been written.
    void Flush();

    // Called on the worker before each write; replaceable, for tests that
    // must hold a write under way.
    static std::function<void()> BeforeWrite;

signals:
    // A write failed, with the reason; sent to the writer's own thread.
    // `lasting`: the file is not to be used again in this run, and what
    // was waiting has been dropped.
    void Failed(const QString& error, bool lasting);

private:
    void Run();

    const THistoryFile file_;
    std::mutex mutex_;
    std::condition_variable wake_;
    std::condition_variable idle_;
    QStringList waiting_;
    bool writing_ = false;
    bool ending_ = false;
    std::thread worker_;
};
