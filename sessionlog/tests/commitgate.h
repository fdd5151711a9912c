// Holds a pcapng save's last step, where the file is made complete, on its
// own thread until opened or the save is cancelled, so that a test can see
// what the window does meanwhile. A step run on the window's thread would
// stop the window for the while: held no longer than a few seconds, it then
// fails the test instead of hanging it.
#pragma once

#include "pcapngsave.h"

#include <chrono>
#include <condition_variable>
#include <mutex>

class TCommitGate {
public:
    TCommitGate()
    {
        TPcapngSave::BeforeCommit = [this](const std::atomic<bool>& cancelled) {
            std::unique_lock lock(mutex_);
            held_ = true;
            const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(10);
            while (!open_ && !cancelled && std::chrono::steady_clock::now() < until)
                opened_.wait_for(lock, std::chrono::milliseconds(10));
            held_ = false;
        };
    }
    ~TCommitGate()
    {
        Open();
        TPcapngSave::BeforeCommit = nullptr;
    }
    TCommitGate(const TCommitGate&) = delete;
    TCommitGate& operator=(const TCommitGate&) = delete;
    void Open()
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }
    // A commit waits at the gate now.
    bool Held()
    {
        const std::lock_guard lock(mutex_);
        return held_;
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
    bool held_ = false;
};
