// Writes a copy of a byte source to a file atomically (QSaveFile), with
// everything slow kept off the calling thread: fresh memory for the copy is
// claimed and touched on a worker thread first, so that the one step on the
// caller's thread, taking the copy, runs at memory speed and sees the
// source in a single state; the worker then writes and commits. A failure
// leaves an existing file as it was.
#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>
#include <atomic>
#include <functional>
#include <thread>

class TBackgroundSave : public QObject {
    Q_OBJECT
public:
    using SizeFunction = std::function<qint64()>;
    // Copies the first `count` bytes of the source to `to`.
    using ReadFunction = std::function<void(char* to, qint64 count)>;

    explicit TBackgroundSave(QObject* parent);
    // A save still running is cancelled; the target is left untouched.
    ~TBackgroundSave() override;

    bool Busy() const { return busy_; }
    // `size` and `read` are called on this object's thread only, from its
    // event loop, after Start has returned.
    void Start(const QString& path, SizeFunction size, ReadFunction read);

signals:
    // `error` is empty when the file holds the copy.
    void Finished(const QString& path, const QString& error);

private:
    // A thread that cannot be had ends the save with the system's reason.
    void Spawn(std::function<void()> job);
    void Prepare(qint64 capacity);
    void Prepared(const QString& error);
    void Write(qint64 count);
    void Finish(const QString& error);
    void Join();

    QString path_;
    SizeFunction size_;
    ReadFunction read_;
    QByteArray copy_;
    int rounds_ = 0;
    bool busy_ = false;
    std::atomic<bool> cancelled_ = false;
    std::thread worker_;
};
