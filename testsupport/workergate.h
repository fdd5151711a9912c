// Holds every piece of a worker's job (a background copy, a screen drawn at
// a new width) until the test opens the gate or the job is cancelled, so
// that what must still be running is running whatever the machine's speed.
#pragma once

#include <atomic>
#include <chrono>
#include <thread>

template <class Worker>
struct TWorkerGate {
    std::atomic<bool> open = false;
    std::atomic<bool> reached = false;

    TWorkerGate()
    {
        Worker::BeforePiece = [this](const std::atomic<bool>& cancelled) {
            reached = true;
            while (!open && !cancelled)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
    }
    ~TWorkerGate() { Worker::BeforePiece = nullptr; }
    TWorkerGate(const TWorkerGate&) = delete;
    TWorkerGate& operator=(const TWorkerGate&) = delete;
};
