/*
 * Turns the bytes of a text buffer into terminal rows for painting, for placing the caret and for
 * screen readers. These go through Screen(), which first feeds the screen the bytes that have
 * arrived since the last call, so even const calls can change it. The screen and its attribute
 * table are replaced as a pair, and the count of rewrites tells whether they still match the
 * bytes. A change of width on a large screen goes to a worker, and its result later replaces the
 * old screen. Byte positions, cells and UTF-16 units are three separate measures of a row;
 * Columns() links the first two.
 */
#include "termrows.h"

#include <QPainter>
#include <QPalette>
#include <algorithm>

namespace {

// The colours of xterm's defaults, which device consoles are written for.
QColor Indexed(int n)
{
    // These carry no alpha: QColor built from a QRgb ignores it and is opaque.
    static const QRgb base[16] = {0x000000, 0xcd0000, 0x00cd00, 0xcdcd00, 0x0000ee, 0xcd00cd, 0x00cdcd, 0xe5e5e5,
                                  0x7f7f7f, 0xff0000, 0x00ff00, 0xffff00, 0x5c5cff, 0xff00ff, 0x00ffff, 0xffffff};
    if (n < 16)
        return QColor(base[n]);
    if (n < 232) {
        static const int level[6] = {0, 95, 135, 175, 215, 255};
        // A cube of 6 by 6 by 6 colours: 196 becomes 180, which splits into 5, 0 and 0, so pure
        // red (255, 0, 0).
        n -= 16;
        return QColor(level[n / 36], level[n / 6 % 6], level[n % 6]);
    }
    // 24 grays in steps of 10, from 8 for 232 to 238 for 255.
    const int gray = 8 + 10 * (n - 232);
    return QColor(gray, gray, gray);
}

// A colour of 0 carries neither flag and means the default, so black sent as RGB still differs
// from no colour at all.
QColor Colour(quint32 colour, const QColor& otherwise)
{
    if (colour & TTermAttr::kRgb)
        return QColor(QRgb(colour & 0xFFFFFF));
    if (colour & TTermAttr::kIndexed)
        return Indexed(int(colour & 0xFF));
    return otherwise;
}

}  // namespace

const TModeSwitch* TTermRows::Switch() const
{
    static const TModeSwitch terminal{QT_TRANSLATE_NOOP("TTextView", "&Terminal view"),
                                      QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_T),
                                      QT_TRANSLATE_NOOP("TTextView", "terminal view on"),
                                      QT_TRANSLATE_NOOP("TTextView", "terminal view off")};
    return &terminal;
}

void TTermRows::SetColumns(int columns)
{
    columns = std::max(1, columns);
    if (columns == columns_)
        return;
    columns_ = columns;
    // With no screen, few bytes drawn or bytes since rewritten, the old screen is not worth
    // showing meanwhile: it is dropped, and the next Screen() draws at the new width.
    if (!screen_ || screen_->Fed() <= TScreenRelayout::kLeftOver || rewrites_ != text_.Rewrites()) {
        relayout_.reset();
        screen_.reset();
        return;
    }
    // Drawn on a worker; the screen of the old width shows meanwhile.
    Relayout().Start(columns_, rows_);
}

TScreenRelayout& TTermRows::Relayout()
{
    if (!relayout_)
        relayout_ = std::make_unique<TScreenRelayout>(text_, [this](TScreenRelayout::Drawn drawn) {
            if (!drawn.screen) {
                // Nothing was drawn: the bytes stay as they are, shown as before.
                if (refused_)
                    refused_(drawn.took);
                return;
            }
            // Cells hold indexes into the table they were drawn with, so table and screen change
            // hands together, and the rewrite count marks them as current.
            Relaid([this, &drawn] {
                attrs_ = std::move(drawn.attrs);
                screen_ = std::move(drawn.screen);
                rewrites_ = text_.Rewrites();
            });
        });
    return *relayout_;
}

bool TTermRows::Ready() const
{
    // A current screen is ready even when more bytes have come, since Screen() feeds it the rest;
    // a small text is ready undrawn, as Screen() draws it on the spot.
    return (screen_ && rewrites_ == text_.Rewrites()) || text_.Size() <= TScreenRelayout::kLeftOver;
}

