#include "accessibletextview.h"

#include "glyphs.h"
#include "hexlayout.h"
#include "textview.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <algorithm>
#include <climits>

namespace {

// No answer or event carries more characters than this: a change larger
// than this (a Clear of gigabytes) carries only its start, and a range
// asked for, however wide, only this much of it, so that no client's
// question costs the window more than a moment whatever the view holds.
constexpr qint64 kMostText = 1 << 20;
// A word is looked for this far around an offset at most.
constexpr qint64 kWordReach = 4096;

int Offset(qint64 value)
{
    return int(std::clamp<qint64>(value, 0, INT_MAX));
}

// The text as clients read it: the bytes as characters, or the hex rows,
// one line each: the offset and the hex pairs, without the characters
// drawn beside them, which would read every row twice. Offsets are qint64
// here and clamped only at the interface.
class TAccessibleTextModel {
public:
    TAccessibleTextModel(const TTextView* view, bool hex) : view_(view), text_(view->Buffer()), hex_(hex) {}

    qint64 Count() const { return hex_ ? HexLayout::RowCount(text_.Size()) * RowLength() : text_.Size(); }

    // At most kMostText characters from `start` on.
    QString Text(qint64 start, qint64 end) const
    {
        start = std::clamp<qint64>(start, 0, Count());
        end = std::clamp<qint64>(end, start, std::min(Count(), start + kMostText));
        if (!hex_)
            return view_->TextRange(start, end);
        QString rows;
        const qint64 first = start / RowLength();
        for (qint64 row = first; row * RowLength() < end; ++row)
            rows += HexLayout::RowText(text_, row).left(RowLength() - 1) + QLatin1Char('\n');
        return rows.mid(qsizetype(start - first * RowLength()), qsizetype(end - start));
    }

    qint64 OffsetOf(qint64 position) const
    {
        if (!hex_)
            return position;
        return HexLayout::RowOf(position) * RowLength() +
               HexLayout::HexColumn(text_.Size(), int(position % HexLayout::kBytesPerRow));
    }

    qint64 PositionOf(qint64 offset) const
    {
        offset = std::clamp<qint64>(offset, 0, Count());
        if (!hex_)
            return offset;
        const qint64 row = offset / RowLength();
        const int column = int(offset % RowLength());
        return std::min(row * HexLayout::kBytesPerRow + HexLayout::IndexAtColumn(text_.Size(), column), text_.Size());
    }

    // The line unit is the row as shown, with its line break when it ends
    // a line, as in other text views.
    void LineAt(qint64 offset, qint64* start, qint64* end) const
    {
        if (hex_) {
            *start = offset / RowLength() * RowLength();
            *end = *start + RowLength();
            return;
        }
        qint64 row = view_->RowOf(offset);
        if (row + 1 < view_->RowCount() && view_->Row(row + 1).begin <= offset)
            ++row;
        *start = view_->Row(row).begin;
        *end = row + 1 < view_->RowCount() ? view_->Row(row + 1).begin : text_.Size();
    }

    void ParagraphAt(qint64 offset, qint64* start, qint64* end) const
    {
        if (hex_)
            return LineAt(offset, start, end);
        const qint64 line = text_.LineOf(offset);
        *start = text_.LineStart(line);
        *end = text_.LineLimit(line);
    }

    void WordAt(qint64 offset, qint64* start, qint64* end) const
    {
        const auto word = [this](qint64 at) {
            if (!hex_)
                return WordByte(text_.At(at));
            const int column = int(at % RowLength());
            return column < RowLength() - 1 && HexLayout::RowText(text_, at / RowLength())[column] != QLatin1Char(' ');
        };
        *start = offset;
        *end = std::min(offset + 1, Count());
        if (offset >= Count() || !word(offset))
            return;
        while (*start > 0 && offset - *start < kWordReach && word(*start - 1))
            --*start;
        while (*end < Count() && *end - offset < kWordReach && word(*end))
            ++*end;
    }

