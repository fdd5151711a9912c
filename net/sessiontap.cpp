/*
 * Fans session events out to the attached observers, each event stamped with one clock reading.
 * Bytes, ends and redirects pass only while a connection is open, notes at any time. Observers may
 * attach or detach from inside a call: Detach then blanks the slot, and the outermost Each removes
 * it. Holds are counted, so OnHeldBack hears only of the first and the last.
 */
#include "sessiontap.h"

#include <algorithm>
#include <ctime>

qint64 TSessionTap::Now()
{
    timespec now{};
    ::clock_gettime(CLOCK_REALTIME, &now);
    // In microseconds: 2 s and 345678 ns give 2000345.
    return qint64(now.tv_sec) * 1000000 + now.tv_nsec / 1000;
}

template <typename Call>
void TSessionTap::Each(const Call& call)
{
    // Only those attached when the event happened hear of it; one attached
    // meanwhile has been told what it needs by Attach.
    const size_t count = observers_.size();
    ++depth_;
    // Indexed rather than iterated, because an Attach inside a call may move the vector's storage.
    for (size_t i = 0; i < count; ++i)
        if (TSessionObserver* observer = observers_[i])
            call(observer);
    if (--depth_ == 0)
        observers_.erase(std::remove(observers_.begin(), observers_.end(), nullptr), observers_.end());
}

void TSessionTap::Attach(TSessionObserver* observer)
{
    if (!observer || std::find(observers_.begin(), observers_.end(), observer) != observers_.end())
        return;
    observers_.push_back(observer);
    observer->tap_ = this;
    ++watchers_;
    if (!observer->TakesUnreadFiles())
        ++fileReaders_;
    if (open_)
        observer->Opened(Now(), endpoint_);
}

void TSessionTap::Detach(TSessionObserver* observer)
{
    const auto found = std::find(observers_.begin(), observers_.end(), observer);
    // The null test matters during a call, when a blanked slot would match a null observer.
    if (found == observers_.end() || !observer)
        return;
    --watchers_;
    if (!observer->TakesUnreadFiles())
        --fileReaders_;
    // Once detached, the observer can no longer let go by itself, so its hold ends here.
    Hold(observer, false);
    observer->tap_ = nullptr;
    if (depth_ > 0)
        *found = nullptr;
    else
        observers_.erase(found);
}

void TSessionTap::Open(const TEndpoint& endpoint)
{
    // A connection still open is ended for the observers first; with none open this does nothing.
    End(TEndKind::ByUser);
    open_ = true;
    endpoint_ = endpoint;
    const qint64 time = Now();
    Each([&](TSessionObserver* observer) { observer->Opened(time, endpoint_); });
}

void TSessionTap::Pass(TPassKind kind, QByteArrayView bytes)
{
    if (!open_ || bytes.isEmpty() || watchers_ == 0)
        return;
    const qint64 time = Now();
    Each([&](TSessionObserver* observer) { observer->Passed(time, kind, bytes); });
}

void TSessionTap::PassFile(QByteArrayView bytes)
{
    if (!open_ || bytes.isEmpty() || watchers_ == 0)
        return;
    const qint64 time = Now();
    Each([&](TSessionObserver* observer) {
        if (observer->TakesUnreadFiles())
            observer->SentUnread(time, bytes.size());
        else
            observer->Passed(time, TPassKind::Sent, bytes);
    });
}

void TSessionTap::PassUnread(qint64 count)
{
    if (!open_ || count <= 0 || watchers_ == 0)
        return;
    const qint64 time = Now();
    // Files go unread only while every observer takes them so.
    Each([&](TSessionObserver* observer) { observer->SentUnread(time, count); });
}

void TSessionTap::End(TEndKind how)
{
    if (!open_)
        return;
    // Cleared before the calls, so an End made from inside one returns at once, and an observer
    // attached meanwhile is not told of a connection that is over.
    open_ = false;
    const qint64 time = Now();
    Each([&](TSessionObserver* observer) { observer->Ended(time, how); });
}

void TSessionTap::Note(const QString& text)
{
    const qint64 time = Now();
    Each([&](TSessionObserver* observer) { observer->Noted(time, text); });
}

void TSessionTap::Redirect(const TSocketAddress& peer)
{
    if (!open_)
        return;
    const qint64 time = Now();
    Each([&](TSessionObserver* observer) { observer->Redirected(time, peer); });
}

void TSessionTap::Hold(TSessionObserver* observer, bool hold)
{
    if (observer->holding_ == hold)
        return;
    observer->holding_ = hold;
    holding_ += hold ? 1 : -1;
    // The count is 1 after the first hold and 0 after the last release; with two holders, going to
    // 2 and back to 1 reports nothing.
    if (holding_ == (hold ? 1 : 0) && OnHeldBack)
        OnHeldBack(hold);
}

void TSessionObserver::HoldBack(bool hold)
{
    if (tap_)
        tap_->Hold(this, hold);
}
