/*
 * Keeps the sent texts and the choice not to keep them as two files in one directory. Load and
 * Save move the bytes, while ParseHistoryFile and HistoryFileText own the format. The object
 * stores only the directory path, so each call looks at the disk afresh. Load and Save do not
 * consult TurnedOff; whoever calls them has to ask it first.
 */
#include "historyfile.h"

#include "sendhistory.h"

#include <QDir>
#include <QFile>
#include <QSaveFile>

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

}  // namespace

THistoryFile::THistoryFile() : directory_(StateDirectory()) {}

THistoryFile::THistoryFile(const QString& directory) : directory_(directory) {}

QString THistoryFile::Path() const
{
    return directory_ + QStringLiteral("/history");
}

// `error` is written only on failure and must not be null then; whether it was set tells an
// unreadable file from an empty history.
QStringList THistoryFile::Load(QString* error) const
{
    QFile file(Path());
    if (!file.exists())
        return {};
    if (!file.open(QIODevice::ReadOnly)) {
        *error = file.errorString();
        return {};
    }
    // Checked before readAll, so that a huge file is not drawn into memory.
    if (file.size() > kLargestFile) {
        *error = QStringLiteral("the file is larger than %1 MiB").arg(kLargestFile >> 20);
        return {};
    }
    const QByteArray text = file.readAll();
    // readAll returns whatever it got, so only error() tells a broken read from a full one.
    if (file.error() != QFileDevice::NoError) {
        *error = file.errorString();
        return {};
    }
    const std::optional<QStringList> entries = ParseHistoryFile(text);
    if (!entries) {
        *error = QStringLiteral("it is damaged or not a history of sent texts");
        return {};
    }
    return *entries;
}

QString THistoryFile::Save(const QStringList& entries) const
{
    if (!QDir().mkpath(directory_))
        return QStringLiteral("the folder %1 cannot be made").arg(directory_);
    QFile::setPermissions(directory_, QFile::ReadOwner | QFile::WriteOwner | QFile::ExeOwner);
    QSaveFile file(Path());
    if (!file.open(QIODevice::WriteOnly))
        return file.errorString();
    // Before any byte is written, so that the texts are never readable by
    // others, not even for a moment.
    file.setPermissions(QFile::ReadOwner | QFile::WriteOwner);
    const QByteArray text = HistoryFileText(entries);
    // Leaving without a commit makes QSaveFile discard its temporary file, so the earlier history
    // survives a failed write.
    if (file.write(text) != text.size() || !file.commit())
        return file.errorString();
    return {};
}

bool THistoryFile::TurnedOff() const
{
    return QFile::exists(directory_ + QStringLiteral("/history-off"));
}

QString THistoryFile::SetTurnedOff(bool off) const
{
    QFile marker(directory_ + QStringLiteral("/history-off"));
    if (!off)
        return marker.exists() && !marker.remove() ? marker.errorString() : QString();
    // The history goes first: if it cannot be deleted, no marker is made that would say the texts
    // are gone.
    QFile history(Path());
    if (history.exists() && !history.remove())
        return history.errorString();
    if (!QDir().mkpath(directory_))
        return QStringLiteral("the folder %1 cannot be made").arg(directory_);
    if (!marker.open(QIODevice::WriteOnly))
        return marker.errorString();
    return {};
}
