/*
 * Bounds what a screen reader asks for by the length of the rows and hands it on to TViewRows.
 * Only words are worked out here, one character at a time.
 */
#include "readtext.h"

#include <algorithm>

namespace {

// A word is looked for this far around an offset at most.
constexpr qint64 kWordReach = 4096;

}  // namespace

QString TReadText::Text(qint64 start, qint64 end) const
{
    start = std::clamp<qint64>(start, 0, Count());
    end = std::clamp<qint64>(end, start, std::min(Count(), start + kMostReadText));
    return rows_.ReadText(start, end);
}

qint64 TReadText::PositionOf(qint64 offset) const
{
    return rows_.ReadPosition(std::clamp<qint64>(offset, 0, Count()));
}

TViewRows::Span TReadText::WordAt(qint64 offset) const
{
    const qint64 count = Count();
    // Also the answer for a character outside a word; at the end of the text it is empty.
    TViewRows::Span word{offset, std::min(offset + 1, count)};
    if (offset >= count || !rows_.ReadWordCharacter(offset))
        return word;
    // Both walks stop at kWordReach: offset 5000 inside a word of 10000 characters from 0 gives
    // [904, 9096).
    while (word.begin > 0 && offset - word.begin < kWordReach && rows_.ReadWordCharacter(word.begin - 1))
        --word.begin;
    while (word.end < count && word.end - offset < kWordReach && rows_.ReadWordCharacter(word.end))
        ++word.end;
    return word;
}

TViewRows::Span TReadText::RowsAt(qint64 first, qint64 last) const
{
    const qint64 count = Count();
    return {std::min(rows_.ReadRowStart(first), count), std::min(rows_.ReadRowStart(last + 1), count)};
}
