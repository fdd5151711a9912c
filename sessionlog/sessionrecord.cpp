#include "sessionrecord.h"

#include "bytecount.h"

#include <algorithm>
#include <condition_variable>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <new>
#include <system_error>
#include <thread>

// Blocks given back are kept for the next ones wanted: memory the record
// has touched once costs nothing to fill again. Fresh memory costs the
// system a page fault and the zeroing of every page, which would make the
// window's thread wait as long as the copy itself, many times over: a
// worker makes fresh blocks ready, touched, ahead of need, and asks for
// more of them ahead when the window had to wait for one. Once the record
// is full, blocks come back as fast as they are wanted and the worker stops.
// Blocks are of small pages: making a large page can make the system move
// memory about for a long while, and the window's own mapping of memory
// would wait for it meanwhile.
class TSessionRecord::TBlockPool {
public:
    explicit TBlockPool(size_t size) : size_(size) {}
    ~TBlockPool()
    {
        {
            const std::lock_guard lock(mutex_);
            stopping_ = true;
            wanted_.notify_one();
        }
        if (worker_.joinable())
            worker_.join();
        for (char* block : spare_)
            Release(block);
        for (char* block : ready_)
            Release(block);
    }
    char* Take()
    {
        if (!spare_.empty()) {
            char* block = spare_.back();
            spare_.pop_back();
            return block;
        }
        Start();
        {
            const std::lock_guard lock(mutex_);
            if (!ready_.empty()) {
                char* block = ready_.front();
                ready_.pop_front();
                wanted_.notify_one();
                return block;
            }
            ahead_ = std::min(ahead_ * 2, kMostAhead);
            wanted_.notify_one();
        }
        // The window waits for none: this one it fills page by page.
        return Fresh();
    }
    // From now on blocks come back: the worker makes no more, and those it
    // made are used before any other.
    void Give(char* block)
    {
        spare_.push_back(block);
        const std::lock_guard lock(mutex_);
        stopping_ = true;
        spare_.insert(spare_.end(), ready_.begin(), ready_.end());
        ready_.clear();
    }
    static void Release(char* block) { std::free(block); }

private:
    static constexpr size_t kFirstAhead = 2;
    static constexpr size_t kMostAhead = 16;

    char* Fresh() const
    {
        void* block = std::malloc(size_);
        if (!block)
            throw std::bad_alloc();
        return static_cast<char*>(block);
    }
    // Only once the record takes its second block: a window that records
    // nothing makes none, and one whose received data the view holds
    // rarely fills a block of its own.
    void Start()
    {
        if (started_)
            return;
        if (!taken_) {
            taken_ = true;
            return;
        }
        started_ = true;
        try {
            worker_ = std::thread([this] { Work(); });
        } catch (const std::system_error&) {
            // No thread to be had: every block is made when it is wanted.
        }
    }
    void Work()
    {
        std::unique_lock lock(mutex_);
        while (true) {
            wanted_.wait(lock, [this] { return stopping_ || ready_.size() < ahead_; });
            if (stopping_)
                return;
            lock.unlock();
            char* block = nullptr;
            try {
                block = Fresh();
                for (size_t page = 0; page < size_; page += 4096)
                    reinterpret_cast<volatile char*>(block)[page] = 0;
            } catch (const std::bad_alloc&) {
                // The window's thread will find out for itself.
            }
            lock.lock();
            if (!block)
                return;
            // Blocks come back now: this one is not wanted.
            if (stopping_) {
                Release(block);
                return;
            }
            ready_.push_back(block);
        }
    }

    const size_t size_;
    // The window's thread alone touches these three.
    std::vector<char*> spare_;
    bool taken_ = false;
    bool started_ = false;
    std::mutex mutex_;
    std::condition_variable wanted_;
    std::deque<char*> ready_;
    size_t ahead_ = kFirstAhead;
    bool stopping_ = false;
    std::thread worker_;
};

TSessionRecord::TSessionRecord(qint64 budget)
    : budget_(std::max<qint64>(budget, 2 * kBlock)),
      rowPool_(std::make_unique<TBlockPool>(size_t(kChunkRows) * sizeof(TRow))),
      pool_(std::make_unique<TBlockPool>(size_t(kBlock)))
{}

TSessionRecord::~TSessionRecord()
{
    for (char* block : blocks_)
        TBlockPool::Release(block);
    for (TRow* chunk : chunks_)
        TBlockPool::Release(reinterpret_cast<char*>(chunk));
}

qint64 TSessionRecord::MemoryBytes() const
{
    return held_ + rows_ * qint64(sizeof(TRow));
}

