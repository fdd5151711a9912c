#include "bytestore.h"

#include <algorithm>
#include <cstring>
#include <new>
#include <sys/mman.h>

namespace {

// A chunk sits at an address aligned to a large page, so that the system
// backs it with one large page: a stream of megabytes would otherwise take
// a page fault every 4 KiB, and those cost more than the bytes themselves.
char* NewChunk()
{
    constexpr size_t size = TByteStore::kChunk;
    void* raw = ::mmap(nullptr, 2 * size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (raw == MAP_FAILED)
        throw std::bad_alloc();
    char* begin = static_cast<char*>(raw);
    char* aligned = reinterpret_cast<char*>((reinterpret_cast<quintptr>(begin) + size - 1) & ~quintptr(size - 1));
    if (aligned > begin)
        ::munmap(begin, size_t(aligned - begin));
    ::munmap(aligned + size, size_t(begin + 2 * size - (aligned + size)));
    ::madvise(aligned, size, MADV_HUGEPAGE);
    // Where no large page is free, the pages are faulted in with one call
    // rather than one by one as the bytes arrive: a fault costs more than
    // the bytes it makes room for.
    ::madvise(aligned, size, MADV_POPULATE_WRITE);
    return aligned;
}

void FreeChunk(char* data)
{
    ::munmap(data, size_t(TByteStore::kChunk));
}

// A chunk's memory, given back when neither the store nor a snapshot holds
// it any longer. Should the bookkeeping not be had, the memory goes back at
// once.
std::shared_ptr<char> OwnedChunk()
{
    return std::shared_ptr<char>(NewChunk(), FreeChunk);
}

// Chunks taken before an edit changes anything; those not handed over are
// given back, so a failed edit leaks nothing.
class ChunkReserve {
public:
    explicit ChunkReserve(qint64 count)
    {
        chunks_.reserve(size_t(count));
        for (qint64 i = 0; i < count; ++i)
            chunks_.push_back(OwnedChunk());
    }
    std::shared_ptr<char> Take()
    {
        std::shared_ptr<char> memory = std::move(chunks_.back());
        chunks_.pop_back();
        return memory;
    }

private:
    std::vector<std::shared_ptr<char>> chunks_;
};

}  // namespace

TByteStore::~TByteStore()
{
    Clear();
}

qint64 TByteStore::ChunkAt(qint64 position) const
{
    // The first chunk whose end reaches `position`.
    const auto it = std::lower_bound(starts_.begin() + 1, starts_.end(), position);
    return std::min<qint64>(qint64(it - starts_.begin()) - 1, qint64(chunks_.size()) - 1);
}

qint64 TByteStore::ChunkHolding(qint64 position) const
{
    const auto it = std::upper_bound(starts_.begin(), starts_.end(), position);
    return qint64(it - starts_.begin()) - 1;
}

char TByteStore::At(qint64 position) const
{
    const qint64 i = ChunkHolding(position);
    return chunks_[size_t(i)].data()[position - starts_[size_t(i)]];
}

const char* TByteStore::Piece(qint64 position, qint64* length) const
{
    if (position >= Size()) {
        *length = 0;
        return nullptr;
    }
    const qint64 i = ChunkHolding(position);
    const qint64 offset = position - starts_[size_t(i)];
    *length = chunks_[size_t(i)].size - offset;
    return chunks_[size_t(i)].data() + offset;
}

const char* TByteSnapshot::Piece(qint64 position, qint64* length) const
{
    if (position < 0 || position >= Size()) {
        *length = 0;
        return nullptr;
    }
    const qint64 i = qint64(std::upper_bound(starts_.begin(), starts_.end(), position) - starts_.begin()) - 1;
    const qint64 offset = position - starts_[size_t(i)];
    *length = starts_[size_t(i) + 1] - position;
    return chunks_[size_t(i)].get() + offset;
}

TByteSnapshot TByteStore::Snapshot() const
{
    TByteSnapshot snapshot;
    snapshot.chunks_.reserve(chunks_.size());
    for (const Chunk& chunk : chunks_)
        snapshot.chunks_.push_back(chunk.memory);
    snapshot.starts_ = starts_;
    return snapshot;
}

qint64 TByteStore::AppendShared(const TByteSnapshot& snapshot, qint64 position)
{
    const auto after = std::upper_bound(snapshot.starts_.begin(), snapshot.starts_.end(), position);
    if (after == snapshot.starts_.begin() || after == snapshot.starts_.end() || *std::prev(after) != position)
        return 0;
    const size_t i = size_t(after - snapshot.starts_.begin()) - 1;
    const qint64 size = snapshot.starts_[i + 1] - position;
    chunks_.reserve(chunks_.size() + 1);
    starts_.reserve(chunks_.capacity() + 1);
    // Marked as written to its end: whatever the owner puts in it later,
    // any edit here copies it first.
    chunks_.push_back({std::const_pointer_cast<char>(snapshot.chunks_[i]), size, kChunk});
    Restart(qint64(chunks_.size()) - 1);
    return size;
}

void TByteStore::Unshare(qint64 i)
{
    Chunk& chunk = chunks_[size_t(i)];
    if (chunk.memory.use_count() == 1)
        return;
    std::shared_ptr<char> own = OwnedChunk();
    std::memcpy(own.get(), chunk.data(), size_t(chunk.size));
    chunk.memory = std::move(own);
    chunk.written = chunk.size;
}

std::shared_ptr<const char> TByteStore::Share(qint64 position, qint64 length, const char** bytes) const
{
    *bytes = nullptr;
    if (length <= 0 || position < 0 || position + length > Size())
        return nullptr;
    const qint64 i = ChunkHolding(position);
    const Chunk& chunk = chunks_[size_t(i)];
    if (position + length != starts_[size_t(i)] + chunk.size)
        return nullptr;
    *bytes = chunk.data() + (position - starts_[size_t(i)]);
    return chunk.memory;
}

void TByteStore::CopyOut(qint64 position, qint64 length, char* to) const
{
    while (length > 0) {
        qint64 piece = 0;
        const char* from = Piece(position, &piece);
        piece = std::min(piece, length);
        std::memcpy(to, from, size_t(piece));
        to += piece;
        position += piece;
        length -= piece;
    }
}

QByteArray TByteStore::Mid(qint64 position, qint64 length) const
{
    position = std::clamp<qint64>(position, 0, Size());
    length = std::clamp<qint64>(length, 0, Size() - position);
    QByteArray bytes(qsizetype(length), Qt::Uninitialized);
    CopyOut(position, length, bytes.data());
    return bytes;
}

void TByteStore::Restart(qint64 from) noexcept
{
    starts_.resize(chunks_.size() + 1);
    for (size_t i = size_t(from); i < chunks_.size(); ++i)
        starts_[i + 1] = starts_[i] + chunks_[i].size;
}

void TByteStore::Insert(qint64 position, const char* bytes, qint64 count)
{
    if (count <= 0)
        return;
    position = std::clamp<qint64>(position, 0, Size());
    if (chunks_.empty()) {
        chunks_.reserve(1);
        starts_.reserve(2);
        chunks_.push_back({OwnedChunk(), 0, 0});
        Restart(0);
    }
    const qint64 i = ChunkAt(position);
    const qint64 offset = position - starts_[size_t(i)];
    // A private copy holds the same bytes, so the store reads the same
    // should what follows fail. Bytes arriving after all a chunk ever held
    // change nothing a holder of it reads.
    if (offset < chunks_[size_t(i)].written)
        Unshare(i);
    const qint64 tail = chunks_[size_t(i)].size - offset;
    if (chunks_[size_t(i)].size + count <= kChunk) {
        Chunk& chunk = chunks_[size_t(i)];
        std::memmove(chunk.data() + offset + count, chunk.data() + offset, size_t(tail));
        std::memcpy(chunk.data() + offset, bytes, size_t(count));
        chunk.size += count;
        chunk.written = std::max(chunk.written, chunk.size);
        Restart(i);
        return;
    }
    // The chunk keeps what stands before the position and is filled up with
    // the new bytes; the rest of them fill new chunks, and what stood after
    // the position gets a chunk of its own, so that the next bytes arriving
    // at the same place again land at the end of a chunk.
    const qint64 kept = std::min(count, kChunk - offset);
    const qint64 fresh = (count - kept + kChunk - 1) / kChunk + (tail > 0 ? 1 : 0);
    ChunkReserve reserve(fresh);
    chunks_.reserve(chunks_.size() + size_t(fresh));
    starts_.reserve(chunks_.capacity() + 1);

    std::vector<Chunk> added;
    added.reserve(size_t(fresh));
    Chunk& chunk = chunks_[size_t(i)];
    for (qint64 at = kept; at < count; at += kChunk) {
        const qint64 n = std::min(kChunk, count - at);
        std::shared_ptr<char> memory = reserve.Take();
        std::memcpy(memory.get(), bytes + at, size_t(n));
        added.push_back({std::move(memory), n, n});
    }
    if (tail > 0) {
        std::shared_ptr<char> memory = reserve.Take();
        std::memcpy(memory.get(), chunk.data() + offset, size_t(tail));
        added.push_back({std::move(memory), tail, tail});
    }
    std::memcpy(chunk.data() + offset, bytes, size_t(kept));
    chunk.size = offset + kept;
    chunk.written = std::max(chunk.written, chunk.size);
    chunks_.insert(chunks_.begin() + i + 1, std::make_move_iterator(added.begin()),
                   std::make_move_iterator(added.end()));
    Restart(i);
}

void TByteStore::PrepareRemove(qint64 position, qint64 count)
{
    position = std::clamp<qint64>(position, 0, Size());
    count = std::clamp<qint64>(count, 0, Size() - position);
    if (count == 0)
        return;
    // Only the chunk where the removal ends has bytes moved; one that
    // merely loses its end keeps its bytes where they are.
    Unshare(ChunkHolding(position + count - 1));
}

void TByteStore::Remove(qint64 position, qint64 count)
{
    position = std::clamp<qint64>(position, 0, Size());
    count = std::clamp<qint64>(count, 0, Size() - position);
    if (count == 0)
        return;
    PrepareRemove(position, count);
    const qint64 first = ChunkHolding(position);
    const qint64 last = ChunkHolding(position + count - 1);
    if (first == last) {
        Chunk& chunk = chunks_[size_t(first)];
        const qint64 offset = position - starts_[size_t(first)];
        std::memmove(chunk.data() + offset, chunk.data() + offset + count, size_t(chunk.size - offset - count));
        chunk.size -= count;
    } else {
        chunks_[size_t(first)].size = position - starts_[size_t(first)];
        for (qint64 i = first + 1; i < last; ++i)
            chunks_[size_t(i)].size = 0;
        Chunk& end = chunks_[size_t(last)];
        const qint64 cut = position + count - starts_[size_t(last)];
        std::memmove(end.data(), end.data() + cut, size_t(end.size - cut));
        end.size -= cut;
    }
    // Emptied chunks go back to the system, or to the snapshots holding them.
    auto keep = std::remove_if(chunks_.begin() + first, chunks_.begin() + last + 1,
                               [](const Chunk& chunk) { return chunk.size == 0; });
    chunks_.erase(keep, chunks_.begin() + last + 1);
    Restart(std::min<qint64>(first, qint64(chunks_.size())));
}

void TByteStore::Clear() noexcept
{
    chunks_.clear();
    starts_.assign(1, 0);
}

qint64 TByteStore::MemoryBytes() const
{
    return qint64(chunks_.size()) * kChunk + qint64(chunks_.capacity() * sizeof(Chunk)) +
           qint64(starts_.capacity() * sizeof(qint64));
}
