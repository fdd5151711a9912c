// Holds a capture's writer thread before its next write until opened, so
// that a test can see what the window does while the disk is behind.
#pragma once

#include "capturefile.h"

#include <condition_variable>
#include <mutex>

class TCaptureGate {
public:
    TCaptureGate()
    {
        TCaptureFile::BeforeWrite = [this] {
            std::unique_lock lock(mutex_);
            opened_.wait(lock, [this] { return open_; });
        };
    }
    ~TCaptureGate()
    {
        Open();
        TCaptureFile::BeforeWrite = nullptr;
    }
    TCaptureGate(const TCaptureGate&) = delete;
    TCaptureGate& operator=(const TCaptureGate&) = delete;
    void Open()
    {
        const std::lock_guard lock(mutex_);
        open_ = true;
        opened_.notify_all();
    }

private:
    std::mutex mutex_;
    std::condition_variable opened_;
    bool open_ = false;
};
