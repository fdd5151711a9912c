#include "textstore.h"

#include <algorithm>
#include <cstring>

QByteArray TTextStore::Mid(qint64 position, qint64 length) const
{
    position = std::clamp<qint64>(position, 0, Size());
    length = std::clamp<qint64>(length, 0, Size() - position);
    return QByteArray(data_.data() + position, static_cast<qsizetype>(length));
}

qint64 TTextStore::LineLimit(qint64 line) const
{
    return line + 1 < LineCount() ? LineStart(line + 1) : Size();
}

qint64 TTextStore::LineEnd(qint64 line) const
{
    if (line + 1 >= LineCount())
        return Size();
    qint64 end = LineStart(line + 1) - 1;
    if (end > LineStart(line) && data_[static_cast<size_t>(end - 1)] == '\r')
        --end;
    return end;
}

qint64 TTextStore::LineOf(qint64 position) const
{
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), position);
    return static_cast<qint64>(it - starts_.begin()) - 1;
}

void TTextStore::Reserve(qint64 extra)
{
    // Grow by a quarter rather than doubling: a long stream then costs little
    // more memory than its own size.
    const size_t needed = data_.size() + static_cast<size_t>(extra);
    if (needed > data_.capacity())
        data_.reserve(std::max(needed, data_.size() + data_.size() / 4 + 4096));
}

void TTextStore::Insert(qint64 position, const char* bytes, qint64 count)
{
    if (count <= 0)
        return;
    position = std::clamp<qint64>(position, 0, Size());
    const qint64 line = LineOf(position);
    Reserve(count);
    data_.insert(data_.begin() + position, bytes, bytes + count);

    auto tail = starts_.begin() + line + 1;
    for (auto it = tail; it != starts_.end(); ++it)
        *it += count;
    std::vector<qint64> added;
    for (const char* p = bytes; (p = static_cast<const char*>(std::memchr(p, '\n', bytes + count - p))); ++p)
        added.push_back(position + (p - bytes) + 1);
    if (tail == starts_.end() && starts_.capacity() < starts_.size() + added.size())
        starts_.reserve(std::max(starts_.size() + added.size(), starts_.size() + starts_.size() / 4 + 256));
    starts_.insert(starts_.begin() + line + 1, added.begin(), added.end());
}

void TTextStore::Remove(qint64 position, qint64 count)
{
    position = std::clamp<qint64>(position, 0, Size());
    count = std::clamp<qint64>(count, 0, Size() - position);
    if (count == 0)
        return;
    data_.erase(data_.begin() + position, data_.begin() + position + count);
    const auto first = std::upper_bound(starts_.begin(), starts_.end(), position);
    const auto last = std::upper_bound(first, starts_.end(), position + count);
    for (auto it = last; it != starts_.end(); ++it)
        *it -= count;
    starts_.erase(first, last);
}

void TTextStore::Clear()
{
    data_ = {};
    starts_.assign(1, 0);
}
