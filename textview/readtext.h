// The text a screen reader reads of the view's rows (see TViewRows), in
// the units it asks for, answered in time that does not depend on the size
// of the text. Offsets are qint64 here and clamped only at the interface.
#pragma once

#include "viewrows.h"

// No answer or event carries more characters than this: a change larger
// than this (a Clear of gigabytes) carries only its start, and a range
// asked for, however wide, only this much of it, so that no client's
// question costs the window more than a moment whatever the view holds.
constexpr qint64 kMostReadText = 1 << 20;

class TReadText {
public:
    explicit TReadText(const TViewRows& rows) : rows_(rows) {}

    qint64 Count() const { return rows_.ReadLength(); }
    // At most kMostReadText characters from `start` on.
    QString Text(qint64 start, qint64 end) const;
    qint64 OffsetOf(qint64 position) const { return rows_.ReadOffset(position); }
    qint64 PositionOf(qint64 offset) const;
    // The line unit is the row as shown, with its line break when it ends
    // a line, as in other text views.
    TViewRows::Span LineAt(qint64 offset) const { return rows_.ReadRow(offset); }
    TViewRows::Span ParagraphAt(qint64 offset) const { return rows_.ReadParagraph(offset); }
    TViewRows::Span WordAt(qint64 offset) const;
    // The characters of rows [first, last] as shown.
    TViewRows::Span RowsAt(qint64 first, qint64 last) const;
    TViewRows::Span ChangeOf(qint64 from, qint64 to) const { return rows_.ReadChange(from, to); }

private:
    const TViewRows& rows_;
};
