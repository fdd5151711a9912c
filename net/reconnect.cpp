/*
 * Runs the waits between attempts on two timers, a single-shot one for the wait and a one-second
 * one for its countdown. Schedule starts both, the wait's end stops the countdown before calling
 * OnTry, and Restart or Stop cancels both. The try counter sets each delay.
 */
#include "reconnect.h"

#include "backoff.h"
#include "dispatch.h"

#include <algorithm>

TReconnect::TReconnect(QObject* parent) : QObject(parent), timer_(new QTimer(this)), countdown_(new QTimer(this))
{
    timer_->setObjectName(QStringLiteral("ReconnectTimer"));
    timer_->setSingleShot(true);
    timer_->setTimerType(Qt::PreciseTimer);
    connect(timer_, &QTimer::timeout, this, [this] {
        Dispatch([this] {
            countdown_->stop();
            automatic_ = true;
            if (OnTry)
                OnTry();
        });
    });
    countdown_->setObjectName(QStringLiteral("ReconnectCountdown"));
    countdown_->setInterval(1000);
    connect(countdown_, &QTimer::timeout, this, [this] {
        Dispatch([this] {
            if (OnTick)
                OnTick();
        });
    });
}

int TReconnect::Schedule()
{
    ++try_;
    const int seconds = ReconnectDelaySeconds(try_);
    timer_->start(seconds * 1000);
    countdown_->start();
    return seconds;
}

int TReconnect::SecondsLeft() const
{
    // Rounds up: 1001 ms left gives 2. With no wait under way remainingTime is -1, and the result
    // is still 1.
    return std::max(1, int((timer_->remainingTime() + 999) / 1000));
}

bool TReconnect::Restart()
{
    automatic_ = false;
    try_ = 0;
    const bool waiting = timer_->isActive();
    timer_->stop();
    countdown_->stop();
    return waiting;
}

bool TReconnect::Stop()
{
    armed_ = false;
    return Restart();
}
