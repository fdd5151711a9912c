#include "fileio.h"

#include "sysutils.h"

#include <QCoreApplication>
#include <QPointer>
#include <cerrno>
#include <fcntl.h>
#include <new>
#include <sys/file.h>
#include <sys/mman.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace {

EInOutError FileError(const char* action)
{
    return EInOutError(QStringLiteral("The file could not be %1: %2").arg(QString::fromLatin1(action),
                                                                           SysErrorMessage(errno)));
}

qint64 PhysicalMemory()
{
    return qint64(::sysconf(_SC_PHYS_PAGES)) * qint64(::sysconf(_SC_PAGESIZE));
}

}  // namespace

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

qint64 TFileHandle::Read(char* buffer, qint64 count)
{
    qint64 done = 0;
    while (done < count) {
        const ssize_t got = ::read(fd_, buffer + done, size_t(std::min<qint64>(count - done, 1 << 30)));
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

QByteArray TFileHandle::ReadAll()
{
    struct stat info {};
    if (::fstat(fd_, &info) != 0)
        throw FileError("read");
    QByteArray buffer = AllocBuffer(info.st_size);
    const qint64 done = Read(buffer.data(), buffer.size());
    if (done < buffer.size()) {
        buffer.truncate(done);
        return buffer;
    }
    // The size given can be short (files in /proc give 0): read on to the end.
    char chunk[1 << 16];
    while (const qint64 got = Read(chunk, sizeof chunk)) {
        if (buffer.size() + got > PhysicalMemory())
            throw EOutOfMemory(QStringLiteral("The file is larger than this computer's memory; nothing was sent"));
        try {
            buffer.append(chunk, got);
        } catch (const std::bad_alloc&) {
            throw EOutOfMemory(QStringLiteral("The file is too large to be held in memory; nothing was sent"));
        }
    }
    return buffer;
}

void TFileHandle::Close()
{
    if (fd_ >= 0)
        ::close(fd_);
    fd_ = -1;
}

void ReadFileAsync(TFileHandle file, QObject* context,
                   std::function<void(const QByteArray& bytes, std::exception_ptr error)> done)
{
    QPointer<QObject> target(context);
    std::thread([file = std::move(file), target, done = std::move(done)]() mutable {
        QByteArray bytes;
        std::exception_ptr error;
        try {
            bytes = file.ReadAll();
        } catch (...) {
            error = std::current_exception();
        }
        file.Close();
        // The window may be gone by now; then the bytes are dropped with it.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [target, bytes = std::move(bytes), error, done = std::move(done)] {
                if (target)
                    done(bytes, error);
            },
            Qt::QueuedConnection);
    }).detach();
}

QByteArray AllocBuffer(qint64 size)
{
    // More than the machine's memory could only be had by swapping it all,
    // if the system grants it at all.
    const qint64 physical = PhysicalMemory();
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
