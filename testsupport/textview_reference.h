// A plain reference for the view's structures: the text as one QByteArray,
// its lines and rows worked out the slow, obvious way.
#pragma once

#include <QByteArray>
#include <QRandomGenerator>
#include <vector>

inline QByteArray RandomBytes(QRandomGenerator& random, qint64 size, const QByteArray& alphabet)
{
    QByteArray bytes(qsizetype(size), Qt::Uninitialized);
    for (char& byte : bytes)
        byte = alphabet[random.bounded(int(alphabet.size()))];
    return bytes;
}

inline std::vector<qint64> Breaks(const QByteArray& text)
{
    std::vector<qint64> breaks;
    for (qsizetype i = text.indexOf('\n'); i >= 0; i = text.indexOf('\n', i + 1))
        breaks.push_back(i);
    return breaks;
}

struct ReferenceRow {
    qint64 begin;
    qint64 end;
};

// Each line wraps at `columns`; a line's visible part ends before its LF
// and before a CR right in front of that LF.
inline std::vector<ReferenceRow> Rows(const QByteArray& text, qint64 columns)
{
    std::vector<ReferenceRow> rows;
    qint64 start = 0;
    for (;;) {
        const qint64 lf = text.indexOf('\n', start);
        qint64 end = lf < 0 ? text.size() : lf;
        if (lf > start && text[lf - 1] == '\r')
            --end;
        qint64 at = start;
        do {
            rows.push_back({at, std::min(at + columns, end)});
            at += columns;
        } while (at < end);
        if (lf < 0)
            return rows;
        start = lf + 1;
    }
}
