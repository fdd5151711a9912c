// Opening a file to send: for reading only, and only an ordinary file. A
// file is held open only for one send.
#pragma once

#include <QFile>
#include <QString>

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
    int Handle() const { return fd_; }
    // Why an invalid handle could not be opened, in the system's words.
    const QString& ErrorText() const { return error_; }
    void Close();

private:
    TFileHandle(int fd, QString error) : fd_(fd), error_(std::move(error)) {}
    int fd_;
    QString error_;
};
