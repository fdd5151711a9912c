/*
 * Tracks the LF positions through inserts and removals, and finds breaks and lines by binary
 * search, first over the blocks and then inside one. base_ and first_ hold running sums with one
 * entry more than there are blocks. Each edit changes the blocks, then calls Restart to bring the
 * sums up to date, and only then TouchLineAt, which searches with those sums.
 */
#include "lineindex.h"

#include <algorithm>
#include <bit>
#include <cstring>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

namespace {

// Received lines are short, so a memchr call per line costs more in calls
// than in bytes; comparing 64 bytes at a time and walking the bits of the
// result costs the same for one break or many.
void FindBreaks(const char* bytes, qint64 count, std::vector<qint64>& found)
{
    qint64 i = 0;
#if defined(__SSE2__)
    const __m128i lineFeed = _mm_set1_epi8('\n');
    const auto mask = [&](qint64 at) {
        const __m128i block = _mm_loadu_si128(reinterpret_cast<const __m128i*>(bytes + at));
        return quint64(quint16(_mm_movemask_epi8(_mm_cmpeq_epi8(block, lineFeed))));
    };
    for (; i + 64 <= count; i += 64) {
        // Four 16-bit masks make one 64-bit mask whose bit k stands for byte i + k: a break at
        // byte 20 is bit 4 of the second mask, shifted by 16. `m &= m - 1` clears the lowest set
        // bit, so breaks come out in ascending order.
        for (quint64 m = mask(i) | mask(i + 16) << 16 | mask(i + 32) << 32 | mask(i + 48) << 48; m != 0; m &= m - 1)
            found.push_back(i + std::countr_zero(m));
    }
#endif
    // Takes the bytes left over from the 64-byte steps, or all of them without SSE2.
    for (const char* p = bytes + i; (p = static_cast<const char*>(std::memchr(p, '\n', size_t(bytes + count - p))));
         ++p)
        found.push_back(p - bytes);
}

}  // namespace

qint64 TLineIndex::BlockAt(qint64 position) const
{
    // The first block whose end reaches `position`: data arriving at the
    // border between two blocks extends the earlier one.
    const auto it = std::lower_bound(base_.begin() + 1, base_.end(), position);
    return std::min<qint64>(qint64(it - base_.begin()) - 1, BlockCount() - 1);
}

// Unlike BlockAt, a border belongs to the later block: with blocks starting at 0 and 100, position
// 100 is in block 1 here but in block 0 there. The size is left out of the search, so the end of
// the text falls in the last block.
qint64 TLineIndex::BlockHolding(qint64 position) const
{
    const auto it = std::upper_bound(base_.begin(), base_.end() - 1, position);
    return qint64(it - base_.begin()) - 1;
}

qint64 TLineIndex::BlockOfBreak(qint64 n) const
{
    // A block without breaks has the same first_ as the next one; upper_bound passes over it to
    // the block that really has break `n`. `n` must be below BreakCount, or the result is past the
    // last block.
    const auto it = std::upper_bound(first_.begin(), first_.end(), n);
    return qint64(it - first_.begin()) - 1;
}

qint64 TLineIndex::Break(qint64 n) const
{
    const qint64 block = BlockOfBreak(n);
    return BlockBreak(block, n - first_[size_t(block)]);
}

qint64 TLineIndex::LineOf(qint64 position) const
{
    position = std::clamp<qint64>(position, 0, Size());
    const qint64 block = BlockHolding(position);
    const std::vector<qint64>& breaks = blocks_[size_t(block)].breaks;
    const auto it = std::lower_bound(breaks.begin(), breaks.end(), position - base_[size_t(block)]);
    return first_[size_t(block)] + qint64(it - breaks.begin());
}

// Recomputes the sums after block `from`, whose own entries must already be right. The resizes
// must not allocate here, which is why the split methods reserve room beforehand.
void TLineIndex::Restart(qint64 from) noexcept
{
    base_.resize(blocks_.size() + 1);
    first_.resize(blocks_.size() + 1);
    for (size_t b = size_t(from); b < blocks_.size(); ++b) {
        base_[b + 1] = base_[b] + blocks_[b].span;
        first_[b + 1] = first_[b] + qint64(blocks_[b].breaks.size());
    }
}

// The break that ends an edited line may stand in a later block than the edit, so that block gets
// a new revision too. The last line has no break and marks nothing.
void TLineIndex::TouchLineAt(qint64 position) noexcept
{
    const qint64 line = LineOf(position);
    if (line < BreakCount())
        blocks_[size_t(BlockOfBreak(line))].revision = ++revision_;
}

