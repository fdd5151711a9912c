// Save as pcapng: the rows the session log holds, written as a capture that
// Wireshark reads. The rows are turned into the file a few milliseconds at
// a time on the window's thread, so that a full log neither stops the
// window nor needs memory for a copy; the file replaces the old one only
// once it is complete, and that last step, which waits until the disk holds
// every byte, runs on a thread of its own.
#pragma once

#include "sessionrecord.h"

#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <thread>

class QSaveFile;
class QTimer;
class TPcapngEncoder;

class TPcapngSave : public QObject {
    Q_OBJECT
public:
    TPcapngSave(const TSessionRecord* record, QObject* parent);
    ~TPcapngSave() override;

    // Starts writing the rows held now; false, with the reason in Error(),
    // when the file cannot be made.
    bool Start(const QString& path);
    bool Busy() const { return file_ != nullptr; }
    // Leaves whatever the path held as it was; waits for the disk when the
    // file is being made complete.
    void Cancel();
    int Percent() const;
    const QString& Error() const { return error_; }

    // Called on the committing thread before the file is made complete,
    // with the flag that a cancel sets; replaceable, for tests that must
    // hold that step.
    static std::function<void(const std::atomic<bool>& cancelled)> BeforeCommit;

signals:
    // `error` empty when the file is complete; `dropped`: rows the log let
    // go of before they were written.
    void Finished(const QString& path, const QString& error, qint64 rows, qint64 dropped);

private:
    void Slice();
    void Finish(const QString& error);
    // On the committing thread: why the file could not be made complete.
    QString Commit();
    void Committed(const QString& error);
    void Join();

    const TSessionRecord* record_;
    QTimer* timer_;
    std::unique_ptr<QSaveFile> file_;
    std::unique_ptr<TPcapngEncoder> encoder_;
    TSessionRecord::TReplay replay_;
    QString path_;
    QString error_;
    qint64 begin_ = 0;
    qint64 next_ = 0;
    qint64 end_ = 0;
    qint64 dropped_ = 0;
    std::atomic<bool> cancelled_ = false;
    // Counts cancels, so that the end of a commit cancelled is not taken
    // for the end of the save after it.
    quint64 run_ = 0;
    std::thread committer_;
};
