// Where the line breaks (LF bytes) of the text stand. The breaks are kept in
// blocks of a bounded number, each relative to the start of its block, with
// prefix sums over the blocks: an edit shifts only the breaks of its own
// block, so its cost does not depend on how many lines follow it.
// Inserting scans the new bytes 64 at a time and adds their breaks in one go.
#pragma once

#include <QtGlobal>
#include <span>
#include <vector>

class TLineIndex {
public:
    static constexpr qint64 kBlockBreaks = 8192;

    TLineIndex();

    qint64 Size() const { return base_.back(); }
    qint64 BreakCount() const { return first_.back(); }
    qint64 LineCount() const { return BreakCount() + 1; }
    // Where break number `n` stands.
    qint64 Break(qint64 n) const;
    qint64 LineStart(qint64 line) const { return line == 0 ? 0 : Break(line - 1) + 1; }
    // The line that holds `position`: the number of breaks before it.
    qint64 LineOf(qint64 position) const;

    // Records `count` bytes inserted at `position`. Throws std::bad_alloc
    // with the index as it was.
    void Insert(qint64 position, const char* bytes, qint64 count);
    void Remove(qint64 position, qint64 count) noexcept;
    void Clear() noexcept;
    qint64 MemoryBytes() const;

    // The blocks, for those who keep figures per block. A block's revision
    // changes whenever a line that ends at one of its breaks changes; the
    // index's revision changes with every edit.
    quint64 Revision() const { return revision_; }
    qint64 BlockCount() const { return qint64(blocks_.size()); }
    qint64 BlockOfBreak(qint64 n) const;
    qint64 BlockFirstBreak(qint64 block) const { return first_[size_t(block)]; }
    qint64 BlockBreaks(qint64 block) const { return first_[size_t(block) + 1] - first_[size_t(block)]; }
    qint64 BlockBreak(qint64 block, qint64 i) const
    {
        return base_[size_t(block)] + blocks_[size_t(block)].breaks[size_t(i)];
    }
    quint64 BlockRevision(qint64 block) const { return blocks_[size_t(block)].revision; }
    // Where a block starts, and its breaks relative to that, for those who
    // walk every break of a block.
    qint64 BlockBase(qint64 block) const { return base_[size_t(block)]; }
    std::span<const qint64> BlockOffsets(qint64 block) const { return blocks_[size_t(block)].breaks; }

private:
    struct Block {
        std::vector<qint64> breaks;  // relative to the block's start
        qint64 span = 0;
        quint64 revision = 0;
    };

    qint64 BlockAt(qint64 position) const;
    qint64 BlockHolding(qint64 position) const;
    void SplitInsert(qint64 block, qint64 relative, qint64 count);
    void SplitAppend(qint64 block, qint64 relative, qint64 count);
    void Restart(qint64 from) noexcept;
    void TouchLineAt(qint64 position) noexcept;

    std::vector<Block> blocks_;
    std::vector<qint64> base_;   // start of each block, then the size
    std::vector<qint64> first_;  // first break of each block, then the count
    std::vector<qint64> found_;  // breaks of the bytes being inserted
    quint64 revision_ = 0;
};
