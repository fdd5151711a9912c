// The session as it passed the socket, from the program's start: one
// compact row per chunk sent or received and per event, over byte blocks
// of the record's own, or over memory of another holder that keeps the
// same bytes unchanged (the view's), so that received data is held once. It keeps at most a memory budget: beyond it
// the oldest rows go, a block's worth at a time, and the block is used again for what comes next, so a long session
// costs no fresh memory once the budget is reached.
#pragma once

#include "sessiontap.h"

#include <QByteArrayView>
#include <deque>
#include <memory>
#include <optional>
#include <vector>

// SentFile: bytes of a file sent, counted but not kept, so that a file of
// any size costs the record one row a piece.
// Redirected: over datagrams, a new sender, to whom writes go from then on;
// its bytes are an endpoint holding the peer alone.
enum class TRowKind : quint8 { Sent, Received, Opened, Ended, Noted, SentFile, Redirected };

// One row as read back: the bytes (for a note, its UTF-8 text) stay in the
// record and are valid until the record next changes.
struct TSessionRow {
    TRowKind kind = TRowKind::Noted;
    qint64 time = 0;
    QByteArrayView bytes;
    // For the first chunk received after a send: microseconds since the
    // last chunk sent; -1 otherwise.
    qint64 response = -1;
    // For a file's bytes: how many were sent.
    qint64 count = 0;
    TEndKind how = TEndKind::ByUser;
    // The connection the row belongs to, counted from 0 since the start;
    // -1 for an event outside any connection.
    qint64 connection = -1;
};

class TSessionRecord final : public TSessionObserver {
public:
    // Bytes are held in blocks of this size; a larger chunk takes several
    // rows, one per block.
    static constexpr qsizetype kBlock = qsizetype(4) << 20;

    // `budget`: the most memory the rows and their bytes may take; at least
    // two blocks are always held.
    explicit TSessionRecord(qint64 budget);
    ~TSessionRecord() override;
    TSessionRecord(const TSessionRecord&) = delete;
    TSessionRecord& operator=(const TSessionRecord&) = delete;

    void Opened(qint64 time, const TEndpoint& connection) override;
    void Passed(qint64 time, TPassKind kind, QByteArrayView bytes) override;
    void Ended(qint64 time, TEndKind how) override;
    void Noted(qint64 time, const QString& text) override;
    void Redirected(qint64 time, const TSocketAddress& peer) override;
    bool TakesUnreadFiles() const override { return true; }
    void SentUnread(qint64 time, qint64 count) override;
    // The chunk received last, should it be these `size` bytes at `bytes`,
    // is read from there from now on and the record's own copy of it is
    // given up: `memory` keeps them unchanged while held, and takes
    // `capacity` of the budget once, however many rows it holds.
    void Refer(std::shared_ptr<const char> memory, qint64 capacity, const char* bytes, qint64 size);
    // The same for the rows received since the last Refer or ReferRead
    // (which the caller makes after each read) whose bytes were read from
    // within the `size` bytes at `source`, cut from them as messages:
    // `held` keeps those `size` bytes unchanged. Rows of bytes from
    // elsewhere (a message begun in an earlier read) keep their own.
    void ReferRead(std::shared_ptr<const char> memory, qint64 capacity, const char* held, const char* source,
                   qint64 size);

    // Rows are numbered from 0 at the start; those before Begin() were
    // dropped, so Begin() is also the count of rows dropped.
    qint64 Begin() const { return dropped_; }
    qint64 End() const { return dropped_ + rows_; }
    TSessionRow Row(qint64 serial) const;
    // The addresses of a connection that any held row belongs to, kept
    // apart from its rows; null for one no longer held.
    const TEndpoint* Connection(qint64 connection) const;
    // Over datagrams, the device the datagram of row `serial` came from or
    // went to: the sender heard last before it on its connection, or else
    // the connection's peer. None for a stream's row.
    std::optional<TSocketAddress> DatagramPeer(qint64 serial) const;

    // Where a replay stands between two of its parts.
    struct TReplay {
        bool open = false;
    };
    // Tells `observer` the rows from `from` to `to` as the tap told them: a
    // connection whose opening was dropped is opened first. A replay in
    // parts passes the same `state` to each.
    void Replay(qint64 from, qint64 to, TSessionObserver& observer) const;
    void Replay(qint64 from, qint64 to, TSessionObserver& observer, TReplay& state) const;
    // What a replay tells, in place of a file's bytes the record does not
    // keep, an observer that takes no unread files; the log's cell says it too.
    static QString UnreadFileNote(qint64 count);

