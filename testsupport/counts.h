// Counts as the window's messages write them, grouped by thousands with
// commas ("1,464,320"), written and read back in a test.
#pragma once

#include <QLocale>
#include <QRegularExpression>
#include <QString>
#include <QStringList>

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

// The first count that `pattern` (holding kCountPattern) finds in `texts`;
// -1 when none does.
inline qint64 CountIn(const QStringList& texts, const QString& pattern)
{
    const QRegularExpression count(pattern);
    for (const QString& text : texts)
        if (const QRegularExpressionMatch match = count.match(text); match.hasMatch())
            return CountOf(match.captured(1));
    return -1;
}

// What a message says was not sent: "8,388,608 bytes were not sent".
inline const QString kNotSentCount = kCountPattern + QStringLiteral(" bytes? (?:were|was) not sent");
