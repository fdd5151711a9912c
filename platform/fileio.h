// The file routines a send needs: open for reading only, read to the end,
// close. A file is held open only for one send.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>
#include <exception>
#include <functional>

class QObject;

class TFileHandle {
public:
    // Invalid when the path cannot be opened for reading or is not a
    // regular file; never raises. Another program's lock does not keep it
    // out: the file is only read.
    static TFileHandle OpenRead(const QString& path);
    TFileHandle(TFileHandle&& other) noexcept;
    TFileHandle& operator=(TFileHandle&&) = delete;
    ~TFileHandle();

    bool Valid() const { return fd_ >= 0; }
    // Why an invalid handle could not be opened, in the system's words.
    const QString& ErrorText() const { return error_; }
    // Reads from the start to the end, however long the file turns out to
    // be: the size the system gives is only a hint, and files in /proc and
    // /sys report none or a wrong one. Raises EInOutError or EOutOfMemory.
    QByteArray ReadAll();
    void Close();

private:
    TFileHandle(int fd, QString error) : fd_(fd), error_(std::move(error)) {}
    // Reads until `count` bytes or the end of the file; returns how many.
    qint64 Read(char* buffer, qint64 count);
    int fd_;
    QString error_;
};

// Reads `file` whole on a thread of its own, then calls `done` on the
// thread of `context` with the bytes or what went wrong. Nothing is called
// once `context` is gone.
void ReadFileAsync(TFileHandle file, QObject* context,
                   std::function<void(const QByteArray& bytes, std::exception_ptr error)> done);

// A buffer of `size` bytes; EOutOfMemory when it cannot be had.
QByteArray AllocBuffer(qint64 size);