void TLineIndex::Insert(qint64 position, const char* bytes, qint64 count)
{
    if (count <= 0)
        return;
    position = std::clamp<qint64>(position, 0, Size());
    found_.clear();
    FindBreaks(bytes, count, found_);

    const qint64 b = BlockAt(position);
    const qint64 relative = position - base_[size_t(b)];
    Block& block = blocks_[size_t(b)];
    const size_t total = block.breaks.size() + found_.size();
    // An overfull block is split in one of two ways, depending on whether any old break stands at
    // or after the insertion point.
    if (total > size_t(kBlockBreaks) && (block.breaks.empty() || block.breaks.back() < relative)) {
        SplitAppend(b, relative, count);
    } else if (total > size_t(kBlockBreaks)) {
        SplitInsert(b, relative, count);
    } else {
        if (block.breaks.capacity() < total)
            block.breaks.reserve(size_t(kBlockBreaks));
        // A break exactly at the insertion point moves as well, since the new bytes go in before
        // it.
        const auto at = std::lower_bound(block.breaks.begin(), block.breaks.end(), relative);
        for (auto it = at; it != block.breaks.end(); ++it)
            *it += count;
        for (qint64& offset : found_)
            offset += relative;
        block.breaks.insert(at, found_.begin(), found_.end());
        block.span += count;
        block.revision = ++revision_;
    }
    Restart(b);
    TouchLineAt(position + count);
}

// Data arriving after the last break of a block, as a stream does: the
// block is filled up in place and the rest of the new breaks start blocks
// of their own, so the breaks already there are not copied again.
void TLineIndex::SplitAppend(qint64 b, qint64 relative, qint64 count)
{
    const size_t room = size_t(kBlockBreaks) - blocks_[size_t(b)].breaks.size();
    blocks_[size_t(b)].breaks.reserve(size_t(kBlockBreaks));
    // Rounds up: with 8000 breaks in the block and 10000 arriving, 192 fit and the other 9808 need
    // two blocks, of 8192 and 1616.
    const size_t pieces = (found_.size() - room + size_t(kBlockBreaks) - 1) / size_t(kBlockBreaks);
    std::vector<Block> added(pieces);
    // Each block ends right after its last break; the last takes the rest.
    qint64 start = room > 0 ? relative + found_[room - 1] + 1 : blocks_[size_t(b)].breaks.back() + 1;
    const qint64 firstSpan = start;
    for (size_t p = 0; p < pieces; ++p) {
        const size_t from = room + p * size_t(kBlockBreaks);
        const size_t to = std::min(from + size_t(kBlockBreaks), found_.size());
        Block& piece = added[p];
        piece.breaks.reserve(size_t(kBlockBreaks));
        for (size_t i = from; i < to; ++i)
            piece.breaks.push_back(relative + found_[i] - start);
        const qint64 end = p + 1 < pieces ? relative + found_[to - 1] + 1 : blocks_[size_t(b)].span + count;
        piece.span = end - start;
        start = end;
    }
    blocks_.reserve(blocks_.size() + pieces);
    base_.reserve(blocks_.capacity() + 1);
    first_.reserve(blocks_.capacity() + 1);
    // Nothing below allocates: the index changes whole or not at all.
    Block& block = blocks_[size_t(b)];
    for (size_t i = 0; i < room; ++i)
        block.breaks.push_back(relative + found_[i]);
    block.span = firstSpan;
    block.revision = ++revision_;
    for (Block& piece : added)
        piece.revision = ++revision_;
    blocks_.insert(blocks_.begin() + b + 1, std::make_move_iterator(added.begin()),
                   std::make_move_iterator(added.end()));
}

