// The bytes of the text, in chunks of one large page each. An edit moves
// at most the bytes of one chunk, so its cost does not depend on the size
// of the text; data that keeps arriving at one place fills chunks in turn
// and moves nothing. Every operation either completes or, when memory runs
// out, throws std::bad_alloc with the bytes as they were.
//
// A snapshot shares the chunks instead of copying them; a chunk is copied
// only when an edit would change it while a snapshot still holds it, so
// taking one costs the number of chunks, not the bytes.
#pragma once

#include <QByteArray>
#include <QtGlobal>
#include <memory>
#include <vector>

// The bytes of a store at one moment. It can be read on any thread while
// the store goes on changing.
class TByteSnapshot {
public:
    qint64 Size() const { return starts_.back(); }
    // As TByteStore::Piece.
    const char* Piece(qint64 position, qint64* length) const;

private:
    friend class TByteStore;
    std::vector<std::shared_ptr<const char>> chunks_;
    std::vector<qint64> starts_ = {0};
};

class TByteStore {
public:
    static constexpr qint64 kChunk = 2 << 20;

    TByteStore() = default;
    TByteStore(const TByteStore&) = delete;
    TByteStore& operator=(const TByteStore&) = delete;
    ~TByteStore();

    qint64 Size() const { return starts_.back(); }
    char At(qint64 position) const;
    // The bytes from `position` to the end of its chunk, at least one byte
    // unless `position` is the end of the text.
    const char* Piece(qint64 position, qint64* length) const;
    QByteArray Mid(qint64 position, qint64 length) const;
    void CopyOut(qint64 position, qint64 length, char* to) const;

    void Insert(qint64 position, const char* bytes, qint64 count);
    // Cannot fail unless a snapshot shares a chunk the removal changes.
    void Remove(qint64 position, qint64 count);
    // Copies the chunks a removal of these bytes would change now, so that
    // the removal itself cannot fail.
    void PrepareRemove(qint64 position, qint64 count);
    void Clear() noexcept;
    TByteSnapshot Snapshot() const;
    // The snapshot's bytes from `position`, a place where one of its chunks
    // begins, to that chunk's end, put after the bytes held: the chunk is
    // shared, not copied, and copied should an edit change it. Returns how
    // many bytes came.
    qint64 AppendShared(const TByteSnapshot& snapshot, qint64 position);
    // The memory holding these bytes, when they lie in one chunk and end
    // where its bytes end (so that bytes arriving after them move nothing),
    // else null; `*bytes` is set to where they are. Held, it keeps them as
    // they are now whatever the store does next.
    std::shared_ptr<const char> Share(qint64 position, qint64 length, const char** bytes) const;

    qint64 MemoryBytes() const;
    qint64 ChunkCount() const { return qint64(chunks_.size()); }

private:
    struct Chunk {
        std::shared_ptr<char> memory;
        qint64 size;
        // How far bytes were ever put: a holder of the memory may still read
        // up to here, so only bytes added beyond it leave the chunk shared.
        qint64 written;
        char* data() const { return memory.get(); }
    };

    // The chunk that holds `position`; at the border between two chunks,
    // the earlier one, so that data arriving there extends it.
    qint64 ChunkAt(qint64 position) const;
    qint64 ChunkHolding(qint64 position) const;
    void Restart(qint64 from) noexcept;
    void Unshare(qint64 i);

    std::vector<Chunk> chunks_;
    std::vector<qint64> starts_ = {0};
};
