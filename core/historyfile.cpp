#include "historyfile.h"

#include "sendhistory.h"
#include "syserror.h"
#include "userfile.h"

#include <QDir>
#include <QFile>
#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

// Enough for a full history of long texts; anything larger is not ours.
constexpr qint64 kLargestFile = 256 << 20;

QString StateDirectory()
{
    // A relative or empty value is to be ignored, as the base directory
    // rules say.
    const QString state = qEnvironmentVariable("XDG_STATE_HOME");
    if (!state.isEmpty() && QDir::isAbsolutePath(state))
        return state + QStringLiteral("/testsocket");
    return QDir::homePath() + QStringLiteral("/.local/state/testsocket");
}

// Held while a window reads the file and puts its successor in place; the
// file itself is replaced at each write, so it cannot carry the lock.
class TLock {
public:
    TLock(const QString& path, QString* error)
    {
        fd_ = ::open(QFile::encodeName(path).constData(), O_RDWR | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
        struct stat info {};
        if (fd_ < 0)
            *error = QStringLiteral("its lock %1 cannot be opened: %2").arg(path, SysErrorMessage(errno));
        else if (::fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode) || info.st_uid != ::geteuid())
            *error = QStringLiteral("its lock %1 is not an ordinary file of the user's own").arg(path);
        else {
            while (::flock(fd_, LOCK_EX) != 0)
                if (errno != EINTR) {
                    *error = QStringLiteral("its lock %1 cannot be taken: %2").arg(path, SysErrorMessage(errno));
                    break;
                }
        }
    }
    ~TLock()
    {
        if (fd_ >= 0)
            ::close(fd_);
    }
    TLock(const TLock&) = delete;
    TLock& operator=(const TLock&) = delete;

private:
    int fd_ = -1;
};

bool WriteAll(int fd, const QByteArray& bytes)
{
    for (qsizetype done = 0; done < bytes.size();) {
        const ssize_t count = ::write(fd, bytes.constData() + done, size_t(bytes.size() - done));
        if (count < 0 && errno == EINTR)
            continue;
        if (count <= 0)
            return false;
        done += count;
    }
    return true;
}

// Beside the file, so that the rename that puts it in place stays on one
// file system; created readable by the user alone before any byte is in it.
QString Replace(const QString& path, const QByteArray& text)
{
    QByteArray name = QFile::encodeName(path) + ".XXXXXX";
    const int fd = ::mkostemp(name.data(), O_CLOEXEC);
    if (fd < 0)
        return SysErrorMessage(errno);
    const bool written = WriteAll(fd, text) && ::fsync(fd) == 0;
    const int reason = errno;
    ::close(fd);
    // rename replaces whatever is at the path itself, a link included,
    // never what a link points to.
    if (written && ::rename(name.constData(), QFile::encodeName(path).constData()) == 0)
        return {};
    const int failure = written ? errno : reason;
    ::unlink(name.constData());
    return SysErrorMessage(failure);
}

}  // namespace

THistoryFile::THistoryFile() : directory_(StateDirectory()) {}

THistoryFile::THistoryFile(const QString& directory) : directory_(directory) {}

QString THistoryFile::Path() const
{
    return directory_ + QStringLiteral("/history");
}

QStringList THistoryFile::Load(TTrouble* trouble) const
{
    const TUserFile file = ReadUserFile(Path(), {kLargestFile, true});
    if (file.absent)
        return {};
    if (!file.error.isEmpty()) {
        *trouble = {file.error, true};
        return {};
    }
    const std::optional<QStringList> entries = ParseHistoryFile(file.bytes);
    if (!entries) {
        *trouble = {QStringLiteral("it is damaged or not a history of sent texts"), false};
        return {};
    }
    return *entries;
}

THistoryFile::TTrouble THistoryFile::Append(const QStringList& added) const
{
    if (!QDir().mkpath(directory_))
        return {QStringLiteral("the folder %1 cannot be made").arg(directory_), true};
    QFile::setPermissions(directory_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QString error;
    const TLock lock(directory_ + QStringLiteral("/history.lock"), &error);
    if (!error.isEmpty())
        return {error, true};
    TTrouble trouble;
    TSendHistory history;
    history.SetEntries(Load(&trouble));
    // A damaged file gives way to the texts added, as the user was told.
    if (trouble.lasting)
        return trouble;
    for (const QString& text : added)
        history.Add(text);
    return {Replace(Path(), HistoryFileText(history.Entries())), false};
}

bool THistoryFile::TurnedOff() const
{
    return QFile::exists(directory_ + QStringLiteral("/history-off"));
}

QString THistoryFile::SetTurnedOff(bool off) const
{
    const QString markerPath = directory_ + QStringLiteral("/history-off");
    QFile marker(markerPath);
    if (!off)
        return marker.exists() && !marker.remove() ? marker.errorString() : QString();
    // Whatever stands at the path goes; a link goes itself, not what it
    // points to.
    if (::unlink(QFile::encodeName(Path()).constData()) != 0 && errno != ENOENT)
        return SysErrorMessage(errno);
    if (!QDir().mkpath(directory_))
        return QStringLiteral("the folder %1 cannot be made").arg(directory_);
    // Made, never opened through a link nor emptied: the marker is there
    // by its name alone.
    const int fd = ::open(QFile::encodeName(markerPath).constData(),
                          O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC, 0600);
    if (fd < 0 && errno != EEXIST && errno != ELOOP)
        return SysErrorMessage(errno);
    if (fd >= 0)
        ::close(fd);
    return {};
}