void TSessionRecord::Opened(qint64 time, const TEndpoint& connection)
{
    connections_.push_back(connection);
    held_ += qint64(sizeof(TEndpoint));
    current_ = firstConnection_ + qint64(connections_.size()) - 1;
    awaitingResponse_ = false;
    Add(TRowKind::Opened, time, {});
}

void TSessionRecord::Passed(qint64 time, TPassKind kind, QByteArrayView bytes)
{
    qint64 response = -1;
    if (kind == TPassKind::Sent) {
        lastSent_ = time;
        awaitingResponse_ = true;
    } else if (awaitingResponse_) {
        response = time - lastSent_;
        awaitingResponse_ = false;
    }
    const TRowKind row = kind == TPassKind::Sent ? TRowKind::Sent : TRowKind::Received;
    for (qsizetype at = 0; at < bytes.size(); at += kBlock) {
        Add(row, time, bytes.sliced(at, std::min(kBlock, bytes.size() - at)), response);
        response = -1;
    }
    if (row == TRowKind::Received && !bytes.isEmpty() && bytes.size() <= kBlock && referable_ >= 0)
        referable_ = End() - 1;
    else
        referable_ = -1;
}

void TSessionRecord::Refer(std::shared_ptr<const char> memory, qint64 capacity, const char* bytes, qint64 size)
{
    sources_.clear();
    if (!memory || referable_ < Begin() || referable_ != End() - 1 || RowAt(referable_).size != size)
        return;
    TRow& row = RowAt(referable_);
    row.elsewhere = bytes;
    // The row's own bytes were the last put in: the next take their place.
    end_ = row.at;
    Share(std::move(memory), capacity, referable_);
    referable_ = -1;
}

void TSessionRecord::ReferRead(std::shared_ptr<const char> memory, qint64 capacity, const char* held,
                               const char* source, qint64 size)
{
    if (!memory || sources_.empty()) {
        sources_.clear();
        return;
    }
    // Where the own bytes of the rows that read elsewhere from here on
    // began: the next take their place, within the block filled last.
    qint64 rewind = -1;
    qint64 last = -1;
    size_t next = 0;
    for (qint64 serial = std::max(sources_.front().serial, Begin()); serial < End(); ++serial) {
        TRow& row = RowAt(serial);
        while (next < sources_.size() && sources_[next].serial < serial)
            ++next;
        if (row.size == 0 || row.elsewhere)
            continue;
        const bool sourced = next < sources_.size() && sources_[next].serial == serial;
        const qint64 offset = sourced ? qint64(sources_[next].source - source) : -1;
        if (offset < 0 || offset + qint64(row.size) > size) {
            rewind = -1;
            continue;
        }
        if (rewind < 0)
            rewind = row.at;
        row.elsewhere = held + offset;
        last = serial;
    }
    sources_.clear();
    if (last < 0)
        return;
    if (rewind >= 0)
        end_ = std::max(rewind, lastStart_);
    referable_ = -1;
    Share(std::move(memory), capacity, last);
}

void TSessionRecord::Share(std::shared_ptr<const char> memory, qint64 capacity, qint64 last)
{
    if (shared_.empty() || shared_.back().memory != memory) {
        held_ += capacity;
        shared_.push_back({std::move(memory), capacity, last});
    } else {
        shared_.back().last = last;
    }
    while (MemoryBytes() > budget_)
        DropOldest();
}

void TSessionRecord::SentUnread(qint64 time, qint64 count)
{
    lastSent_ = time;
    awaitingResponse_ = true;
    Add(TRowKind::SentFile, time, {}, count);
}

void TSessionRecord::Ended(qint64 time, TEndKind how)
{
    Add(TRowKind::Ended, time, {}, qint64(how));
    current_ = -1;
    awaitingResponse_ = false;
}

void TSessionRecord::Noted(qint64 time, const QString& text)
{
    const QByteArray utf8 = text.toUtf8();
    Add(TRowKind::Noted, time, QByteArrayView(utf8).first(std::min(utf8.size(), kBlock)));
}

void TSessionRecord::Redirected(qint64 time, const TSocketAddress& peer)
{
    TEndpoint endpoint;
    endpoint.peer = peer;
    // Those whose rows have gone, but for the last, which rows held follow.
    while (senders_.size() > 1 && senders_[1].serial < Begin()) {
        senders_.pop_front();
        held_ -= qint64(sizeof(TSender));
    }
    senders_.push_back({End(), current_, TSocketAddress::Unmap(peer)});
    held_ += qint64(sizeof(TSender));
    Add(TRowKind::Redirected, time, endpoint.Serialise());
}

