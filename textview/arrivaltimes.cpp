#include "arrivaltimes.h"

#include <algorithm>

std::deque<TArrivalTimes::Mark>::iterator TArrivalTimes::After(qint64 position)
{
    return std::upper_bound(marks_.begin(), marks_.end(), position,
                            [](qint64 at, const Mark& mark) { return at < mark.position; });
}

qint64 TArrivalTimes::At(qint64 position) const
{
    const auto after = std::upper_bound(marks_.begin(), marks_.end(), position,
                                        [](qint64 at, const Mark& mark) { return at < mark.position; });
    return after == marks_.begin() ? kNone : std::prev(after)->time;
}

void TArrivalTimes::Put(qint64 position, qint64 time)
{
    const auto after = After(position);
    if (after != marks_.begin() && std::prev(after)->position == position) {
        std::prev(after)->time = time;
        return;
    }
    const qint64 before = after == marks_.begin() ? kNone : std::prev(after)->time;
    if (before != time)
        marks_.insert(after, {position, time});
}

void TArrivalTimes::Changed(qint64 from, qint64 to, qint64 count, qint64 time)
{
    // What the bytes after the change keep. Marks are never two alike in a
    // row, so the first one after them stays needed.
    const qint64 following = At(to);
    const auto first = std::lower_bound(marks_.begin(), marks_.end(), from,
                                        [](const Mark& mark, qint64 at) { return mark.position < at; });
    const auto last =
        std::lower_bound(first, marks_.end(), to + 1, [](const Mark& mark, qint64 at) { return mark.position < at; });
    const auto rest = marks_.erase(first, last);
    const qint64 shift = count - (to - from);
    if (shift != 0)
        for (auto mark = rest; mark != marks_.end(); ++mark)
            mark->position += shift;
    if (count > 0)
        Put(from, time);
    // Data arriving at the end leaves this one past the last byte, where
    // the next piece replaces it: a mark a piece in all.
    Put(from + count, following);
}
