// Every file the user names is read through here: opened without waiting,
// since a FIFO with no writer would hold the thread for good; taken only
// when it is an ordinary file, since a device such as /dev/zero never ends;
// and read no further than a limit that a file growing meanwhile cannot
// pass either.
#pragma once

#include <QByteArray>
#include <QString>

struct TUserFile {
    QByteArray bytes;
    // Empty when `bytes` is the whole file; else why not, to follow "the
    // file X cannot be read: ".
    QString error;
    // Nothing is there: no error to those who take absence as emptiness.
    bool absent = false;
};

struct TUserFileRules {
    qint64 largest = 0;
    // A file of the program's own: a symbolic link in its place, or a file
    // another user owns, is refused rather than followed or trusted.
    bool ownOnly = false;
};

TUserFile ReadUserFile(const QString& path, const TUserFileRules& rules);

// Opens `path` for reading without waiting and only as an ordinary file
// (`ownOnly` as above); -1 with `error` set otherwise.
int OpenUserFile(const QString& path, bool ownOnly, QString* error, bool* absent = nullptr);

// How a size limit reads in a message: "1 MiB", "256 KiB".
QString SizeText(qint64 bytes);