std::optional<TSocketAddress> TSessionRecord::DatagramPeer(qint64 serial) const
{
    const TSessionRow row = Row(serial);
    const TEndpoint* connection = Connection(row.connection);
    if (!connection || connection->transport != QLatin1StringView("udp"))
        return std::nullopt;
    const auto after = std::upper_bound(senders_.begin(), senders_.end(), serial,
                                        [](qint64 at, const TSender& sender) { return at < sender.serial; });
    if (after != senders_.begin() && std::prev(after)->connection == row.connection)
        return std::prev(after)->peer;
    return TSocketAddress::Unmap(connection->peer);
}

void TSessionRecord::Add(TRowKind kind, qint64 time, QByteArrayView bytes, qint64 extra)
{
    // Called from inside the socket's work, which must not be unwound.
    referable_ = -1;
    try {
        char* to = Reserve(bytes.size());
        // Reserving may have dropped rows.
        const auto slot = quint64(head_ + rows_);
        if (slot == quint64(chunks_.size()) * kChunkRows)
            chunks_.push_back(reinterpret_cast<TRow*>(rowPool_->Take()));
        if (extra != -1) {
            extras_.push_back({End(), extra});
            held_ += qint64(sizeof(TExtra));
        }
        if (!bytes.isEmpty())
            std::memcpy(to, bytes.data(), size_t(bytes.size()));
        chunks_[slot / kChunkRows][slot % kChunkRows] = {time, end_, nullptr, quint32(bytes.size()),
                                                         quint32(current_ + 1) << kKindBits | quint32(kind)};
        ++rows_;
        end_ += bytes.size();
        referable_ = 0;
        if (kind == TRowKind::Received && !bytes.isEmpty()) {
            // Kept for a ReferRead to come; a flood that none follows
            // keeps no more than this many.
            if (sources_.size() >= kMostSources)
                sources_.clear();
            try {
                sources_.push_back({End() - 1, bytes.data()});
            } catch (const std::bad_alloc&) {
                // The row keeps its own bytes.
                sources_.clear();
            }
        }
    } catch (const std::bad_alloc&) {
        ++lost_;
    }
    // Rows of a few bytes each can outgrow the budget within one block.
    while (MemoryBytes() > budget_)
        DropOldest();
}

// Room for `size` bytes at end_, within one block.
char* TSessionRecord::Reserve(qsizetype size)
{
    if (size == 0)
        return nullptr;
    if (end_ >= lastStart_ && end_ + size <= lastStart_ + kBlock)
        return lastBlock_ + (end_ - lastStart_);
    const qint64 next = (end_ + kBlock - 1) / kBlock;
    // Over budget the oldest block goes first, and is filled anew.
    while (!blocks_.empty() && MemoryBytes() + kBlock > budget_)
        DropOldest();
    char* block = nullptr;
    try {
        block = pool_->Take();
    } catch (const std::bad_alloc&) {
        // The system has no more to give: what the record holds now is its
        // budget from here on.
        if (blocks_.empty())
            throw;
        budget_ = MemoryBytes();
        DropOldest(true);
        block = pool_->Take();
    }
    if (blocks_.empty())
        firstBlock_ = next;
    blocks_.push_back(block);
    held_ += kBlock;
    end_ = next * kBlock;
    BlocksChanged();
    return block;
}

// The oldest block with its rows, or while only one block is held (unless
// `block`), the oldest eighth of the rows.
void TSessionRecord::DropOldest(bool block)
{
    const bool wholeBlock = block || blocks_.size() > 1 || rows_ == 0;
    const qint64 limit = (firstBlock_ + 1) * kBlock;
    const qint64 most = wholeBlock ? rows_ : std::max<qint64>(rows_ / 8, 1);
    qint64 connection = -1;
    for (qint64 dropped = 0; dropped < most && rows_ > 0; ++dropped) {
        const TRow& front = chunks_.front()[head_];
        if (wholeBlock && front.at >= limit)
            break;
        connection = std::max(connection, ConnectionOf(front));
        --rows_;
        ++dropped_;
        if (++head_ == qint64(kChunkRows)) {
            rowPool_->Give(reinterpret_cast<char*>(chunks_.front()));
            chunks_.pop_front();
            head_ = 0;
        }
    }
    while (!extras_.empty() && extras_.front().serial < dropped_) {
        extras_.pop_front();
        held_ -= qint64(sizeof(TExtra));
    }
    while (!shared_.empty() && shared_.front().last < dropped_) {
        held_ -= shared_.front().capacity;
        shared_.pop_front();
    }
    // Rows that follow belong to that connection or later ones: those
    // before it are no longer wanted.
    while (firstConnection_ < connection) {
        connections_.pop_front();
        held_ -= qint64(sizeof(TEndpoint));
        ++firstConnection_;
    }
    if (!wholeBlock || blocks_.empty())
        return;
    pool_->Give(blocks_.front());
    blocks_.pop_front();
    held_ -= kBlock;
    ++firstBlock_;
    BlocksChanged();
}

