/*
 * Opens a path, checks what was opened and reads it into memory under a limit. Everything after
 * the open works on the descriptor, so the file that was checked is the file that is read, even if
 * the path is replaced meanwhile. Failures come back as text, and bytes are handed over only when
 * there is no error.
 */
#include "userfile.h"

#include "bytecount.h"
#include "syserror.h"

#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

int OpenUserFile(const QString& path, bool ownOnly, QString* error, bool* absent)
{
    const int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY | (ownOnly ? O_NOFOLLOW : 0);
    const int fd = ::open(QFile::encodeName(path).constData(), flags);
    if (fd < 0) {
        // errno is kept at once, since later calls may overwrite it.
        const int reason = errno;
        if (absent)
            *absent = reason == ENOENT;
        // O_NOFOLLOW says ELOOP for a link, which reads as a loop of links.
        *error = ownOnly && reason == ELOOP ? QStringLiteral("it is a symbolic link, which is not followed")
                                            : SysErrorMessage(reason);
        return -1;
    }
    struct stat info {};
    if (::fstat(fd, &info) != 0)
        *error = SysErrorMessage(errno);
    else if (S_ISDIR(info.st_mode))
        *error = QStringLiteral("it is a folder");
    else if (!S_ISREG(info.st_mode))
        *error = QStringLiteral("it is not an ordinary file (a pipe, a device or a socket)");
    else if (ownOnly && info.st_uid != ::geteuid())
        *error = QStringLiteral("it belongs to another user");
    else
        return fd;
    ::close(fd);
    // The caller owns the descriptor only on success; the refusals after the open close it first.
    return -1;
}

TUserFile ReadUserFile(const QString& path, const TUserFileRules& rules)
{
    TUserFile result;
    const int fd = OpenUserFile(path, rules.ownOnly, &result.error, &result.absent);
    if (fd < 0)
        return result;
    // One byte past the limit tells a file that is too large from one that
    // is just full, whatever its size said when it was opened.
    const qint64 wanted = rules.largest + 1;
    // The buffer starts at 64 KiB at most and doubles when full, so a small file under a large
    // limit costs little memory.
    result.bytes.resize(qsizetype(std::min<qint64>(wanted, 64 << 10)));
    qint64 have = 0;
    for (;;) {
        if (have == result.bytes.size()) {
            // Full at `wanted` means the one byte past the limit was read, which is reported below
            // as too large.
            if (have == wanted)
                break;
            result.bytes.resize(qsizetype(std::min<qint64>(wanted, have * 2)));
        }
        const ssize_t count = ::read(fd, result.bytes.data() + have, size_t(result.bytes.size() - have));
        // A signal interrupted the read before it got anything, so it is tried again.
        if (count < 0 && errno == EINTR)
            continue;
        if (count < 0) {
            result.error = SysErrorMessage(errno);
            break;
        }
        if (count == 0)
            break;
        have += count;
    }
    ::close(fd);
    result.bytes.resize(qsizetype(have));
    if (result.error.isEmpty() && have > rules.largest)
        result.error = QStringLiteral("it is larger than %1").arg(SizeText(rules.largest));
    // A part of a file is never returned along with an error.
    if (!result.error.isEmpty())
        result.bytes.clear();
    return result;
}

QString SizeText(qint64 bytes)
{
    // A unit is used only when it divides the size evenly: 1048576 gives "1 MiB", while 1536 goes
    // to ByteCount.
    if (bytes >= (1 << 20) && bytes % (1 << 20) == 0)
        return QStringLiteral("%1 MiB").arg(GroupedCount(bytes >> 20));
    if (bytes >= (1 << 10) && bytes % (1 << 10) == 0)
        return QStringLiteral("%1 KiB").arg(GroupedCount(bytes >> 10));
    return ByteCount(bytes);
}