// The breaks before the position and the new ones fill blocks in turn; the
// breaks after it keep a block of their own, so that the next bytes
// arriving at the same place land at the end of a block again.
void TLineIndex::SplitInsert(qint64 b, qint64 relative, qint64 count)
{
    const Block& old = blocks_[size_t(b)];
    const size_t keep = size_t(std::lower_bound(old.breaks.begin(), old.breaks.end(), relative) - old.breaks.begin());
    std::vector<qint64> all;
    all.reserve(old.breaks.size() + found_.size());
    all.insert(all.end(), old.breaks.begin(), old.breaks.begin() + qsizetype(keep));
    for (qint64 offset : found_)
        all.push_back(relative + offset);
    // From here on, `all` holds the old breaks after the insertion, already shifted by `count`.
    const size_t suffix = all.size();
    for (size_t i = keep; i < old.breaks.size(); ++i)
        all.push_back(old.breaks[i] + count);

    const qint64 span = old.span + count;
    const qint64 cut = relative + count;
    std::vector<Block> added;
    added.reserve(suffix / size_t(kBlockBreaks) + 2);
    qint64 start = 0;
    for (size_t p = 0; p < suffix; p += size_t(kBlockBreaks)) {
        const size_t q = std::min(p + size_t(kBlockBreaks), suffix);
        // A full piece ends after its last break; the last one before the old breaks runs to the
        // end of the inserted bytes. One break put after 5000 of 8192 gives a piece of 5001 and
        // leaves 3192 for the block below.
        const qint64 end = q < suffix ? all[q - 1] + 1 : suffix < all.size() ? cut : span;
        Block piece;
        piece.breaks.reserve(q - p);
        for (size_t i = p; i < q; ++i)
            piece.breaks.push_back(all[i] - start);
        piece.span = end - start;
        added.push_back(std::move(piece));
        start = end;
    }
    if (suffix < all.size()) {
        Block piece;
        piece.breaks.reserve(all.size() - suffix);
        for (size_t i = suffix; i < all.size(); ++i)
            piece.breaks.push_back(all[i] - cut);
        piece.span = span - cut;
        added.push_back(std::move(piece));
    }
    // This may move the blocks, so `old` must not be used from here on.
    blocks_.reserve(blocks_.size() + added.size());
    base_.reserve(blocks_.capacity() + 1);
    first_.reserve(blocks_.capacity() + 1);
    // Nothing below allocates: the index changes whole or not at all.
    for (Block& piece : added)
        piece.revision = ++revision_;
    blocks_[size_t(b)] = std::move(added.front());
    blocks_.insert(blocks_.begin() + b + 1, std::make_move_iterator(added.begin() + 1),
                   std::make_move_iterator(added.end()));
}

void TLineIndex::Remove(qint64 position, qint64 count) noexcept
{
    position = std::clamp<qint64>(position, 0, Size());
    count = std::clamp<qint64>(count, 0, Size() - position);
    if (count == 0)
        return;
    const qint64 end = position + count;
    const qint64 first = BlockHolding(position);
    // Looks up the last removed byte, not `end`, so a removal that stops at a border leaves the
    // next block alone.
    const qint64 last = BlockHolding(end - 1);
    for (qint64 b = first; b <= last; ++b) {
        Block& block = blocks_[size_t(b)];
        // base_ keeps the positions from before the removal until Restart, so every block in the
        // loop is measured against the same old text.
        const qint64 from = std::max(position, base_[size_t(b)]) - base_[size_t(b)];
        const qint64 to = std::min(end, base_[size_t(b)] + block.span) - base_[size_t(b)];
        const auto lo = std::lower_bound(block.breaks.begin(), block.breaks.end(), from);
        const auto hi = std::lower_bound(lo, block.breaks.end(), to);
        for (auto it = hi; it != block.breaks.end(); ++it)
            *it -= to - from;
        block.breaks.erase(lo, hi);
        block.span -= to - from;
        block.revision = ++revision_;
    }
    // Emptied blocks go; one always stays.
    auto keep = std::remove_if(blocks_.begin() + first, blocks_.begin() + last + 1,
                               [](const Block& block) { return block.span == 0; });
    // remove_if leaves `keep` at the front only if every block in the range is empty; when the
    // range is also the whole index, the first is spared.
    if (keep == blocks_.begin() && blocks_.begin() + last + 1 == blocks_.end())
        ++keep;
    blocks_.erase(keep, blocks_.begin() + last + 1);
    // When the tail blocks are gone, `first` can lie past the last one left.
    Restart(std::min<qint64>(first, BlockCount() - 1));
    // Removing a break joins two lines, and the joined line may end in a block the loop did not
    // touch.
    TouchLineAt(position);
}

TLineIndex::TLineIndex() : blocks_(1), base_(2, 0), first_(2, 0) {}

void TLineIndex::Clear() noexcept
{
    blocks_.erase(blocks_.begin() + 1, blocks_.end());
    blocks_.front() = Block{};
    // The revision goes on counting instead of starting over, so figures kept for the old text do
    // not match the empty block.
    blocks_.front().revision = ++revision_;
    base_.resize(2);
    first_.resize(2);
    base_[1] = first_[1] = 0;
}

qint64 TLineIndex::MemoryBytes() const
{
    // Counts capacity rather than size, since blocks reserve room ahead of their breaks.
    qint64 bytes = qint64(blocks_.capacity() * sizeof(Block) +
                          (base_.capacity() + first_.capacity() + found_.capacity()) * sizeof(qint64));
    for (const Block& block : blocks_)
        bytes += qint64(block.breaks.capacity() * sizeof(qint64));
    return bytes;
}