void TSessionRecord::BlocksChanged()
{
    lastBlock_ = blocks_.empty() ? nullptr : blocks_.back();
    lastStart_ = blocks_.empty() ? -kBlock - 1 : (firstBlock_ + qint64(blocks_.size()) - 1) * kBlock;
}

const char* TSessionRecord::BlockAt(qint64 at) const
{
    return blocks_[size_t(at / kBlock - firstBlock_)] + at % kBlock;
}

TSessionRecord::TRow& TSessionRecord::RowAt(qint64 serial) const
{
    const auto slot = quint64(head_ + serial - dropped_);
    return chunks_[slot / kChunkRows][slot % kChunkRows];
}

qint64 TSessionRecord::ExtraOf(qint64 serial) const
{
    const auto found = std::lower_bound(extras_.begin(), extras_.end(), serial,
                                        [](const TExtra& extra, qint64 wanted) { return extra.serial < wanted; });
    return found != extras_.end() && found->serial == serial ? found->value : -1;
}

TSessionRow TSessionRecord::Row(qint64 serial) const
{
    const TRow& row = RowAt(serial);
    const qint64 extra = ExtraOf(serial);
    TSessionRow result;
    result.kind = KindOf(row);
    result.time = row.time;
    result.connection = ConnectionOf(row);
    if (row.size > 0)
        result.bytes = QByteArrayView(row.elsewhere ? row.elsewhere : BlockAt(row.at), row.size);
    if (result.kind == TRowKind::Ended)
        result.how = TEndKind(extra);
    else if (result.kind == TRowKind::SentFile)
        result.count = extra;
    else
        result.response = extra;
    if (result.kind == TRowKind::Sent || result.kind == TRowKind::Received)
        result.count = row.size;
    return result;
}

const TEndpoint* TSessionRecord::Connection(qint64 connection) const
{
    if (connection < firstConnection_ || connection - firstConnection_ >= qint64(connections_.size()))
        return nullptr;
    return &connections_[size_t(connection - firstConnection_)];
}

void TSessionRecord::Replay(qint64 from, qint64 to, TSessionObserver& observer) const
{
    TReplay state;
    Replay(from, to, observer, state);
}

void TSessionRecord::Replay(qint64 from, qint64 to, TSessionObserver& observer, TReplay& state) const
{
    from = std::max(from, Begin());
    to = std::min(to, End());
    bool& open = state.open;
    for (qint64 serial = from; serial < to; ++serial) {
        const TSessionRow row = Row(serial);
        const TEndpoint* connection = Connection(row.connection);
        // The opening of a connection whose first rows were dropped.
        if (!open && connection && row.kind != TRowKind::Opened && row.kind != TRowKind::Noted) {
            observer.Opened(row.time, *connection);
            open = true;
        }
        switch (row.kind) {
        case TRowKind::Opened:
            if (connection)
                observer.Opened(row.time, *connection);
            open = connection != nullptr;
            break;
        case TRowKind::Sent:
        case TRowKind::Received:
            observer.Passed(row.time, row.kind == TRowKind::Sent ? TPassKind::Sent : TPassKind::Received, row.bytes);
            break;
        case TRowKind::Ended:
            if (open)
                observer.Ended(row.time, row.how);
            open = false;
            break;
        case TRowKind::Noted:
            observer.Noted(row.time, QString::fromUtf8(row.bytes));
            break;
        case TRowKind::Redirected:
            if (const std::optional<TEndpoint> sender = TEndpoint::Deserialise(row.bytes))
                observer.Redirected(row.time, sender->peer);
            break;
        case TRowKind::SentFile:
            if (observer.TakesUnreadFiles())
                observer.SentUnread(row.time, row.count);
            else
                observer.Noted(row.time, UnreadFileNote(row.count));
            break;
        }
    }
}

QString TSessionRecord::UnreadFileNote(qint64 count)
{
    return QStringLiteral("%1 of a file, not kept in the log").arg(ByteCount(count));
}