    qint64 RowStart(qint64 position) const { return HexLayout::RowOf(position) * RowLength(); }

    // The characters of rows [first, last] as shown.
    void RowsAt(qint64 first, qint64 last, qint64* start, qint64* end) const
    {
        if (hex_) {
            *start = std::min(first * RowLength(), Count());
            *end = std::min((last + 1) * RowLength(), Count());
            return;
        }
        *start = view_->Row(first).begin;
        *end = last + 1 < view_->RowCount() ? view_->Row(last + 1).begin : text_.Size();
    }

private:
    // The row up to its last hex pair, and its line break.
    qint64 RowLength() const { return HexLayout::HexColumn(text_.Size(), int(HexLayout::kBytesPerRow)); }

    const TTextView* view_;
    const TTextBuffer& text_;
    bool hex_;
};

class TTextViewAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TTextViewAccessible(TTextView* view) : QAccessibleWidget(view, QAccessible::EditableText) {}

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.multiLine = true;
        s.editable = !View()->HexMode();
        s.readOnly = View()->HexMode();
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
        const TAccessibleTextModel model = Model();
        const qint64 first = view->FirstVisibleRow();
        const qint64 shown = std::max(1, view->viewport()->height() / std::max(1, view->fontMetrics().height()));
        const qint64 last = std::min(first + shown, view->RowCount()) - 1;
        qint64 start = 0;
        qint64 end = 0;
        model.RowsAt(first, last, &start, &end);
        QString value = model.Text(start, end);
        const qint64 caret = model.OffsetOf(view->CaretPosition());
        if (caret < start || caret > end) {
            model.LineAt(caret, &start, &end);
            value.prepend(model.Text(start, end));
        }
        return value;
    }

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && View()->SelectionEnd() > View()->SelectionStart()) {
            *startOffset = Offset(Model().OffsetOf(View()->SelectionStart()));
            *endOffset = Offset(Model().OffsetOf(View()->SelectionEnd()));
        }
    }
    int selectionCount() const override { return View()->SelectionEnd() > View()->SelectionStart() ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int) override { View()->Select(View()->CaretPosition(), View()->CaretPosition()); }
    void setSelection(int, int startOffset, int endOffset) override
    {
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
        local.setWidth(view->fontMetrics().horizontalAdvance(QLatin1Char('M')));
        return QRect(view->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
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
        Unit(offset, type, &start, &end);
        return Result(start, end, startOffset, endOffset);
    }
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                             int* endOffset) const override
    {
        qint64 start = 0;
        qint64 end = 0;
        Unit(offset, type, &start, &end);
        if (start == 0)
            return Result(0, 0, startOffset, endOffset);
        Unit(start - 1, type, &start, &end);
        return Result(start, end, startOffset, endOffset);
    }
    QString textAfterOffset(int offset, QAccessible::TextBoundaryType type, int* startOffset,
                            int* endOffset) const override
    {
        qint64 start = 0;
        qint64 end = 0;
        Unit(offset, type, &start, &end);
        if (end >= Model().Count())
            return Result(Model().Count(), Model().Count(), startOffset, endOffset);
        Unit(end, type, &start, &end);
        return Result(start, end, startOffset, endOffset);
    }

