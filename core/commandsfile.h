// A file of commands kept at hand: plain UTF-8 text, one command a line,
//     [Fn:] NAME = TEXT
// TEXT with the escapes of escapetext.h, the spaces around "=" left out
// (a space that matters is written \x20); F1: to F12: before NAME binds the
// command to that key. A line whose first character other than a space is
// "#" is a comment; blank lines are left out. A malformed line is reported
// with its number and left out; the rest still loads.
#pragma once

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct TCommand {
    QString name;
    // Exactly what goes on the wire, ESC apart.
    QByteArray bytes;
    // 1 to 12 for F1 to F12, 0 when no key is bound.
    int key = 0;
};

struct TCommandsFile {
    QList<TCommand> commands;
    // One for each line left out, naming its line number.
    QStringList errors;
};

TCommandsFile ParseCommandsFile(const QByteArray& content);
