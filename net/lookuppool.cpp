/*
 * Queues lookups under one mutex and runs them on detached threads. Start admits a lookup and
 * makes a thread when too few exist; Work takes lookups in order, runs each unlocked, and its
 * thread ends on an empty queue. The destructor waits until no worker is left.
 */
#include "lookuppool.h"

#include <new>
#include <system_error>
#include <thread>

TLookupPool::TLookupPool(int threads, int waiting) : threads_(threads), capacity_(threads + waiting) {}

TLookupPool::~TLookupPool()
{
    std::unique_lock lock(mutex_);
    idle_.wait(lock, [this] { return workers_ == 0; });
}

TLookupPool& TLookupPool::Shared()
{
    static TLookupPool* const shared = new TLookupPool(kThreads, kWaiting);
    return *shared;
}

bool TLookupPool::Start(std::function<void()> lookup) noexcept
{
    const std::lock_guard lock(mutex_);
    if (running_ + int(waiting_.size()) >= capacity_)
        return false;
    try {
        waiting_.push_back(std::move(lookup));
    } catch (const std::bad_alloc&) {
        return false;
    }
    // With one thread busy and a lookup just queued, 1 >= 1 + 1 fails and a second thread is made.
    if (workers_ >= threads_ || workers_ >= running_ + int(waiting_.size()))
        return true;
    try {
        std::thread([this] { Work(); }).detach();
        ++workers_;
    } catch (const std::system_error&) {
        // Without a thread of its own, a lookup still waits for one that runs.
        if (workers_ == 0) {
            // No worker means nothing else was queued, so the last entry is this lookup.
            waiting_.pop_back();
            return false;
        }
    }
    return true;
}

int TLookupPool::Busy() const
{
    const std::lock_guard lock(mutex_);
    return running_ + int(waiting_.size());
}

void TLookupPool::Work()
{
    std::unique_lock lock(mutex_);
    while (!waiting_.empty()) {
        std::function<void()> lookup = std::move(waiting_.front());
        waiting_.pop_front();
        ++running_;
        lock.unlock();
        // An exception leaving a thread would end the program; a lookup
        // that fails has found nothing.
        try {
            lookup();
        } catch (...) {}
        // Captures are destroyed before the lock is retaken, so their destructors do not run under
        // it.
        lookup = nullptr;
        lock.lock();
        --running_;
    }
    --workers_;
    idle_.notify_all();
}
