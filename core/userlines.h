// The files of lines the user writes for the program (the named commands,
// the reply rules) are read alike: a line feed or CR LF ends a line, a line
// is UTF-8 text, blank lines and lines whose first character is '#' are
// skipped, and a line at fault is told by its number while the rest is
// read on.
#pragma once

#include <QByteArray>
#include <QString>
#include <QStringList>
#include <functional>

// Tells why the line at hand is refused, as "Line N: why".
using TRefuseLine = std::function<void(const QString& why)>;

// Hands `take` each line of `content` that holds something, in order,
// numbered from 1; what it refuses, and a line that is not UTF-8, goes
// into `errors`.
void ReadUserLines(const QByteArray& content, QStringList& errors,
                   const std::function<void(int number, const QString& line, const TRefuseLine& refuse)>& take);
