// Writes bytes to a file atomically (QSaveFile) on a worker thread, so that
// the calling thread never waits for the disk. The bytes come from a reader
// that the worker may call: a snapshot of the source, not the source that
// goes on changing. A failure leaves an existing file as it was.
#pragma once

#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <thread>

class TBackgroundSave : public QObject {
    Q_OBJECT
public:
    // The bytes from `position` on, at least one unless `position` is the
    // end; called on the worker thread.
    using PieceReader = std::function<const char*(qint64 position, qint64* length)>;

    explicit TBackgroundSave(QObject* parent);
    // A save still running is cancelled; the target is left untouched.
    ~TBackgroundSave() override;

    bool Busy() const { return busy_; }
    const QString& Path() const { return path_; }
    // The bytes of the save running or last run.
    qint64 Size() const { return size_; }
    void Start(const QString& path, qint64 size, PieceReader read);
    // The save stops before its next piece and finishes with the error
    // "Cancelled"; the target is left untouched.
    void Cancel() { cancelled_ = true; }

    // Called on the worker before each piece is written, with the flag that
    // a cancel sets; replaceable, for tests that must hold a save running.
    static std::function<void(const std::atomic<bool>& cancelled)> BeforeWrite;

signals:
    // `error` is empty when the file holds the bytes.
    void Finished(const QString& path, const QString& error);

private:
    void Write(qint64 size);
    QString WriteFile(qint64 size);
    void Finish(const QString& error);
    void Join();

    QString path_;
    qint64 size_ = 0;
    // Dropped on this object's thread once the worker has been joined, so
    // that the source sees every read of the worker done before it writes
    // again where the worker read.
    PieceReader read_;
    bool busy_ = false;
    std::atomic<bool> cancelled_ = false;
    std::thread worker_;
};
