// Name lookups off the window's thread, on a pool of fixed size: a name
// server that never answers holds at most the pool's threads, never one
// more per connection, and what waits for a thread is bounded too. A thread
// ends when nothing is left to look up, so an idle pool holds nothing.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <mutex>

class TLookupPool {
public:
    // Lookups that run at once, and lookups that may wait for a thread.
    static constexpr int kThreads = 4;
    static constexpr int kWaiting = 64;

    TLookupPool(int threads, int waiting);
    // Waits for the lookups that were started.
    ~TLookupPool();
    TLookupPool(const TLookupPool&) = delete;
    TLookupPool& operator=(const TLookupPool&) = delete;

    // The program's one pool. It is never destroyed: a lookup that hangs
    // must not hold up the program's end.
    static TLookupPool& Shared();

    // Runs `lookup` on a pool thread. False when it cannot even be queued
    // (the pool is full, no thread can be made, no memory): then nothing
    // runs, and the caller goes on as if the lookup had found nothing.
    bool Start(std::function<void()> lookup) noexcept;

    // Lookups started and not yet finished, waiting ones included.
    int Busy() const;

private:
    void Work();

    const int threads_;
    const int capacity_;
    mutable std::mutex mutex_;
    std::condition_variable idle_;
    std::deque<std::function<void()>> waiting_;
    int running_ = 0;
    int workers_ = 0;
};
