// How long the GUI thread did not answer: the largest lateness of a precise
// timer while the meter runs.
#pragma once

#include <QObject>
#include <QTimer>
#include <algorithm>
#include <time.h>

inline double Now()
{
    timespec ts{};
    clock_gettime(CLOCK_MONOTONIC, &ts);
    return double(ts.tv_sec) + double(ts.tv_nsec) / 1e9;
}

class StallMeter : public QObject {
public:
    explicit StallMeter(int periodMs) : period_(periodMs / 1000.0)
    {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(periodMs);
        connect(&timer_, &QTimer::timeout, this, [this] {
            const double now = Now();
            worst_ = std::max(worst_, now - last_ - period_);
            last_ = now;
        });
    }
    void Start()
    {
        worst_ = 0;
        last_ = Now();
        timer_.start();
    }
    // The worst lateness, in seconds.
    double Stop()
    {
        timer_.stop();
        return std::max(worst_, Now() - last_ - period_);
    }

private:
    QTimer timer_;
    double period_;
    double last_ = 0;
    double worst_ = 0;
};
