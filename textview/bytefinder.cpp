/*
 * Searches bytes for a pattern, exactly or with letter case folded away. The constructor folds the
 * pattern once; a single scanning routine then compares it with contiguous memory and reports hits
 * to a callback that can stop the search. A snapshot search walks the chunks, scanning the border
 * bytes before the chunk itself, which keeps positions ascending. Finding the first or last match
 * and counting are callbacks on top of that walk.
 */
#include "bytefinder.h"

#include <algorithm>
#include <array>
#include <cstring>

namespace {

// How much of the bytes is searched at a time when searching backwards.
constexpr qint64 kBackStep = 1 << 20;

constexpr std::array<char, 256> MakeFold()
{
    std::array<char, 256> fold{};
    for (int c = 0; c < 256; ++c) {
        // 0xD7, the multiplication sign, sits among the capitals but has no lower case, so it
        // stays as it is; 'A' (0x41) becomes 0x61.
        const bool upper = (c >= 'A' && c <= 'Z') || (c >= 0xC0 && c <= 0xDE && c != 0xD7);
        fold[size_t(c)] = char(upper ? c + 0x20 : c);
    }
    return fold;
}

constexpr std::array<char, 256> kFold = MakeFold();

}  // namespace

char FoldCase(char c)
{
    // Where char is signed, a byte such as 0xC0 would index before the table without the cast.
    return kFold[uchar(c)];
}

TByteFinder::TByteFinder(TFindPattern pattern) : pattern_(std::move(pattern))
{
    if (!pattern_.caseSensitive) {
        folded_ = pattern_.bytes;
        for (char& c : folded_)
            c = FoldCase(c);
    }
}

bool TByteFinder::Scan(const char* data, qint64 size, qint64 starts, qint64 base,
                       const std::function<bool(qint64)>& found) const
{
    const qint64 m = Length();
    // A start past size - m has no room for a whole match: with size 10 and m 3, offsets 0 to 7
    // are tried. Both loops below rely on this to stay within the data.
    starts = std::min(starts, size - m + 1);
    if (m == 0 || starts <= 0)
        return true;
    if (pattern_.caseSensitive) {
        const char* const needle = pattern_.bytes.constData();
        qint64 at = 0;
        while (at < starts) {
            // The window ends m - 1 bytes after the last allowed start, so a hit in it begins
            // before `starts`.
            const void* hit = memmem(data + at, size_t(std::min(size - at, starts - at + m - 1)), needle, size_t(m));
            if (!hit)
                return true;
            at = static_cast<const char*>(hit) - data;
            if (!found(base + at))
                return false;
            ++at;
        }
        return true;
    }
    const char* const needle = folded_.constData();
    const char first = needle[0];
    for (qint64 at = 0; at < starts; ++at) {
        if (kFold[uchar(data[at])] != first)
            continue;
        qint64 i = 1;
        while (i < m && kFold[uchar(data[at + i])] == needle[i])
            ++i;
        if (i == m && !found(base + at))
            return false;
    }
    return true;
}

void TByteFinder::EachIn(const char* data, qint64 size, const std::function<bool(qint64)>& found) const
{
    Scan(data, size, size, 0, found);
}

void TByteFinder::Each(const TByteSnapshot& bytes, qint64 from, qint64 to,
                       const std::function<bool(qint64)>& found) const
{
    const qint64 m = Length();
    from = std::max<qint64>(from, 0);
    to = std::min(to, bytes.Size());
    if (m == 0 || to - from < m)
        return;
    // The last m - 1 bytes before the piece, followed by as many of the
    // piece: what a match across the border lies in.
    QByteArray border;
    border.reserve(2 * (m - 1));
    qint64 position = from;
    while (position < to) {
        qint64 length = 0;
        const char* piece = bytes.Piece(position, &length);
        length = std::min(length, to - position);
        if (!border.isEmpty()) {
            const qint64 carried = border.size();
            const qint64 taken = std::min(length, m - 1);
            border.append(piece, taken);
            // Only starts among the carried bytes count here; a match wholly in the piece is left
            // to the scan below, so it is reported once.
            if (!Scan(border.constData(), border.size(), carried, position - carried, found))
                return;
        }
        if (!Scan(piece, length, length, position, found))
            return;
        // What of the bytes so far may start a match that ends further on.
        if (m > 1) {
            // A piece shorter than m - 1 was appended whole above if a border existed: with m = 5,
            // pieces of 3 and 2 bytes make 5, of which the last 4 stay.
            if (length >= m - 1)
                border = QByteArray(piece + length - (m - 1), m - 1);
            else if (border.isEmpty())
                border = QByteArray(piece, length);
            else
                border = border.right(m - 1);
        }
        position += length;
    }
}

qint64 TByteFinder::First(const TByteSnapshot& bytes, qint64 from, qint64 to) const
{
    qint64 first = -1;
    Each(bytes, from, to, [&first](qint64 at) {
        first = at;
        return false;
    });
    return first;
}

qint64 TByteFinder::Last(const TByteSnapshot& bytes, qint64 from, qint64 to) const
{
    from = std::max<qint64>(from, 0);
    to = std::min(to, bytes.Size());
    const qint64 m = Length();
    qint64 end = to;
    while (end - from >= m && m > 0) {
        // A window covers at most kBackStep starts. From 0 with m = 4 and end = 3000000, start is
        // 1951421 and the next end 1951424, whose last possible start is 1951420: no gap and no
        // repeat.
        const qint64 start = std::max(from, end - m + 1 - kBackStep);
        qint64 last = -1;
        Each(bytes, start, end, [&last](qint64 at) {
            last = at;
            return true;
        });
        if (last >= 0)
            return last;
        // Matches that end past `start + m - 1` have all been seen.
        end = start + m - 1;
        if (start == from)
            break;
    }
    return -1;
}

qint64 TByteFinder::Count(const TByteSnapshot& bytes, qint64 from, qint64 to) const
{
    qint64 count = 0;
    Each(bytes, from, to, [&count](qint64) {
        ++count;
        return true;
    });
    return count;
}
