#include "textstore.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace {

// Growth goes in steps of whole large pages, each step at an address
// aligned to one, so that the system can back the buffer with large pages:
// a stream of megabytes would otherwise take a page fault every 4 KiB, and
// those cost more than the bytes themselves.
constexpr qint64 kLargePage = 2 << 20;

qint64 RoundUp(qint64 size)
{
    return (size + kLargePage - 1) / kLargePage * kLargePage;
}

char* AlignedReservation(qint64 size)
{
    void* raw = ::mmap(nullptr, size_t(size + kLargePage), PROT_NONE, MAP_PRIVATE | MAP_ANONYMOUS | MAP_NORESERVE,
                       -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    char* begin = static_cast<char*>(raw);
    char* aligned = reinterpret_cast<char*>((reinterpret_cast<quintptr>(begin) + kLargePage - 1) &
                                            ~quintptr(kLargePage - 1));
    if (aligned > begin)
        ::munmap(begin, size_t(aligned - begin));
    if (char* tail = aligned + size; tail < begin + size + kLargePage)
        ::munmap(tail, size_t(begin + size + kLargePage - tail));
    return aligned;
}

}  // namespace

TByteBuffer::~TByteBuffer()
{
    clear();
}

void TByteBuffer::Reserve(qint64 capacity)
{
    // Grow by a quarter rather than doubling: a long stream then costs
    // little more memory than its own size, and remapping moves no bytes.
    capacity = RoundUp(std::max(capacity, capacity_ + capacity_ / 4));
    void* grown;
    if (!data_) {
        grown = ::mmap(AlignedReservation(capacity), size_t(capacity), PROT_READ | PROT_WRITE,
                       MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED, -1, 0);
    } else {
        grown = ::mremap(data_, size_t(capacity_), size_t(capacity), 0);
        if (grown == MAP_FAILED)
            grown = ::mremap(data_, size_t(capacity_), size_t(capacity), MREMAP_MAYMOVE | MREMAP_FIXED,
                             AlignedReservation(capacity));
    }
    if (grown == MAP_FAILED)
        throw std::bad_alloc();
    ::madvise(grown, size_t(capacity), MADV_HUGEPAGE);
    data_ = static_cast<char*>(grown);
    capacity_ = capacity;
}

void TByteBuffer::InsertSlow(qint64 position, const char* bytes, qint64 count)
{
    if (size_ + count > capacity_)
        Reserve(size_ + count);
    if (size_ + count > populated_) {
        // Fault the pages in a few megabytes at a time, in one call, rather
        // than one by one as the bytes arrive; never so many at once that
        // the window would stall.
        const qint64 until = std::min(capacity_, RoundUp(size_ + count) + 4 * kLargePage);
        ::madvise(data_ + populated_, size_t(until - populated_), MADV_POPULATE_WRITE);
        populated_ = until;
    }
    std::memmove(data_ + position + count, data_ + position, size_t(size_ - position));
    std::memcpy(data_ + position, bytes, size_t(count));
    size_ += count;
}

void TByteBuffer::erase(qint64 position, qint64 count)
{
    std::memmove(data_ + position, data_ + position + count, size_t(size_ - position - count));
    size_ -= count;
}

void TByteBuffer::clear()
{
    if (data_)
        ::munmap(data_, size_t(capacity_));
    data_ = nullptr;
    size_ = capacity_ = populated_ = 0;
}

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
    if (end > LineStart(line) && data_.data()[end - 1] == '\r')
        --end;
    return end;
}

qint64 TTextStore::LineOf(qint64 position) const
{
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), position);
    return static_cast<qint64>(it - starts_.begin()) - 1;
}

void TTextStore::Insert(qint64 position, const char* bytes, qint64 count)
{
    if (count <= 0)
        return;
    position = std::clamp<qint64>(position, 0, Size());
    const qint64 line = LineOf(position);
    data_.insert(position, bytes, count);

    const auto forEachBreak = [&](auto&& record) {
        for (const char* p = bytes; (p = static_cast<const char*>(std::memchr(p, '\n', size_t(bytes + count - p))));
             ++p)
            record(position + (p - bytes) + 1);
    };
    if (line + 1 == LineCount()) {
        forEachBreak([this](qint64 start) { starts_.push_back(start); });
        return;
    }
    for (auto it = starts_.begin() + line + 1; it != starts_.end(); ++it)
        *it += count;
    std::vector<qint64> added;
    forEachBreak([&added](qint64 start) { added.push_back(start); });
    starts_.insert(line + 1, added.data(), qint64(added.size()));
}

void TTextStore::Remove(qint64 position, qint64 count)
{
    position = std::clamp<qint64>(position, 0, Size());
    count = std::clamp<qint64>(count, 0, Size() - position);
    if (count == 0)
        return;
    data_.erase(position, count);
    qint64* first = std::upper_bound(starts_.begin(), starts_.end(), position);
    qint64* last = std::upper_bound(first, starts_.end(), position + count);
    for (qint64* it = last; it != starts_.end(); ++it)
        *it -= count;
    starts_.erase(first - starts_.begin(), last - first);
}

void TTextStore::Clear()
{
    data_.clear();
    starts_.assign(1, 0);
}