void TTermRows::Prepare(qint64 room, TRefused refused)
{
    // Every line takes a row at least: fewer bytes than that left, and the
    // screen is not begun.
    const qint64 least = TTermScreen::LeastMemoryFor(text_.LineCount());
    if (least > room)
        return refused(least);
    // Kept for the callback in Relayout(), which calls it if the worker comes back without a
    // screen.
    refused_ = std::move(refused);
    Relayout().Start(columns_, rows_, room);
}

void TTermRows::Release()
{
    relayout_.reset();
    // The screen refers to the attribute table, so it goes first.
    screen_.reset();
    attrs_.reset();
}

void TTermRows::SetScreenRows(int rows)
{
    rows = std::clamp(rows, 1, TTermScreen::kMostRows);
    if (rows == rows_)
        return;
    rows_ = rows;
    // A drawing under way was started with the old number of rows.
    if (relayout_)
        relayout_->Cancel();
    screen_.reset();
}

const TTermScreen& TTermRows::Screen() const
{
    // Drawn anew from the first byte when there is no screen, when drawn bytes were rewritten, or
    // when the text is now shorter than what was fed.
    if (!screen_ || rewrites_ != text_.Rewrites() || screen_->Fed() > text_.Size()) {
        if (relayout_)
            relayout_->Cancel();
        attrs_ = std::make_unique<TTermAttrs>();
        screen_ = std::make_unique<TTermScreen>(
            columns_, *attrs_, [this](qint64 from, qint64 to) { return text_.Mid(from, to - from); }, rows_);
        rewrites_ = text_.Rewrites();
    }
    // Each piece is fed with its own offset as base, so rows begin at positions in the whole text.
    // Feed() moves Fed() to the end of the piece, which is what ends the loop: a piece of no
    // length would keep it going forever.
    while (screen_->Fed() < text_.Size()) {
        qint64 length = 0;
        const char* piece = text_.Piece(screen_->Fed(), &length);
        screen_->Feed(piece, length, screen_->Fed());
    }
    return *screen_;
}

// The line feed that ends a row belongs to no span: "ab", a line feed and "cd" give 0 to 2 and 3
// to 5. A wrapped row ends right where the next begins.
TViewRows::Span TTermRows::Row(qint64 row) const
{
    const TTermScreen& screen = Screen();
    return {screen.RowBegin(row), screen.RowEnd(row)};
}

QByteArray TTermRows::Own(qint64 row) const
{
    const Span span = Row(row);
    return text_.Mid(span.begin, span.end - span.begin);
}

// Holds one entry more than the row has bytes, so it is never empty, and byte i covers the cells
// from entry i up to entry i + 1. "a", a tab and "b" give 0, 1, 8, 9; the bytes of a colour
// sequence cover nothing.
std::vector<int> TTermRows::Columns(qint64 row) const
{
    std::vector<int> columns;
    Screen().Replay(row, Own(row), &columns);
    return columns;
}

int TTermRows::CellOf(qint64 row, int index) const
{
    const std::vector<int> columns = Columns(row);
    return columns[size_t(std::clamp<qint64>(index, 0, qint64(columns.size()) - 1))];
}

qint64 TTermRows::IndexAt(qint64 row, int x, int cellWidth) const
{
    // Rounds to the nearer cell edge: with cells 10 wide, x of 14 gives cell 1 and 15 gives cell
    // 2.
    const int cell = std::max(0, (x + cellWidth / 2) / cellWidth);
    const std::vector<int> columns = Columns(row);
    // The byte drawn at that cell, else the first one drawn past it.
    const auto exact = std::find(columns.begin(), columns.end(), cell);
    if (exact != columns.end())
        return exact - columns.begin();
    // A click inside a tab lands after it: with columns 0, 1, 8, 9, cell 3 gives index 2. Past
    // everything drawn, the result is the row's byte count, its end.
    const auto past = std::find_if(columns.begin(), columns.end(), [cell](int c) { return c >= cell; });
    return (past != columns.end() ? past : columns.end() - 1) - columns.begin();
}

