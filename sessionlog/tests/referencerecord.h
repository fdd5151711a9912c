// The session record as it was before its rows were made compact, kept
// as it stood so that the record of today can be held to it, row by row.
#pragma once

#include "sessionrecord.h"

#include <QByteArrayView>
#include <deque>
#include <memory>
#include <vector>

class TReferenceRecord final : public TSessionObserver {
public:
    // Bytes are held in blocks of this size; a larger chunk takes several
    // rows, one per block.
    static constexpr qsizetype kBlock = qsizetype(4) << 20;

    // `budget`: the most memory the rows and their bytes may take; at least
    // two blocks are always held.
    explicit TReferenceRecord(qint64 budget);
    ~TReferenceRecord() override;
    TReferenceRecord(const TReferenceRecord&) = delete;
    TReferenceRecord& operator=(const TReferenceRecord&) = delete;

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

    // Rows are numbered from 0 at the start; those before Begin() were
    // dropped, so Begin() is also the count of rows dropped.
    qint64 Begin() const { return dropped_; }
    qint64 End() const { return dropped_ + qint64(rows_.size()); }
    TSessionRow Row(qint64 serial) const;
    // The addresses of a connection that any held row belongs to, kept
    // apart from its rows; null for one no longer held.
    const TEndpoint* Connection(qint64 connection) const;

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
    struct TRow {
        qint64 time;
        // Where the bytes start, counted over every block ever filled:
        // block `at / kBlock`, at offset `at % kBlock`.
        qint64 at;
        qint64 response;
        // The bytes, when they are held elsewhere rather than at `at`.
        const char* elsewhere;
        quint32 size;
        // The connection plus one (0: none), and the kind in the low bits.
        quint32 connectionKind;
    };
    static constexpr int kKindBits = 3;

    class TBlockPool;
    // Memory of another holder that rows up to `last` read.
    struct TShared {
        std::shared_ptr<const char> memory;
        qint64 capacity;
        qint64 last;
    };

    void Add(TRowKind kind, qint64 time, QByteArrayView bytes, qint64 response = -1);
    char* Reserve(qsizetype size);
    void DropOldest(bool block = false);
    const char* BlockAt(qint64 at) const;
    static TRowKind KindOf(const TRow& row) { return TRowKind(row.connectionKind & ((1u << kKindBits) - 1)); }
    static qint64 ConnectionOf(const TRow& row) { return qint64(row.connectionKind >> kKindBits) - 1; }

    qint64 budget_;
    std::deque<TRow> rows_;
    qint64 dropped_ = 0;
    // The blocks held, oldest first: the first is block number firstBlock_.
    std::deque<char*> blocks_;
    qint64 firstBlock_ = 0;
    // Where the next bytes go, counted as TRow::at.
    qint64 end_ = 0;
    std::unique_ptr<TBlockPool> pool_;
    std::deque<TShared> shared_;
    qint64 sharedBytes_ = 0;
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
};
