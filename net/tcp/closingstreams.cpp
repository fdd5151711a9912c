#include "closingstreams.h"

#include "nativesocket_unix.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QPointer>
#include <utility>

class TClosingStream : public QObject {
public:
    TClosingStream(int fd, TClosingStreams* owner) : QObject(owner), owner_(owner), fd_(fd), deadline_(kLingerMs)
    {
        timer_ = startTimer(kCheckMs);
    }
    ~TClosingStream() override
    {
        DrainReceived(fd_);
        CloseSocket(fd_);
    }

    qint64 Unacknowledged() const { return ::Unacknowledged(fd_); }

    // The close that follows is a reset, which drops what the peer has not
    // taken: returns how much that is.
    qint64 Abort()
    {
        const qint64 dropped = Unacknowledged();
        ResetOnClose(fd_);
        return dropped;
    }

protected:
    void timerEvent(QTimerEvent*) override
    {
        // A peer that sends on is read off each time, not cut off: a close
        // now would drop what it has not yet taken of ours.
        if (DrainReceived(fd_) != Drained::Ended && StillDelivering(fd_) && !deadline_.hasExpired())
            return;
        End();
    }

private:
    void End()
    {
        killTimer(timer_);
        deleteLater();
        owner_->Ended(this);
    }

    static constexpr int kCheckMs = 50;
    static constexpr int kLingerMs = 30000;
    TClosingStreams* owner_;
    int fd_;
    int timer_;
    QDeadlineTimer deadline_;
};

TClosingStreams::TClosingStreams(QObject* parent) : QObject(parent) {}

TClosingStreams& TClosingStreams::Instance()
{
    // Gone with the application object, which closes what is left.
    static QPointer<TClosingStreams> instance;
    if (!instance)
        instance = new TClosingStreams(QCoreApplication::instance());
    return *instance;
}

void TClosingStreams::Close(int fd)
{
    if (DrainReceived(fd) != Drained::Ended && StillDelivering(fd))
        Instance().Adopt(fd);
    else
        CloseSocket(fd);
}

void TClosingStreams::Adopt(int fd)
{
    streams_.append(new TClosingStream(fd, this));
}

int TClosingStreams::Count() const
{
    return int(streams_.size());
}

qint64 TClosingStreams::Unacknowledged() const
{
    qint64 total = 0;
    for (const TClosingStream* stream : streams_)
        total += stream->Unacknowledged();
    return total;
}

qint64 TClosingStreams::Abort()
{
    qint64 dropped = 0;
    for (TClosingStream* stream : std::exchange(streams_, {})) {
        dropped += stream->Abort();
        delete stream;
    }
    return dropped;
}

void TClosingStreams::Ended(TClosingStream* stream)
{
    streams_.removeOne(stream);
}
