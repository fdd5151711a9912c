// Finding a pattern in the view's bytes: in a snapshot, so that a worker
// thread can search gigabytes while the view goes on taking data. The
// snapshot's chunks are searched in place, each with the C library's own
// search, and only the few bytes around each border between chunks are
// copied, so a match may straddle one. Matches may overlap, as stepping
// from one match to the next one byte on finds them.
#pragma once

#include "bytestore.h"

#include <QByteArray>
#include <functional>

struct TFindPattern {
    QByteArray bytes;
    // Otherwise letters match in either case, as ISO 8859-1 pairs them,
    // which is how the view shows bytes as characters.
    bool caseSensitive = true;

    bool Empty() const { return bytes.isEmpty(); }
};

class TByteFinder {
public:
    explicit TByteFinder(TFindPattern pattern);

    const TFindPattern& Pattern() const { return pattern_; }
    qint64 Length() const { return pattern_.bytes.size(); }

    // Each match that lies whole within [from, to), in order, until
    // `found` returns false.
    void Each(const TByteSnapshot& bytes, qint64 from, qint64 to, const std::function<bool(qint64)>& found) const;
    // The first match in [from, to), or -1.
    qint64 First(const TByteSnapshot& bytes, qint64 from, qint64 to) const;
    // The last match in [from, to), or -1.
    qint64 Last(const TByteSnapshot& bytes, qint64 from, qint64 to) const;
    qint64 Count(const TByteSnapshot& bytes, qint64 from, qint64 to) const;
    // The same over bytes in memory, positions counted from `data`.
    void EachIn(const char* data, qint64 size, const std::function<bool(qint64)>& found) const;

private:
    // Matches that start in data[0, starts), reading up to data[size).
    bool Scan(const char* data, qint64 size, qint64 starts, qint64 base,
              const std::function<bool(qint64)>& found) const;

    TFindPattern pattern_;
    // The pattern folded to one case, when case does not matter.
    QByteArray folded_;
};

// A byte folded to lower case as ISO 8859-1 pairs letters.
char FoldCase(char c);
