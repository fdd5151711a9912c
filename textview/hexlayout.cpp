#include "hexlayout.h"

#include "textbuffer.h"

#include <algorithm>

namespace HexLayout {

namespace {

constexpr char kDigits[] = "0123456789ABCDEF";

QChar Shown(uchar byte)
{
    return (byte >= 0x20 && byte < 0x7F) || byte >= 0xA0 ? QChar(byte) : QChar(u'.');
}

QString Row(const TTextBuffer& text, qint64 row, qint64 from, qint64 to)
{
    const qint64 size = text.Size();
    QString line(RowWidth(size), QChar(u' '));
    const int digits = OffsetDigits(size);
    const qint64 offset = row * kBytesPerRow;
    for (int d = 0; d < digits; ++d)
        line[digits - 1 - d] = QChar::fromLatin1(kDigits[(offset >> (4 * d)) & 0xF]);
    const QByteArray bytes = text.Mid(offset, kBytesPerRow);
    for (int i = 0; i < bytes.size(); ++i) {
        if (offset + i < from || offset + i >= to)
            continue;
        const uchar byte = uchar(bytes[i]);
        line[HexColumn(size, i)] = QChar::fromLatin1(kDigits[byte >> 4]);
        line[HexColumn(size, i) + 1] = QChar::fromLatin1(kDigits[byte & 0xF]);
        line[CharColumn(size, i)] = Shown(byte);
    }
    return line;
}

}  // namespace

int OffsetDigits(qint64 size)
{
    return size > 0xFFFFFFFFLL ? 12 : 8;
}

int RowWidth(qint64 size)
{
    return CharColumn(size, int(kBytesPerRow));
}

int HexColumn(qint64 size, int index)
{
    return OffsetDigits(size) + 2 + 3 * index;
}

int CharColumn(qint64 size, int index)
{
    return HexColumn(size, int(kBytesPerRow)) + 1 + index;
}

int IndexAtColumn(qint64 size, int column)
{
    if (column >= CharColumn(size, 0) - 1)
        return std::clamp(column - CharColumn(size, 0), 0, int(kBytesPerRow));
    return std::clamp((column - HexColumn(size, 0) + 1) / 3, 0, int(kBytesPerRow));
}

QString RowText(const TTextBuffer& text, qint64 row)
{
    return Row(text, row, 0, text.Size());
}

QString Rows(const TTextBuffer& text, qint64 start, qint64 end)
{
    QString rows;
    for (qint64 row = RowOf(start); row * kBytesPerRow < end; ++row) {
        rows += Row(text, row, start, end);
        rows += QLatin1Char('\n');
    }
    return rows;
}

QString HexPairs(const QByteArray& bytes)
{
    QString pairs;
    pairs.reserve(bytes.size() * 3);
    for (const char byte : bytes) {
        if (!pairs.isEmpty())
            pairs += QLatin1Char(' ');
        pairs += QLatin1Char(kDigits[uchar(byte) >> 4]);
        pairs += QLatin1Char(kDigits[uchar(byte) & 0xF]);
    }
    return pairs;
}

}  // namespace HexLayout