    qint64 Budget() const { return budget_; }
    // Rows that memory could not be had for, and were not kept.
    qint64 Lost() const { return lost_; }
    qint64 MemoryBytes() const;

private:
    // Rows are many (a flood of small messages makes a million a minute):
    // each is small, and what few rows have (a response time, how a
    // connection ended, a file's count) is kept apart.
    struct TRow {
        qint64 time;
        // Where the bytes start, counted over every block ever filled:
        // block `at / kBlock`, at offset `at % kBlock`.
        qint64 at;
        // The bytes, when they are held elsewhere rather than at `at`.
        const char* elsewhere;
        quint32 size;
        // The connection plus one (0: none), and the kind in the low bits.
        quint32 connectionKind;
    };
    static constexpr int kKindBits = 3;
    // Rows are kept in chunks of this many, taken from a pool of their own
    // and given back as their rows go; small enough to come from memory
    // the program already holds.
    static constexpr quint64 kChunkRows = 2048;
    // The most rows a ReferRead can take at once: a read cut into more
    // messages leaves the rest their own bytes.
    static constexpr size_t kMostSources = 16384;

    class TBlockPool;
    // Memory of another holder that rows up to `last` read.
    struct TShared {
        std::shared_ptr<const char> memory;
        qint64 capacity;
        qint64 last;
    };
    // A row's value other than -1: its response time, how its connection
    // ended, or its file's count.
    struct TExtra {
        qint64 serial;
        qint64 value;
    };
    // A row received whose bytes were read at `source`.
    struct TSource {
        qint64 serial;
        const char* source;
    };

    void Add(TRowKind kind, qint64 time, QByteArrayView bytes, qint64 extra = -1);
    char* Reserve(qsizetype size);
    void DropOldest(bool block = false);
    const char* BlockAt(qint64 at) const;
    void BlocksChanged();
    TRow& RowAt(qint64 serial) const;
    qint64 ExtraOf(qint64 serial) const;
    void Share(std::shared_ptr<const char> memory, qint64 capacity, qint64 last);
    static TRowKind KindOf(const TRow& row) { return TRowKind(row.connectionKind & ((1u << kKindBits) - 1)); }
    static qint64 ConnectionOf(const TRow& row) { return qint64(row.connectionKind >> kKindBits) - 1; }

    qint64 budget_;
    // The rows held: the first is row `head_` of the first chunk.
    std::deque<TRow*> chunks_;
    qint64 head_ = 0;
    qint64 rows_ = 0;
    std::unique_ptr<TBlockPool> rowPool_;
    std::deque<TExtra> extras_;
    std::vector<TSource> sources_;
    qint64 dropped_ = 0;
    // The blocks held, oldest first: the first is block number firstBlock_.
    std::deque<char*> blocks_;
    qint64 firstBlock_ = 0;
    // Where the next bytes go, counted as TRow::at.
    qint64 end_ = 0;
    std::unique_ptr<TBlockPool> pool_;
    std::deque<TShared> shared_;
    // What the record holds but its rows: blocks, memory shared, the
    // rows' values kept apart and the connections.
    qint64 held_ = 0;
    // The block filled last, and where it starts counted as TRow::at.
    char* lastBlock_ = nullptr;
    qint64 lastStart_ = -kBlock - 1;
    // The row a Refer may point elsewhere, or -1.
    qint64 referable_ = -1;
    // Connections from number firstConnection_ on.
    std::deque<TEndpoint> connections_;
    qint64 firstConnection_ = 0;
    // The connection up now, or -1.
    qint64 current_ = -1;
    qint64 lastSent_ = 0;
    bool awaitingResponse_ = false;
    qint64 lost_ = 0;
    // Each new sender over datagrams, from the last one before the rows
    // held on, apart from the rows: a sender stays known to the rows that
    // follow it after its own row was dropped.
    struct TSender {
        qint64 serial;
        qint64 connection;
        TSocketAddress peer;
    };
    std::deque<TSender> senders_;
};
