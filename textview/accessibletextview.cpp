/*
 * Answers a screen reader's queries about a text view by converting between two scales: positions
 * in the view's bytes and offsets in the text as read. Offsets coming in pass through PositionOf
 * before they reach the view; positions going out pass through OffsetOf and are then narrowed to
 * int. The reading model is built from the view's current rows whenever it is needed, so nothing
 * is cached that an edit or a mode switch could make stale. The queries for text at, before and
 * after an offset share Unit, which finds the span, and Result, which reads it. The factory must
 * be installed before Qt can make these objects.
 */
#include "accessibletextview.h"

#include "readtext.h"
#include "textview.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <algorithm>
#include <climits>

namespace {

// Qt's text interface speaks int while the model counts in qint64. A value out of range is pinned
// to the nearest end instead of wrapping: 3000000000 becomes 2147483647, where a plain cast would
// turn negative.
int Offset(qint64 value)
{
    return int(std::clamp<qint64>(value, 0, INT_MAX));
}

class TTextViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TTextViewAccessible(TTextView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The text interface is the second base, so its address can differ from that of the
        // object. The cast adjusts the pointer before it becomes void*, after which nothing could
        // correct it.
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.multiLine = true;
        // Both flags come from the same question, so they are always opposites, and a switch of
        // mode shows the next time a client asks.
        s.editable = View()->Rows().Editable();
        s.readOnly = !View()->Rows().Editable();
        s.selectableText = true;
        return s;
    }
    // The value is what is on screen, led by the caret's line when that is
    // scrolled out of sight; the rest is read through the text interface.
    QString text(QAccessible::Text t) const override
    {
        if (t != QAccessible::Value)
            return QAccessibleWidget::text(t);
        const TTextView* view = View();
        const TReadText model = Model();
        const qint64 first = view->FirstVisibleRow();
        // The inner max avoids dividing by a zero line height; the outer one keeps one row even in
        // a viewport lower than a line. A height of 305 with lines of 20 gives 15 rows.
        const qint64 shown = std::max(1, view->viewport()->height() / std::max(1, view->fontMetrics().height()));
        // The last row is inclusive and stops at the end of the text: from row 90 of 100, with 15
        // rows fitting, it is 99.
        const qint64 last = std::min(first + shown, view->RowCount()) - 1;
        const TViewRows::Span rows = model.RowsAt(first, last);
        QString value = model.Text(rows.begin, rows.end);
        const qint64 caret = model.OffsetOf(view->CaretPosition());
        // A caret exactly at either end of the shown span counts as in sight, and nothing is
        // prepended.
        if (caret < rows.begin || caret > rows.end) {
            const TViewRows::Span line = model.LineAt(caret);
            value.prepend(model.Text(line.begin, line.end));
        }
        return value;
    }

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        // The same test as in selectionCount. An empty selection, or an index other than 0, leaves
        // both offsets at the 0 set above.
        if (selectionIndex == 0 && View()->SelectionEnd() > View()->SelectionStart()) {
            *startOffset = Offset(Model().OffsetOf(View()->SelectionStart()));
            *endOffset = Offset(Model().OffsetOf(View()->SelectionEnd()));
        }
    }
    int selectionCount() const override { return View()->SelectionEnd() > View()->SelectionStart() ? 1 : 0; }
    // The view has a single selection, so adding one replaces it.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int) override { View()->Select(View()->CaretPosition(), View()->CaretPosition()); }
    void setSelection(int, int startOffset, int endOffset) override
    {
        // The index is ignored, as there is only one selection to set.
        View()->Select(Model().PositionOf(startOffset), Model().PositionOf(endOffset));
    }
    int cursorPosition() const override { return Offset(Model().OffsetOf(View()->CaretPosition())); }
    void setCursorPosition(int position) override
    {
        const qint64 at = Model().PositionOf(position);
        View()->Select(at, at);
    }
    QString text(int startOffset, int endOffset) const override { return Model().Text(startOffset, endOffset); }
    int characterCount() const override { return Offset(Model().Count()); }
    QRect characterRect(int offset) const override
    {
        const TTextView* view = View();
        QRect local = view->CaretRectAt(Model().PositionOf(offset));
        // The caret's rectangle gives place and height; its width is replaced by that of an M,
        // which stands for the character whatever it is.
        local.setWidth(view->fontMetrics().horizontalAdvance(QLatin1Char('M')));
        return QRect(view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        // The way back from characterRect: screen point, viewport point, byte position, then
        // offset in the read text.
        return Offset(Model().OffsetOf(View()->PositionAt(View()->viewport()->mapFromGlobal(point))));
    }
    void scrollToSubstring(int startIndex, int) override { View()->ScrollToPosition(Model().PositionOf(startIndex)); }
    // One run over the whole text: clients build lines from the runs, and
    // an empty run would make them drop the last character.
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        Q_UNUSED(offset);
        *startOffset = 0;
        *endOffset = characterCount();
        return {};
    }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                         int* endOffset) const override
    {
        qint64 start = 0;
        qint64 end = 0;
        // The whole text of the answer follows from this span; Result reports its ends and reads
        // it.
        Unit(offset, type, &start, &end);
        return Result(start, end, startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const override
    {
        qint64 start = 0;
        qint64 end = 0;
        Unit(offset, type, &start, &end);
        // Nothing stands before the first unit, so the answer is an empty text at 0.
        if (start == 0)
            return Result(0, 0, startOffset, endOffset);
        // The character just before this unit belongs to the previous one. By characters, offset 5
        // gives [5, 6) first, and asking again at 4 gives [4, 5).
        Unit(start - 1, type, &start, &end);
        return Result(start, end, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                            int* endOffset) const override
    {
        qint64 start = 0;
        qint64 end = 0;
        Unit(offset, type, &start, &end);
        // The counterpart of the test for 0 above: after the last unit the answer is empty and
        // sits at the end of the text.
        if (end >= Model().Count())
            return Result(Model().Count(), Model().Count(), startOffset, endOffset);
        // A span's end is exclusive, so it is already the first offset of the next unit.
        Unit(end, type, &start, &end);
        return Result(start, end, startOffset, endOffset);
    }

private:
    // The constructor accepts only a TTextView, so the type needs no check here.
    TTextView* View() const { return static_cast<TTextView*>(widget()); }
    TReadText Model() const { return TReadText(View()->Rows()); }

    void Unit(qint64 offset, QAccessible::TextBoundaryType type, qint64* start, qint64* end) const
    {
        const TReadText model = Model();
        // The end of the text is a valid offset, since the caret can stand there; a character
        // asked for at that place is an empty span.
        offset = std::clamp<qint64>(offset, 0, model.Count());
        // The whole text is the starting value, and NoBoundary keeps it.
        TViewRows::Span unit{0, model.Count()};
        switch (type) {
        case QAccessible::CharBoundary:
            unit = {offset, std::min(offset + 1, model.Count())};
            break;
        case QAccessible::WordBoundary:
            unit = model.WordAt(offset);
            break;
        case QAccessible::LineBoundary:
            unit = model.LineAt(offset);
            break;
        // Sentences are not told apart; a client asking for one gets the paragraph.
        case QAccessible::SentenceBoundary:
        case QAccessible::ParagraphBoundary:
            unit = model.ParagraphAt(offset);
            break;
        case QAccessible::NoBoundary:
            break;
        }
        // Of a unit longer than any answer, the part around the offset.
        if (unit.end - unit.begin > kMostReadText) {
            // Centres the part on the offset, then shifts it to stay within the unit. Were the
            // limit 100 and the unit [0, 1000), offset 500 would give [450, 550), offset 10 [0,
            // 100) and offset 990 [900, 1000).
            unit.begin = std::max(unit.begin, std::min(offset - kMostReadText / 2, unit.end - kMostReadText));
            unit.end = unit.begin + kMostReadText;
        }
        *start = unit.begin;
        *end = unit.end;
    }
    QString Result(qint64 start, qint64 end, int* startOffset, int* endOffset) const
    {
        *startOffset = Offset(start);
        *endOffset = Offset(end);
        // Reads by the narrowed offsets, so the text returned matches the range reported.
        return Model().Text(*startOffset, *endOffset);
    }
};

QAccessibleInterface* TextViewAccessibleFactory(const QString& className, QObject* object)
{
    // Qt offers the class names of an object from its own up through its bases, so classes derived
    // from TTextView are served too. Null tells Qt to look further.
    if (className == QLatin1String("TTextView") && object && object->isWidgetType())
        return new TTextViewAccessible(static_cast<TTextView*>(object));
    return nullptr;
}

}  // namespace

void InstallTextViewAccessibility()
{
    // A local static is initialised once, so calling this function repeatedly installs the factory
    // a single time.
    static const bool installed = [] {
        QAccessible::installFactory(TextViewAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}
