// Trying again by itself after the device closed or reset the connection or
// a connect failed, with waits that double from 1 s up to half a minute
// (backoff.h), until the connection is back or the user stops it. The
// policy alone: the owner starts each try and tells the user.
#pragma once

#include <QObject>
#include <QTimer>
#include <functional>

class TReconnect : public QObject {
    Q_OBJECT
public:
    explicit TReconnect(QObject* parent);

    // An attempt has begun that the policy may try again once it ends.
    void Arm() { armed_ = true; }
    bool Armed() const { return armed_; }
    // The connection is up: the next wait is the first again.
    void Connected() { try_ = 0; }
    // Starts the wait before the next try; returns its seconds.
    int Schedule();
    // The number of the try waited for, from 1.
    int Try() const { return try_; }
    bool Waiting() const { return timer_->isActive(); }
    // Of the wait under way, rounded up, never less than 1.
    int SecondsLeft() const;
    // The try under way was started by the policy, not the user.
    bool Automatic() const { return automatic_; }
    // The user's own Connect: counting starts again. Returns whether a wait
    // was under way, which ends.
    bool Restart();
    // The user's Disconnect, or the item turned off: nothing is tried
    // again until the next attempt of the user's. Returns as Restart.
    bool Stop();

    // The wait is over: time for the next try.
    std::function<void()> OnTry;
    // Each second of the wait, to count it down.
    std::function<void()> OnTick;
    // The wait itself, and its count down; named, for tests.
    QTimer* Timer() const { return timer_; }

private:
    QTimer* timer_;
    QTimer* countdown_;
    int try_ = 0;
    bool armed_ = false;
    bool automatic_ = false;
};
