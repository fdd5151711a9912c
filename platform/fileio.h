// The file routines a send needs: open for reading only, learn the length,
// rewind, read, close. A file is held open only for one send.
#pragma once

#include <QByteArray>
#include <QFile>
#include <QString>

class TFileHandle {
public:
    // Invalid when the path cannot be opened for reading, is not a regular
    // file, or another program holds a lock on it; never raises.
    static TFileHandle OpenRead(const QString& path);
    TFileHandle(TFileHandle&& other) noexcept;
    TFileHandle& operator=(TFileHandle&&) = delete;
    ~TFileHandle();

    bool Valid() const { return fd_ >= 0; }
    // Moving to the end gives the length; raises EInOutError on failure.
    qint64 SeekEnd();
    void Rewind();
    // Reads until `count` bytes or the end of the file; returns how many.
    qint64 Read(char* buffer, qint64 count);
    void Close();

private:
    explicit TFileHandle(int fd) : fd_(fd) {}
    int fd_;
};

// A buffer of `size` bytes; EOutOfMemory when it cannot be had.
QByteArray AllocBuffer(qint64 size);
