// What may stand where a program expects a file of the user's: a FIFO no one
// writes to, a device that never ends, a folder, links to those or to a file
// of someone else's, a file another user owns.
#pragma once

#include <QByteArray>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QString>
#include <QtGlobal>
#include <chrono>
#include <condition_variable>
#include <fcntl.h>
#include <mutex>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

// A FIFO that no one writes to. A reader that opens it and waits (the fault
// to be shown) is let go after `releaseAfterMs` with an empty read, again
// and again, so that its test fails instead of hanging the run.
class TStuckFifo {
public:
    explicit TStuckFifo(const QString& path, int releaseAfterMs = 20000) : path_(QFile::encodeName(path))
    {
        QDir().mkpath(QFileInfo(path).path());
        if (::mkfifo(path_.constData(), 0600) != 0)
            qFatal("cannot make a FIFO");
        releaser_ = std::thread([this, releaseAfterMs] {
            std::unique_lock lock(mutex_);
            if (stop_.wait_for(lock, std::chrono::milliseconds(releaseAfterMs), [this] { return ending_; }))
                return;
            while (!stop_.wait_for(lock, std::chrono::milliseconds(50), [this] { return ending_; })) {
                // Succeeds only while a reader waits in open; closing at
                // once gives that reader the end of the file.
                const int fd = ::open(path_.constData(), O_WRONLY | O_NONBLOCK | O_CLOEXEC);
                if (fd >= 0)
                    ::close(fd);
            }
        });
    }
    ~TStuckFifo()
    {
        {
            const std::lock_guard lock(mutex_);
            ending_ = true;
        }
        stop_.notify_one();
        releaser_.join();
    }
    QString Path() const { return QFile::decodeName(path_); }
    TStuckFifo(const TStuckFifo&) = delete;
    TStuckFifo& operator=(const TStuckFifo&) = delete;

private:
    QByteArray path_;
    std::mutex mutex_;
    std::condition_variable stop_;
    bool ending_ = false;
    std::thread releaser_;
};

// The kind named `kind` at `path`: "link to /dev/zero", "folder", "link to
// a file" or "dangling link" (to `victim`, which the dangling one lacks), or
// "another user's file" holding `content`. Empty when made, else why not
// (another user's file needs root).
inline QString MakeNotAFile(const QString& kind, const QString& path, const QString& victim,
                            const QByteArray& content = {})
{
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray to = QFile::encodeName(path);
    if (kind == "link to /dev/zero")
        return ::symlink("/dev/zero", to.constData()) == 0 ? QString() : QStringLiteral("symlink");
    if (kind == "folder")
        return QDir().mkpath(path) ? QString() : QStringLiteral("mkdir");
    if (kind == "link to a file" || kind == "dangling link")
        return ::symlink(QFile::encodeName(victim).constData(), to.constData()) == 0 ? QString()
                                                                                     : QStringLiteral("symlink");
    if (kind == "another user's file") {
        QFile file(path);
        if (!file.open(QIODevice::WriteOnly) || file.write(content) != content.size())
            return QStringLiteral("write");
        file.close();
        return ::chown(to.constData(), 65534, 65534) == 0 ? QString() : QStringLiteral("chown needs root");
    }
    return QStringLiteral("unknown kind");
}
