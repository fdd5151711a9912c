#include "fileio.h"

#include "sysutils.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

TFileHandle TFileHandle::OpenRead(const QString& path)
{
    // Non-blocking so that a FIFO cannot hang the window on open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return TFileHandle(-1, SysErrorMessage(errno));
    struct stat info {};
    QString error;
    if (::fstat(fd, &info) != 0)
        error = SysErrorMessage(errno);
    else if (S_ISDIR(info.st_mode))
        error = SysErrorMessage(EISDIR);
    else if (!S_ISREG(info.st_mode))
        error = QStringLiteral("Not an ordinary file (a pipe, a device or a socket); only files are sent");
    if (!error.isEmpty()) {
        ::close(fd);
        return TFileHandle(-1, error);
    }
    // A shared lock tells a cooperating writer that the file is being read;
    // a lock someone else holds does not stop a read, so its refusal is
    // no reason to refuse the file.
    ::flock(fd, LOCK_SH | LOCK_NB);
    return TFileHandle(fd, {});
}

TFileHandle::TFileHandle(TFileHandle&& other) noexcept : fd_(other.fd_), error_(std::move(other.error_))
{
    other.fd_ = -1;
}

TFileHandle::~TFileHandle()
{
    Close();
}

void TFileHandle::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}