private:
    TTextView* View() const { return static_cast<TTextView*>(widget()); }
    TAccessibleTextModel Model() const { return TAccessibleTextModel(View(), View()->HexMode()); }

    void Unit(qint64 offset, QAccessible::TextBoundaryType type, qint64* start, qint64* end) const
    {
        const TAccessibleTextModel model = Model();
        offset = std::clamp<qint64>(offset, 0, model.Count());
        switch (type) {
        case QAccessible::CharBoundary:
            *start = offset;
            *end = std::min(offset + 1, model.Count());
            break;
        case QAccessible::WordBoundary:
            model.WordAt(offset, start, end);
            break;
        case QAccessible::LineBoundary:
            model.LineAt(offset, start, end);
            break;
        case QAccessible::SentenceBoundary:
        case QAccessible::ParagraphBoundary:
            model.ParagraphAt(offset, start, end);
            break;
        case QAccessible::NoBoundary:
            *start = 0;
            *end = model.Count();
            break;
        }
        // Of a unit longer than any answer, the part around the offset.
        if (*end - *start > kMostText) {
            *start = std::max(*start, std::min(offset - kMostText / 2, *end - kMostText));
            *end = *start + kMostText;
        }
    }
    QString Result(qint64 start, qint64 end, int* startOffset, int* endOffset) const
    {
        *startOffset = Offset(start);
        *endOffset = Offset(end);
        return Model().Text(*startOffset, *endOffset);
    }
};

QAccessibleInterface* TextViewAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("TTextView") && object && object->isWidgetType())
        return new TTextViewAccessible(static_cast<TTextView*>(object));
    return nullptr;
}

}  // namespace

void InstallTextViewAccessibility()
{
    static const bool installed = [] {
        QAccessible::installFactory(TextViewAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
}

TAccessibleEdit::TAccessibleEdit(TTextView* view, qint64 from, qint64 to, const QByteArray& bytes)
    : view_(view), active_(QAccessible::isActive())
{
    if (!active_)
        return;
    const TAccessibleTextModel model(view, view->HexMode());
    qint64 end = to;
    insertFrom_ = from;
    insertCount_ = bytes.size();
    if (view->HexMode()) {
        // Every row from the edited one on may read differently.
        insertFrom_ = model.RowStart(from);
        end = model.Count();
    }
    position_ = Offset(insertFrom_);
    removed_ = model.Text(insertFrom_, std::min(end, insertFrom_ + kMostText));
}

void TAccessibleEdit::Done() const
{
    if (!active_)
        return;
    if (!removed_.isEmpty()) {
        QAccessibleTextRemoveEvent removed(view_, position_, removed_);
        QAccessible::updateAccessibility(&removed);
    }
    const TAccessibleTextModel model(view_, view_->HexMode());
    const qint64 end = view_->HexMode() ? model.Count() : insertFrom_ + insertCount_;
    const QString inserted = model.Text(insertFrom_, std::min(end, insertFrom_ + kMostText));
    if (!inserted.isEmpty()) {
        QAccessibleTextInsertEvent event(view_, position_, inserted);
        QAccessible::updateAccessibility(&event);
    }
}

void NotifyCaretMoved(TTextView* view)
{
    if (!QAccessible::isActive())
        return;
    const TAccessibleTextModel model(view, view->HexMode());
    QAccessibleTextCursorEvent moved(view, Offset(model.OffsetOf(view->CaretPosition())));
    QAccessible::updateAccessibility(&moved);
}

void NotifyModeSwitched(TTextView* view, bool wasHex)
{
    if (!QAccessible::isActive())
        return;
    const TAccessibleTextModel before(view, wasHex);
    const TAccessibleTextModel after(view, view->HexMode());
    QAccessibleTextUpdateEvent updated(view, 0, before.Text(0, std::min(before.Count(), kMostText)),
                                       after.Text(0, std::min(after.Count(), kMostText)));
    QAccessible::updateAccessibility(&updated);
    // Read-only in hex view, editable in text view: where-am-I tells it.
    QAccessible::State changed;
    changed.readOnly = true;
    changed.editable = true;
    QAccessibleStateChangeEvent state(view, changed);
    QAccessible::updateAccessibility(&state);
    // Qt 6.4's bridge passes no change of those two states on, and a client
    // that keeps an object's states (Orca, through libatspi) would go on
    // calling the view what it was. A selection event is the one it passes
    // on that has such a client read the view's states anew.
    QAccessibleEvent reread(view, QAccessible::SelectionRemove);
    QAccessible::updateAccessibility(&reread);
    NotifyCaretMoved(view);
}
