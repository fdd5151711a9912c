/*
 * Maps the wrapped text to cells, caret steps and reading offsets, and paints it a row at a time.
 * Rows come from the layout and lines from the buffer, so a caret step can pass a whole line break
 * while a screen reader still counts its bytes. Nothing is stored here besides the layout, and
 * every call reads the buffer as it is then.
 */
#include "textrows.h"

#include "glyphs.h"

#include <QPainter>
#include <QPalette>
#include <algorithm>

// With cells 8 wide, x = 11 gives 1 and x = 13 gives 2. A click in the left margin gives 0, but
// the result may lie past the row's end, so the caller has to limit it.
qint64 TTextRows::IndexAt(qint64, int x, int cellWidth) const
{
    // Between the two characters nearest the click, as text editors do.
    return std::max(0, (x + cellWidth / 2) / cellWidth);
}

qint64 TTextRows::StepBack(qint64 position) const
{
    if (position <= 0)
        return 0;
    const qint64 line = text_.LineOf(position);
    // From the start of a line the step goes before the whole break, CR and LF together: in
    // "ab\r\ncd" from 4 to 2. A position above 0 that starts a line has a line before it.
    if (position == text_.LineStart(line))
        return text_.LineEnd(line - 1);
    return position - 1;
}

qint64 TTextRows::StepOn(qint64 position) const
{
    const qint64 line = text_.LineOf(position);
    if (position >= text_.LineEnd(line))
        return text_.LineLimit(line);
    return position + 1;
}

void TTextRows::PaintRow(QPainter& painter, const TRowPainting& paint, qint64 row, int top) const
{
    const Span span = Row(row);
    const QByteArray bytes = text_.Mid(span.begin, span.end - span.begin);
    const int cell = paint.cellWidth;
    const qint64 from = std::max(paint.selectionStart, span.begin);
    const qint64 to = std::min(paint.selectionEnd, span.end);
    // A selection that goes on past the row takes a cell for its line break.
    QRect selected;
    if (from < to || (paint.selectionStart <= span.end && paint.selectionEnd > span.end))
        selected = QRect(paint.left + int(from - span.begin) * cell, top,
                         int(std::max<qint64>(to - from, 0) + (paint.selectionEnd > span.end ? 1 : 0)) * cell,
                         paint.lineHeight);
    if (!selected.isEmpty())
        painter.fillRect(selected, paint.colors.brush(QPalette::Highlight));
    // The row is drawn in the plain color first, then again in the highlighted one, clipped to the
    // selection, so a run of text that is only partly selected needs no splitting.
    for (const bool highlighted : {false, true}) {
        if (highlighted) {
            if (selected.isEmpty())
                break;
            painter.setClipRect(selected);
        }
        painter.setPen(paint.colors.color(highlighted ? QPalette::HighlightedText : QPalette::Text));
        qsizetype position = 0;
        while (position < bytes.size()) {
            const int x = paint.left + int(position) * cell;
            if (!PlainGlyph(uchar(bytes[position]))) {
                painter.drawText(QRect(x, top, cell, paint.lineHeight), Qt::AlignCenter,
                                 QString(Glyph(uchar(bytes[position]))));
                ++position;
                continue;
            }
            qsizetype end = position;
            while (end < bytes.size() && PlainGlyph(uchar(bytes[end])))
                ++end;
            painter.drawText(x, top + paint.ascent, QString::fromLatin1(bytes.constData() + position, end - position));
            position = end;
        }
        painter.setClipping(false);
    }
}

qint64 TTextRows::ReadRowStart(qint64 row) const
{
    return row < RowCount() ? Row(row).begin : text_.Size();
}

qint64 TTextRows::ReadRowOf(qint64 offset) const
{
    // The line break is read with the row before it, and the end of a full
    // row starts the next one.
    const qint64 row = RowOf(offset);
    return row + 1 < RowCount() && Row(row + 1).begin <= offset ? row + 1 : row;
}

QString TTextRows::ReadText(qint64 start, qint64 end) const
{
    return BytesToDisplay(text_.Mid(start, end - start));
}

bool TTextRows::ReadWordCharacter(qint64 offset) const
{
    return WordByte(text_.At(offset));
}

TViewRows::Span TTextRows::ReadParagraph(qint64 offset) const
{
    const qint64 line = text_.LineOf(offset);
    return {text_.LineStart(line), text_.LineLimit(line)};
}
