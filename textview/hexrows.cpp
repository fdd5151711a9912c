/*
 * Lays the text out as rows of 16 bytes by arithmetic alone, keeping nothing but a reference to
 * the text, which must outlive it. Two kinds of position are in play: byte positions, used for the
 * caret, clicks and painting, and offsets into the text a screen reader reads, used by the Read
 * methods. Those lines all have the same length, so dividing by ReadRowLength leads from one to
 * the other.
 */
#include "hexrows.h"

#include "hexlayout.h"

#include <QPainter>
#include <QPalette>
#include <QRegion>
#include <algorithm>

const TModeSwitch* THexRows::Switch() const
{
    static const TModeSwitch hex{QT_TRANSLATE_NOOP("TTextView", "&Hex view"), QKeySequence(Qt::CTRL | Qt::Key_H),
                                 QT_TRANSLATE_NOOP("TTextView", "hex view on"),
                                 QT_TRANSLATE_NOOP("TTextView", "hex view off")};
    return &hex;
}

qint64 THexRows::RowCount() const
{
    return HexLayout::RowCount(text_.Size());
}

TViewRows::Span THexRows::Row(qint64 row) const
{
    // Both ends are held to the size. With 32 bytes there are three rows, and row 2 is the empty
    // span 32 to 32, where the caret can stand after the last byte.
    const qint64 begin = std::min(row * HexLayout::kBytesPerRow, text_.Size());
    return {begin, std::min(begin + HexLayout::kBytesPerRow, text_.Size())};
}

qint64 THexRows::RowOf(qint64 position) const
{
    return HexLayout::RowOf(position);
}

int THexRows::CellOf(qint64, int index) const
{
    return HexLayout::HexColumn(text_.Size(), index);
}

qint64 THexRows::IndexAt(qint64, int x, int cellWidth) const
{
    // The byte under the click, in either part of the row.
    return HexLayout::IndexAtColumn(text_.Size(), std::max(0, x / cellWidth));
}

qint64 THexRows::StepBack(qint64 position) const
{
    return std::max<qint64>(position - 1, 0);
}

qint64 THexRows::StepOn(qint64 position) const
{
    return std::min(position + 1, text_.Size());
}

void THexRows::PaintRow(QPainter& painter, const TRowPainting& paint, qint64 row, int top) const
{
    const qint64 size = text_.Size();
    const Span span = Row(row);
    // The selection becomes byte indexes within the row. For 20 to 40, row 1 (bytes 16 to 32) gets
    // 4 to 16; a row outside the selection ends with from not below to and gets no highlight.
    const qint64 from = std::max(paint.selectionStart, span.begin) - span.begin;
    const qint64 to = std::min(paint.selectionEnd, span.end) - span.begin;
    const int cell = paint.cellWidth;
    // The selected bytes are highlighted in both parts of the row.
    QRegion selected;
    if (from < to) {
        const int hexFrom = HexLayout::HexColumn(size, int(from));
        // The column of index `to` is where the next pair would start; one less leaves the gap
        // before it unhighlighted.
        const int hexTo = HexLayout::HexColumn(size, int(to)) - 1;
        const int charFrom = HexLayout::CharColumn(size, int(from));
        selected += QRect(paint.left + hexFrom * cell, top, (hexTo - hexFrom) * cell, paint.lineHeight);
        selected += QRect(paint.left + charFrom * cell, top, int(to - from) * cell, paint.lineHeight);
        for (const QRect& rect : selected)
            painter.fillRect(rect, paint.colors.brush(QPalette::Highlight));
    }
    const QString line = HexLayout::RowText(text_, row);
    painter.setPen(paint.colors.color(QPalette::Text));
    painter.drawText(paint.left, top + paint.ascent, line);
    if (!selected.isEmpty()) {
        // The line is drawn again over itself, clipped to the highlight, so only the selected
        // characters change colour. Clipping must be off again afterwards, or it would cut
        // whatever is painted next.
        painter.setClipRegion(selected);
        painter.setPen(paint.colors.color(QPalette::HighlightedText));
        painter.drawText(paint.left, top + paint.ascent, line);
        painter.setClipping(false);
    }
}

// Depends on the size, since the offset column widens for large texts; offsets worked out before
// such a change no longer fit.
qint64 THexRows::ReadRowLength() const
{
    return HexLayout::HexColumn(text_.Size(), int(HexLayout::kBytesPerRow));
}

QString THexRows::ReadText(qint64 start, qint64 end) const
{
    const qint64 length = ReadRowLength();
    QString rows;
    const qint64 first = start / length;
    for (qint64 row = first; row * length < end; ++row)
        rows += HexLayout::RowText(text_, row).left(length - 1) + QLatin1Char('\n');
    return rows.mid(qsizetype(start - first * length), qsizetype(end - start));
}

qint64 THexRows::ReadPosition(qint64 offset) const
{
    const qint64 row = offset / ReadRowLength();
    const int column = int(offset % ReadRowLength());
    // The last row may be short: with 35 bytes, index 10 of row 2 would be 42 and is held to 35.
    return std::min(row * HexLayout::kBytesPerRow + HexLayout::IndexAtColumn(text_.Size(), column), text_.Size());
}

bool THexRows::ReadWordCharacter(qint64 offset) const
{
    const int column = int(offset % ReadRowLength());
    // The last column is the line break, which belongs to no word. Elsewhere whatever is not a
    // space counts, so the offset and each hex pair read as words.
    return column < ReadRowLength() - 1 &&
           HexLayout::RowText(text_, offset / ReadRowLength())[column] != QLatin1Char(' ');
}

TViewRows::Span THexRows::ReadChange(qint64 from, qint64 to) const
{
    Q_UNUSED(to);
    return {ReadRowStart(RowOf(from)), ReadRowStart(RowCount())};
}
