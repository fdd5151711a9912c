// Where the sent texts are kept across runs: the user's state directory
// ($XDG_STATE_HOME, else ~/.local/state), testsocket/history, readable by
// the user alone and replaced whole, so that a crash mid-write leaves the
// old file. Windows open side by side share it: each adds its own texts to
// what the file holds at the time, under a lock, so that none is lost. Only
// an ordinary file of the user's own is read or replaced: a symbolic link
// there would have its target overwritten, a FIFO or device would hold or
// flood the reader. A user who turned keeping off is remembered by a marker
// file beside it, so that the choice holds at the next start.
#pragma once

#include <QString>
#include <QStringList>

class THistoryFile {
public:
    // The state directory as the environment names it now.
    THistoryFile();
    explicit THistoryFile(const QString& directory);

    QString Path() const;

    struct TTrouble {
        // Empty when all went well.
        QString error;
        // The path holds something that is not to be used (a link, a
        // folder, a device, another user's file, ...): nothing is to be
        // read from or written to it for the rest of the run.
        bool lasting = false;
    };
    // The entries, oldest first; a file that exists and cannot be read is
    // the trouble (absent is not). A damaged file is a passing trouble: it
    // is replaced by the next Append.
    QStringList Load(TTrouble* trouble) const;
    // The file is to hold, after what it holds now, `added`: the newest
    // TSendHistory::kMaxEntries in all.
    TTrouble Append(const QStringList& added) const;

    bool TurnedOff() const;
    // Turning off deletes the file; empty when that and the marker went
    // as asked, else why not.
    QString SetTurnedOff(bool off) const;

private:
    QString directory_;
};