void TTermRows::PaintRow(QPainter& painter, const TRowPainting& paint, qint64 row, int top) const
{
    const TTermScreen& screen = Screen();
    const Span span = Row(row);
    const TTermCells cells = screen.Cells(row, Own(row));
    // The selected cells: those the selected bytes drew in or passed
    // over, and one past the row's last when the selection goes on.
    std::vector<bool> selected(cells.size() + 1, false);
    const qint64 from = std::max(paint.selectionStart, span.begin);
    const qint64 to = std::min(paint.selectionEnd, span.end);
    bool any = false;
    // The second case is a selection that runs on over the row's end; it holds for an empty row
    // too, which then shows one marked cell.
    if (from < to || (paint.selectionStart <= span.end && paint.selectionEnd > span.end)) {
        const std::vector<int> columns = Columns(row);
        for (qint64 i = from - span.begin; i < to - span.begin; ++i)
            for (int c = columns[size_t(i)]; c < columns[size_t(i) + 1] && c < int(selected.size()); ++c)
                any = selected[size_t(c)] = true;
        // Selected bytes that drew nothing, such as a colour sequence alone, still mark one cell
        // where the cursor stood after them, so that the selection can be seen.
        if (paint.selectionEnd > span.end || !any)
            selected[paint.selectionEnd > span.end
                         ? cells.size()
                         : size_t(std::min<qsizetype>(columns[size_t(to - span.begin)], qsizetype(cells.size())))] =
                true;
    }
    const QFont normal = painter.font();
    QFont bold = normal;
    bold.setBold(true);
    const QColor text = paint.colors.color(QPalette::Text);
    const QColor base = paint.colors.color(QPalette::Base);
    size_t i = 0;
    while (i < selected.size()) {
        const int cell = int(i);
        const bool marked = selected[i];
        if (i >= cells.size()) {
            if (marked)
                painter.fillRect(QRect(paint.left + cell * paint.cellWidth, top, paint.cellWidth, paint.lineHeight),
                                 paint.colors.brush(QPalette::Highlight));
            ++i;
            continue;
        }
        // A run of cells alike, drawn at once; a wide character is a run
        // of its own, drawn across both its cells whatever the font's
        // width of it.
        const quint32 attrIndex = cells[i].attr;
        const bool wide = i + 1 < cells.size() && cells[i + 1].ch == TTermCell::kWideRest;
        size_t end = i + (wide ? 2 : 1);
        // Stops one cell before a wide character too: "a", "b", a wide character and "c" in one
        // attribute make three runs.
        while (!wide && end < cells.size() && cells[end].attr == attrIndex && selected[end] == marked &&
               !(end + 1 < cells.size() && cells[end + 1].ch == TTermCell::kWideRest))
            ++end;
        const TTermAttr& attr = attrs_->At(attrIndex);
        QColor fg = Colour(attr.fg, text);
        QColor bg = Colour(attr.bg, base);
        // Swapped after the defaults are filled in, so reversed default text shows in the base
        // colour on the text colour. The selection's colours come later and win over both.
        if (attr.flags & TTermAttr::kReverse)
            std::swap(fg, bg);
        if (marked) {
            fg = paint.colors.color(QPalette::HighlightedText);
            bg = paint.colors.color(QPalette::Highlight);
        }
        const QRect area(paint.left + cell * paint.cellWidth, top, int(end - i) * paint.cellWidth, paint.lineHeight);
        // A default background is not filled, so what was painted beneath the row stays.
        if (marked || attr.bg || (attr.flags & TTermAttr::kReverse))
            painter.fillRect(area, bg);
        QString run;
        // A wide character's second cell left without its first is drawn as a blank, which keeps
        // the characters after it in the run from moving left.
        for (size_t c = i; c < end; ++c)
            if (!wide || c == i)
                run += cells[c].ch == TTermCell::kWideRest ? QStringLiteral(" ") : attrs_->Text(cells[c]);
        if (!run.trimmed().isEmpty() || (attr.flags & TTermAttr::kUnderline)) {
            painter.setFont(attr.flags & TTermAttr::kBold ? bold : normal);
            painter.setPen(fg);
            painter.drawText(area.left(), top + paint.ascent, run);
            if (attr.flags & TTermAttr::kUnderline)
                painter.drawLine(area.left(), top + paint.ascent + 1, area.right(), top + paint.ascent + 1);
        }
        i = end;
    }
    painter.setFont(normal);
}

