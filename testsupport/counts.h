// Counts as the window's messages write them, grouped by thousands with
// commas ("1,464,320"), written and read back in a test.
#pragma once

#include <QLocale>
#include <QString>

// The pattern of one such count in a regular expression, to capture.
inline const QString kCountPattern = QStringLiteral("([0-9]{1,3}(?:,[0-9]{3})*)");

inline QString Grouped(qint64 count)
{
    return QLocale(QLocale::English).toString(count);
}

// -1 for text that is not a count written that way.
inline qint64 CountOf(const QString& grouped)
{
    bool ok = false;
    const qint64 count = QLocale(QLocale::English).toLongLong(grouped, &ok);
    return ok && Grouped(count) == grouped ? count : -1;
}
