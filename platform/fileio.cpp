#include "fileio.h"

#include "sysutils.h"

#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

EInOutError FileError(const char* action)
{
    return EInOutError(QStringLiteral("The file could not be %1: %2").arg(QString::fromLatin1(action),
                                                                           SysErrorMessage(errno)));
}

}  // namespace

TFileHandle TFileHandle::OpenRead(const QString& path)
{
    // Non-blocking so that a FIFO cannot hang the window on open.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
    if (fd < 0)
        return TFileHandle(-1);
    struct stat info {};
    if (::fstat(fd, &info) != 0 || !S_ISREG(info.st_mode) || ::flock(fd, LOCK_EX | LOCK_NB) != 0) {
        ::close(fd);
        return TFileHandle(-1);
    }
    return TFileHandle(fd);
}

TFileHandle::TFileHandle(TFileHandle&& other) noexcept : fd_(other.fd_)
{
    other.fd_ = -1;
}

TFileHandle::~TFileHandle()
{
    Close();
}

qint64 TFileHandle::SeekEnd()
{
    const off_t end = ::lseek(fd_, 0, SEEK_END);
    if (end < 0)
        throw FileError("positioned");
    return end;
}

void TFileHandle::Rewind()
{
    if (::lseek(fd_, 0, SEEK_SET) < 0)
        throw FileError("positioned");
}

qint64 TFileHandle::Read(char* buffer, qint64 count)
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd_, buffer + done, static_cast<size_t>(std::min<qint64>(count - done, 1 << 30)));
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0)
            throw FileError("read");
        if (got == 0)
            break;
        done += got;
    }
    return done;
}

void TFileHandle::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

QByteArray AllocBuffer(qint64 size)
{
    // More than the machine's memory could only be had by swapping it all,
    // if the system grants it at all.
    const qint64 physical = qint64(::sysconf(_SC_PHYS_PAGES)) * qint64(::sysconf(_SC_PAGESIZE));
    if (size > physical)
        throw EOutOfMemory(QStringLiteral("The file is larger than this computer's memory (%1 bytes); nothing was sent")
                               .arg(size));
    try {
        QByteArray buffer(static_cast<qsizetype>(size), Qt::Uninitialized);
        // A large buffer is a fresh mapping of its own: backing it with large
        // pages saves a page fault every 4 KiB while the file is read in.
        constexpr quintptr kLargePage = 2 << 20;
        if (size >= qint64(4 * kLargePage)) {
            const quintptr begin = (reinterpret_cast<quintptr>(buffer.data()) + kLargePage - 1) & ~(kLargePage - 1);
            const quintptr end = (reinterpret_cast<quintptr>(buffer.data()) + quintptr(size)) & ~(kLargePage - 1);
            ::madvise(reinterpret_cast<void*>(begin), end - begin, MADV_HUGEPAGE);
        }
        return buffer;
    } catch (const std::bad_alloc&) {
        throw EOutOfMemory(
            QStringLiteral("The file is too large to be held in memory (%1 bytes); nothing was sent").arg(size));
    }
}