// A wide character's second cell adds no text, so the length agrees with the units counted by
// TermReadUnits(), on which the rows' read offsets rest.
QString TTermRows::RowText(qint64 row) const
{
    const TTermCells cells = Screen().Cells(row, Own(row));
    QString text;
    text.reserve(qsizetype(cells.size()));
    for (const TTermCell& cell : cells)
        text += attrs_->Text(cell);
    return text;
}

QString TTermRows::ReadText(qint64 start, qint64 end) const
{
    QString text;
    for (qint64 row = ReadRowOf(start); row < RowCount() && ReadRowStart(row) < end; ++row) {
        QString read = RowText(row);
        if (row + 1 < RowCount())
            read += QLatin1Char('\n');
        const qint64 rowStart = ReadRowStart(row);
        const qint64 from = std::max<qint64>(start - rowStart, 0);
        // For rows "ab" and "cd", reading 1 to 4 takes "b" and the line break from the first row
        // and "c" from the second.
        text += read.mid(from, std::min<qint64>(end - rowStart, read.size()) - from);
    }
    return text;
}

qint64 TTermRows::ReadOffset(qint64 position) const
{
    const qint64 row = RowOf(position);
    const Span span = Row(row);
    const qint64 start = ReadRowStart(row);
    // The row's units without its line break, which the last row does not have.
    const qint64 length = ReadRowStart(row + 1) - start - (row + 1 < RowCount() ? 1 : 0);
    // The end of the row's bytes reads as its end, wherever a carriage
    // return left the cursor.
    if (position >= span.end)
        return start + length;
    const TTermCells cells = Screen().Cells(row, Own(row));
    // The cursor may have moved on past the last cell drawn, so the cell is held to the row's
    // cells. With "a", a wide character of three bytes and "b", byte 4 is cell 3 and reads as unit
    // 2.
    const int cell = std::min<int>(CellOf(row, int(position - span.begin)), int(cells.size()));
    return start + std::min<qint64>(TermReadUnits(*attrs_, cells.data(), cells.data() + cell), length);
}

qint64 TTermRows::ReadPosition(qint64 offset) const
{
    const qint64 row = ReadRowOf(offset);
    const Span span = Row(row);
    const int cell = TermCellAtUnit(*attrs_, Screen().Cells(row, Own(row)), int(offset - ReadRowStart(row)));
    const std::vector<int> columns = Columns(row);
    // The last byte that took the cursor over that cell: the character
    // drawn there, or the tab that passed it.
    for (qint64 i = qint64(columns.size()) - 2; i >= 0; --i)
        if (columns[size_t(i)] <= cell && cell < columns[size_t(i) + 1])
            return span.begin + i;
    // No byte of this row passed the cell: it is the line break, or was drawn by bytes of another
    // row.
    return cell >= int(Screen().Cells(row, Own(row)).size()) ? span.end : span.begin;
}

bool TTermRows::ReadWordCharacter(qint64 offset) const
{
    // At the end of the text this is empty, and between rows it is a line break; neither counts as
    // part of a word.
    const QString c = ReadText(offset, offset + 1);
    return !c.isEmpty() && (c[0].isLetterOrNumber() || c[0] == u'_');
}

qint64 TTermRows::MemoryBytes() const
{
    if (!screen_)
        return relayout_ ? relayout_->MemoryBytes() : 0;
    // Brought up to date: what the bytes so far take, not what they took.
    const TTermScreen& screen = Screen();
    return screen.MemoryBytes() + attrs_->MemoryBytes();
}

qint64 TTermRows::MostMemoryFor(qint64 count) const
{
    // Only a screen that is shown is kept up with the bytes.
    return screen_ ? screen_->MostMemoryFor(count) : 0;
}

TViewRows::Span TTermRows::ReadChange(qint64 from, qint64 to) const
{
    Q_UNUSED(to);
    const TTermScreen& screen = Screen();
    // Cursor moves reach any row still on the screen, so the change starts at its top at the
    // latest: with 100 rows and the top at row 76, a byte added to row 99 reports from row 76 to
    // the end.
    return {ReadRowStart(std::min(RowOf(from), screen.ScreenTop())), ReadLength()};
}
