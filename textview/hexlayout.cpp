/*
 * Derives the columns of a hex row from the text's size and fills rows accordingly. OffsetDigits
 * sets the width of the offset, HexColumn builds on it and CharColumn on that, so a row and the
 * columns looked up in it agree only when both use the same size.
 */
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
    QString line(RowWidth(size), Qt::Uninitialized);
    const QByteArray bytes = text.Mid(row * kBytesPerRow, kBytesPerRow);
    WriteRow(line.data(), size, row * kBytesPerRow, bytes.constData(), int(bytes.size()), from, to);
    return line;
}

}  // namespace

void WriteRow(QChar* line, qint64 size, qint64 offset, const char* bytes, int count, qint64 from, qint64 to)
{
    // Blanks go in first: bytes skipped below, and places past `count` in a short last row, keep
    // them.
    std::fill(line, line + RowWidth(size), QChar(u' '));
    const int digits = OffsetDigits(size);
    for (int d = 0; d < digits; ++d)
        line[digits - 1 - d] = QChar::fromLatin1(kDigits[(offset >> (4 * d)) & 0xF]);
    for (int i = 0; i < count; ++i) {
        if (offset + i < from || offset + i >= to)
            continue;
        const uchar byte = uchar(bytes[i]);
        line[HexColumn(size, i)] = QChar::fromLatin1(kDigits[byte >> 4]);
        line[HexColumn(size, i) + 1] = QChar::fromLatin1(kDigits[byte & 0xF]);
        line[CharColumn(size, i)] = Shown(byte);
    }
}

qint64 RowsLength(qint64 size, qint64 start, qint64 end)
{
    // Rounds the end up to whole rows: bytes [10, 40) touch rows 0 to 2, so with 8 offset digits
    // the length is 3 * (75 + 1) = 228.
    return end > start ? ((end + kBytesPerRow - 1) / kBytesPerRow - RowOf(start)) * (RowWidth(size) + 1) : 0;
}

void WritePairs(QChar* out, const char* bytes, qint64 count, bool first)
{
    for (qint64 i = 0; i < count; ++i) {
        if (!first || i > 0)
            *out++ = QChar(u' ');
        *out++ = QChar::fromLatin1(kDigits[uchar(bytes[i]) >> 4]);
        *out++ = QChar::fromLatin1(kDigits[uchar(bytes[i]) & 0xF]);
    }
}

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
    // The blank before a pair counts with that pair. With 8 digits, pair 0 fills columns 10 and
    // 11, and column 12 gives (12 - 10 + 1) / 3 = 1.
    return std::clamp((column - HexColumn(size, 0) + 1) / 3, 0, int(kBytesPerRow));
}

QString RowText(const TTextBuffer& text, qint64 row)
{
    return Row(text, row, 0, text.Size());
}

}  // namespace HexLayout
