#include "accessibleedits.h"

#include "readtext.h"

#include <QAccessible>
#include <algorithm>
#include <climits>

namespace {

int Offset(qint64 value)
{
    return int(std::clamp<qint64>(value, 0, INT_MAX));
}

// What a streamed insert's event carries of its text: a line's worth.
constexpr qint64 kMostStreamedText = 256;

}  // namespace

TAccessibleEdit::TAccessibleEdit(QObject* view, const TViewRows& rows, qint64 from, qint64 to, qint64 count)
    : view_(view), rows_(rows), active_(QAccessible::isActive()), from_(from), count_(count)
{
    if (!active_)
        return;
    const TReadText text(rows_);
    const TViewRows::Span changed = text.ChangeOf(from, to);
    readFrom_ = changed.begin;
    position_ = Offset(readFrom_);
    removed_ = text.Text(readFrom_, std::min(changed.end, readFrom_ + kMostReadText));
}

void TAccessibleEdit::Done() const
{
    if (!active_)
        return;
    if (!removed_.isEmpty()) {
        QAccessibleTextRemoveEvent removed(view_, position_, removed_);
        QAccessible::updateAccessibility(&removed);
    }
    const TReadText text(rows_);
    const qint64 end = text.ChangeOf(from_, from_ + count_).end;
    const QString inserted = text.Text(readFrom_, std::min(end, readFrom_ + kMostReadText));
    if (!inserted.isEmpty()) {
        QAccessibleTextInsertEvent event(view_, position_, inserted);
        QAccessible::updateAccessibility(&event);
    }
}

void TAccessibleStream::Inserted(qint64 from, qint64 count, bool caretMoved)
{
    if (!QAccessible::isActive())
        return;
    if (count_ == 0)
        from_ = from;
    count_ += count;
    caretMoved_ = caretMoved_ || caretMoved;
}

void TAccessibleStream::Flush(const TViewRows& rows, qint64 caret)
{
    const qint64 count = count_;
    const bool moved = caretMoved_;
    count_ = 0;
    caretMoved_ = false;
    if (count == 0 || !QAccessible::isActive())
        return;
    const TReadText text(rows);
    const TViewRows::Span changed = text.ChangeOf(from_, from_ + count);
    const QString start = text.Text(changed.begin, std::min(changed.end, changed.begin + kMostStreamedText));
    if (!start.isEmpty()) {
        QAccessibleTextInsertEvent event(view_, Offset(changed.begin), start);
        QAccessible::updateAccessibility(&event);
    }
    if (moved)
        NotifyCaretMoved(view_, rows, caret);
}

void NotifyCaretMoved(QObject* view, const TViewRows& rows, qint64 caret)
{
    if (!QAccessible::isActive())
        return;
    QAccessibleTextCursorEvent moved(view, Offset(TReadText(rows).OffsetOf(caret)));
    QAccessible::updateAccessibility(&moved);
}

void NotifyModeSwitched(QObject* view, const TViewRows& before, const TViewRows& after, qint64 caret)
{
    if (!QAccessible::isActive())
        return;
    const TReadText was(before);
    const TReadText is(after);
    QAccessibleTextUpdateEvent updated(view, 0, was.Text(0, std::min(was.Count(), kMostReadText)),
                                       is.Text(0, std::min(is.Count(), kMostReadText)));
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
    NotifyCaretMoved(view, after, caret);
}
