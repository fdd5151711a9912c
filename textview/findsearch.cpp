/*
 * Runs each search or count on one worker thread over a snapshot of the bytes, and brings the
 * results back to the object's own thread through Post. The worker reads finder_ and cancelled_
 * but leaves the totals alone; those change only in posted results. Each result carries the
 * generation it was started under, and Cancel raises that number, so results of an abandoned
 * search are dropped even when already queued.
 */
#include "findsearch.h"

#include <QMetaObject>
#include <QPointer>
#include <algorithm>

namespace {

// The bytes searched between two looks at the cancel flag: a few
// milliseconds' work.
constexpr qint64 kStep = qint64(16) << 20;

}  // namespace

TFindSearch::TFindSearch(QObject* parent) : QObject(parent) {}

TFindSearch::~TFindSearch()
{
    Cancel();
}

// A finished thread stays joinable until joined, and Busy goes by that, so the last result of each
// run has to call this.
void TFindSearch::Join()
{
    if (worker_.joinable())
        worker_.join();
}

void TFindSearch::Cancel()
{
    // The new generation disowns results already queued, and the flag stops the loops. The flag is
    // lowered only after the join, or the worker could miss it and run on.
    ++generation_;
    cancelled_ = true;
    Join();
    cancelled_ = false;
}

void TFindSearch::Start(TByteSnapshot bytes, TFindPattern pattern, qint64 from, Direction direction)
{
    Cancel();
    // The worker reads finder_ without a lock, so it may be replaced only now that Cancel has
    // joined the thread.
    finder_ = TByteFinder(std::move(pattern));
    number_ = total_ = counted_ = 0;
    worker_ = std::thread([this, generation = generation_, bytes = std::move(bytes), from, direction] {
        Search(generation, bytes, from, direction);
    });
}

bool TFindSearch::Extend(TByteSnapshot bytes)
{
    if (Busy())
        return false;
    if (finder_.Pattern().Empty() || bytes.Size() <= counted_)
        return true;
    // Goes back far enough for matches that straddle the old end. With 100 bytes counted and a
    // length of 3, the last start counted was 97, so counting resumes at 98 and none is counted
    // twice.
    const qint64 from = std::max<qint64>(0, counted_ - finder_.Length() + 1);
    worker_ = std::thread([this, generation = generation_, bytes = std::move(bytes), from] {
        const qint64 added = CountIn(bytes, from, bytes.Size());
        if (cancelled_)
            return;
        Post(generation, [this, added, size = bytes.Size()] {
            Join();
            total_ += added;
            counted_ = size;
            emit Counted(number_, total_);
        });
    });
    return true;
}

void TFindSearch::Post(quint64 generation, std::function<void()> result)
{
    QMetaObject::invokeMethod(
        this,
        [this, generation, result = std::move(result)] {
            if (generation == generation_)
                result();
        },
        Qt::QueuedConnection);
}

qint64 TFindSearch::FirstFrom(const TByteSnapshot& bytes, qint64 from, qint64 to) const
{
    for (qint64 at = from; at < to && !cancelled_; at += kStep) {
        // Each window reaches length - 1 bytes past its step, so a match lying across two steps is
        // still seen whole.
        const qint64 found = finder_.First(bytes, at, std::min(bytes.Size(), at + kStep + finder_.Length() - 1));
        if (found >= 0 && found < to)
            return found;
    }
    return -1;
}

qint64 TFindSearch::LastBefore(const TByteSnapshot& bytes, qint64 from, qint64 to) const
{
    for (qint64 end = to; end > from && !cancelled_; end -= kStep) {
        const qint64 start = std::max(from, end - kStep);
        const qint64 found = finder_.Last(bytes, start, std::min(bytes.Size(), end + finder_.Length() - 1));
        if (found >= 0)
            return found;
    }
    return -1;
}

qint64 TFindSearch::CountIn(const TByteSnapshot& bytes, qint64 from, qint64 to) const
{
    qint64 count = 0;
    for (qint64 at = from; at < to && !cancelled_; at += kStep)
        count += finder_.Count(bytes, at, std::min(bytes.Size(), std::min(to, at + kStep) + finder_.Length() - 1));
    return count;
}

void TFindSearch::Search(quint64 generation, const TByteSnapshot& bytes, qint64 from, Direction direction)
{
    const qint64 size = bytes.Size();
    from = std::clamp<qint64>(from, 0, size);
    qint64 match = -1;
    // Both directions cover the whole text in two parts. From 40 in 100 bytes, next tries starts
    // 40 to 99, then 0 to 39; previous takes the parts the other way round, so a lone match at 40
    // is found again.
    if (direction == Direction::Next) {
        match = FirstFrom(bytes, from, size);
        if (match < 0)
            match = FirstFrom(bytes, 0, from);
    } else {
        match = LastBefore(bytes, 0, from);
        if (match < 0)
            match = LastBefore(bytes, from, size);
    }
    // A cancelled search also yields -1, which must not be reported as no match.
    if (cancelled_)
        return;
    Post(generation, [this, match] { emit Found(match); });
    Count(generation, bytes, 0, match);
}

void TFindSearch::Count(quint64 generation, const TByteSnapshot& bytes, qint64 from, qint64 match)
{
    // Splitting the count at the match gives its number as well: with matches at 5, 20 and 50 and
    // 20 found, one lies before it, so it is number 2 of 3.
    const qint64 before = match < 0 ? 0 : CountIn(bytes, from, match);
    const qint64 total = before + CountIn(bytes, std::max<qint64>(match, 0), bytes.Size());
    if (cancelled_)
        return;
    const qint64 size = bytes.Size();
    const qint64 number = match < 0 ? 0 : before + 1;
    Post(generation, [this, number, total, size] {
        Join();
        number_ = number;
        total_ = total;
        counted_ = size;
        emit Counted(number_, total_);
    });
}
