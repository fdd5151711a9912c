// Connects to the first of several addresses of one device that answers.
// They are tried in the given order; the next attempt starts a short while
// after the previous one unless that one has already failed, so that an
// address that never answers costs no more than the stagger, and the first
// attempt to connect wins while the others are closed.
#pragma once

#include "hostaddress.h"

#include <QList>
#include <QObject>
#include <QStringList>
#include <QTimer>
#include <functional>

class QSocketNotifier;

class TConnectAttempts : public QObject {
    Q_OBJECT
public:
    static constexpr int kStaggerMs = 250;

    TConnectAttempts(QList<TSocketAddress> addresses, QObject* parent);
    // Closes every socket still trying.
    ~TConnectAttempts() override;

    // Called once, on the window's thread: the winner's socket, now the
    // caller's to close; or why every address failed, one line each, and the
    // last failure's errno.
    std::function<void(int fd, const TSocketAddress& address)> OnConnected;
    std::function<void(const QString& detail, int error)> OnFailed;

    // The pause before the next address is tried while the last one has not
    // answered; kStaggerMs unless set before Start.
    void SetStagger(int ms) { stagger_.setInterval(ms); }
    // Starts the first attempt. Returns 0 while one is under way; when every
    // address failed at once, the last errno, without calling OnFailed.
    int Start();
    // Stops every attempt; no callback follows.
    void Cancel();
    // Stops every attempt as Cancel does, naming those still under way as
    // unanswered after `seconds`.
    void GiveUp(int seconds);
    // Each address tried that failed, in the order tried, with its reason.
    QString FailureDetail() const;
    // The socket of the latest attempt still under way, -1 when none is.
    int Handle() const { return running_.isEmpty() ? -1 : running_.last().fd; }

private:
    struct TAttempt {
        qsizetype index;
        int fd;
        QSocketNotifier* notifier;
    };

    // Starts attempts until one is under way or none is left.
    void StartNext();
    void Answered(int fd);
    void Failed(qsizetype index, int error);
    void Finish();
    void Drop(TAttempt& attempt);

    QList<TSocketAddress> addresses_;
    qsizetype next_ = 0;
    QList<TAttempt> running_;
    // Why each address failed, by its place in addresses_; empty for those
    // not tried or not failed.
    QStringList failures_;
    int lastError_ = 0;
    QTimer stagger_;
    bool finished_ = false;
};
