// Sends the same bytes again and again on one connection, each send due at
// start + n x interval on a monotonic clock, so that late wake-ups never add
// up to drift. One send per timer event keeps the window answering, and a
// device that stops reading stops the repeat before the queue can grow
// without bound.
#pragma once

#include "scktcomp.h"

#include <QObject>
#include <QTimer>
#include <chrono>

class TRepeatWrite : public QObject {
    Q_OBJECT
public:
    // What may wait unsent in the connection's queue before a send.
    static constexpr qint64 kMostPending = 1 << 20;

    explicit TRepeatWrite(QObject* parent);

    // `count` 0: until stopped. The first send is due at once.
    void Start(TCustomWinSocket* socket, const QByteArray& bytes, int intervalMs, int count);
    void Stop();
    bool Running() const { return socket_ != nullptr; }
    qint64 Sent() const { return sent_; }
    int Count() const { return count_; }
    using Clock = std::chrono::steady_clock;
    // When the first send was due: the origin of the schedule.
    Clock::time_point Started() const { return start_; }

signals:
    void Progress(qint64 sent);
    // The repeat has ended; `message` says why when the user must know.
    void Stopped(const QString& message);

private:
    void Tick();
    // What waits unsent in memory.
    qint64 Queued() const;
    void Finish(const QString& message);

    TCustomWinSocket* socket_ = nullptr;
    quint64 connection_ = 0;
    QByteArray bytes_;
    std::chrono::milliseconds interval_{0};
    int count_ = 0;
    qint64 sent_ = 0;
    Clock::time_point start_;
    QTimer timer_;
};
