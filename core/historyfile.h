// Where the sent texts are kept across runs: the user's state directory
// ($XDG_STATE_HOME, else ~/.local/state), testsocket/history, readable by
// the user alone and replaced whole, so that a crash mid-write leaves the
// old file. A user who turned keeping off is remembered by a marker file
// beside it, so that the choice holds at the next start.
#pragma once

#include <QString>
#include <QStringList>

class THistoryFile {
public:
    // The state directory as the environment names it now.
    THistoryFile();
    explicit THistoryFile(const QString& directory);

    QString Path() const;
    // The entries, oldest first; `error` says why none could be read from
    // a file that exists (absent is not an error).
    QStringList Load(QString* error) const;
    // Empty when the file holds `entries`, else why not.
    QString Save(const QStringList& entries) const;

    bool TurnedOff() const;
    // Turning off deletes the file; empty when that and the marker went
    // as asked, else why not.
    QString SetTurnedOff(bool off) const;

private:
    QString directory_;
};
