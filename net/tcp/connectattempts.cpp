/*
 * Races non-blocking connects over a list of addresses and hands over the first socket that gets
 * through. StartNext opens attempts in list order, called by Start, by the stagger timer or after
 * a failure; a write notifier on each socket leads to Answered, which reads the outcome. running_
 * holds the attempts still open, and Cancel closes whatever is in it, so a winner is taken out
 * first.
 */
#include "connectattempts.h"

#include "dispatch.h"
#include "sysutils.h"

#include <QSocketNotifier>
#include <algorithm>
#include <cerrno>
#include <sys/socket.h>
#include <unistd.h>

// The size comes from the member, since the parameter has been moved from by then; addresses_ must
// stay declared before failures_.
TConnectAttempts::TConnectAttempts(QList<TSocketAddress> addresses, QObject* parent)
    : QObject(parent), addresses_(std::move(addresses)), failures_(addresses_.size())
{
    stagger_.setSingleShot(true);
    stagger_.setTimerType(Qt::PreciseTimer);
    stagger_.setInterval(kStaggerMs);
    connect(&stagger_, &QTimer::timeout, this, [this] { Dispatch([this] { StartNext(); }); });
}

TConnectAttempts::~TConnectAttempts()
{
    Cancel();
}

int TConnectAttempts::Start()
{
    StartNext();
    if (!running_.isEmpty() || finished_)
        return 0;
    // Nothing could even start: told to the caller, who is still in the
    // open call.
    finished_ = true;
    return lastError_;
}

void TConnectAttempts::Cancel()
{
    finished_ = true;
    stagger_.stop();
    for (TAttempt& attempt : running_)
        Drop(attempt);
    running_.clear();
}

void TConnectAttempts::GiveUp(int seconds)
{
    // Has to come before Cancel, which empties running_.
    for (const TAttempt& attempt : std::as_const(running_))
        failures_[attempt.index] =
            QStringLiteral("%1: no answer within %2 s").arg(addresses_[attempt.index].Endpoint()).arg(seconds);
    Cancel();
}

QString TConnectAttempts::FailureDetail() const
{
    // Blanks are removed from a copy, because failures_ is indexed by place in addresses_.
    QStringList named = failures_;
    named.removeAll(QString());
    return named.join(u'\n');
}

void TConnectAttempts::Drop(TAttempt& attempt)
{
    attempt.notifier->setEnabled(false);
    // It may be the one whose signal is being handled right now.
    attempt.notifier->deleteLater();
    ::close(attempt.fd);
}

void TConnectAttempts::StartNext()
{
    while (next_ < addresses_.size()) {
        const qsizetype index = next_++;
        const TSocketAddress& address = addresses_[index];
        const int fd = ::socket(address.Family(), SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
        if (fd < 0) {
            Failed(index, errno);
            continue;
        }
        if (::connect(fd, address.Raw(), address.length) != 0 && errno != EINPROGRESS) {
            // Saved first, as close may overwrite errno.
            const int error = errno;
            ::close(fd);
            Failed(index, error);
            continue;
        }
        auto* notifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
        connect(notifier, &QSocketNotifier::activated, this, [this, fd] { Dispatch([this, fd] { Answered(fd); }); });
        running_.append({index, fd, notifier});
        // No timer after the last address: three silent ones start at about 0, 250 and 500 ms with
        // the default stagger.
        if (next_ < addresses_.size())
            stagger_.start();
        return;
    }
}

void TConnectAttempts::Answered(int fd)
{
    const auto found = std::find_if(running_.begin(), running_.end(), [fd](const TAttempt& a) { return a.fd == fd; });
    if (finished_ || found == running_.end())
        return;
    TAttempt attempt = *found;
    running_.erase(found);
    // Writable only means the connect has ended; SO_ERROR says whether it succeeded.
    int error = 0;
    socklen_t length = sizeof error;
    if (::getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0)
        error = errno;
    if (error == 0) {
        attempt.notifier->setEnabled(false);
        attempt.notifier->deleteLater();
        Cancel();
        if (OnConnected)
            OnConnected(fd, addresses_[attempt.index]);
        return;
    }
    Drop(attempt);
    Failed(attempt.index, error);
    // An address that fails is no reason to wait for the stagger.
    stagger_.stop();
    StartNext();
    // With two addresses, the first failing while the second is still under way reports nothing;
    // the second's failure then does.
    if (running_.isEmpty() && next_ >= addresses_.size())
        Finish();
}

void TConnectAttempts::Failed(qsizetype index, int error)
{
    lastError_ = error;
    failures_[index] = QStringLiteral("%1: %2").arg(addresses_[index].Endpoint(), SysErrorMessage(error));
}

void TConnectAttempts::Finish()
{
    finished_ = true;
    if (OnFailed)
        OnFailed(FailureDetail(), lastError_);
}
