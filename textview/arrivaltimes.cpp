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

void TArrivalTimes::Put(qint64 position, qint64 time, TPieceKind kind)
{
    const bool datagram = kind != TPieceKind::Stream;
    const bool cut = kind == TPieceKind::CutDatagram;
    const auto after = After(position);
    if (after != marks_.begin() && std::prev(after)->position == position) {
        Mark& mark = *std::prev(after);
        cuts_ += qint64(cut) - qint64(mark.cut);
        mark.time = time;
        mark.datagram = datagram;
        mark.cut = cut;
        return;
    }
    const qint64 before = after == marks_.begin() ? kNone : std::prev(after)->time;
    if (before != time || datagram) {
        marks_.insert(after, {position, time, datagram, cut});
        cuts_ += cut;
    }
}

void TArrivalTimes::Changed(qint64 from, qint64 to, qint64 count, qint64 time, TPieceKind kind)
{
    // What the bytes after the change keep. Marks are never two alike in a
    // row, so the first one after them stays needed.
    ++revision_;
    if (from != size_ || to != size_)
        rewritten_ = revision_;
    size_ += count - (to - from);
    const qint64 following = At(to);
    // A datagram that begins right after the bytes replaced still does.
    TPieceKind follows = TPieceKind::Stream;
    const auto atTo = After(to);
    if (atTo != marks_.begin() && std::prev(atTo)->position == to && std::prev(atTo)->datagram)
        follows = std::prev(atTo)->cut ? TPieceKind::CutDatagram : TPieceKind::Datagram;
    const auto first = std::lower_bound(marks_.begin(), marks_.end(), from,
                                        [](const Mark& mark, qint64 at) { return mark.position < at; });
    const auto last =
        std::lower_bound(first, marks_.end(), to + 1, [](const Mark& mark, qint64 at) { return mark.position < at; });
    for (auto mark = first; mark != last; ++mark)
        cuts_ -= mark->cut;
    const auto rest = marks_.erase(first, last);
    const qint64 shift = count - (to - from);
    if (shift != 0)
        for (auto mark = rest; mark != marks_.end(); ++mark)
            mark->position += shift;
    if (count > 0)
        Put(from, time, kind);
    // Data arriving at the end leaves this one past the last byte, where
    // the next piece replaces it: a mark a piece in all.
    Put(from + count, following, from + count < size_ ? follows : TPieceKind::Stream);
}

std::vector<qint64> TArrivalTimes::BreaksFrom(qint64 from, qint64 gap, bool datagrams) const
{
    std::vector<qint64> breaks;
    auto mark = std::lower_bound(marks_.begin(), marks_.end(), from,
                                 [](const Mark& mark, qint64 at) { return mark.position < at; });
    for (; mark != marks_.end(); ++mark) {
        // A mark past the last byte begins nothing.
        if (mark->position >= size_)
            break;
        if (datagrams && mark->datagram) {
            breaks.push_back(mark->position);
            continue;
        }
        if (gap == kNoPause || mark == marks_.begin())
            continue;
        const qint64 before = std::prev(mark)->time;
        if (before != kNone && mark->time != kNone && mark->time - before > gap)
            breaks.push_back(mark->position);
    }
    return breaks;
}

qint64 TArrivalTimes::DatagramEnd(std::deque<Mark>::const_iterator mark) const
{
    // Its bytes run on to the next datagram, or to bytes that were not
    // received.
    for (++mark; mark != marks_.end(); ++mark)
        if (mark->datagram || mark->time == kNone)
            return std::min(mark->position, size_);
    return size_;
}

std::vector<qint64> TArrivalTimes::CutEndsFrom(qint64 from) const
{
    std::vector<qint64> ends;
    if (cuts_ == 0)
        return ends;
    // From the datagram that holds the byte before `from`: its end may be
    // `from` or after.
    auto mark = std::lower_bound(marks_.begin(), marks_.end(), from,
                                 [](const Mark& mark, qint64 at) { return mark.position < at; });
    while (mark != marks_.begin() && !std::prev(mark)->datagram)
        --mark;
    if (mark != marks_.begin())
        --mark;
    for (; mark != marks_.end(); ++mark)
        if (mark->cut && mark->position < size_)
            if (const qint64 end = DatagramEnd(mark); end >= from)
                ends.push_back(end);
    return ends;
}
