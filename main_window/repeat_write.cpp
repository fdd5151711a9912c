#include "repeat_write.h"

#include "application.h"
#include "bytecount.h"
#include "sysutils.h"

TRepeatWrite::TRepeatWrite(QObject* parent) : QObject(parent)
{
    setObjectName(QStringLiteral("RepeatWrite"));
    timer_.setSingleShot(true);
    timer_.setTimerType(Qt::PreciseTimer);
    connect(&timer_, &QTimer::timeout, this, [this] { Dispatch([this] { Tick(); }); });
}

void TRepeatWrite::Start(TCustomWinSocket* socket, const QByteArray& bytes, int intervalMs, int count)
{
    socket_ = socket;
    connection_ = socket->ConnectionId();
    bytes_ = bytes;
    interval_ = std::chrono::milliseconds(intervalMs);
    count_ = count;
    sent_ = 0;
    start_ = Clock::now();
    timer_.start(0);
}

void TRepeatWrite::Stop()
{
    if (Running())
        Finish({});
}

void TRepeatWrite::Finish(const QString& message)
{
    timer_.stop();
    socket_ = nullptr;
    bytes_.clear();
    emit Stopped(message);
}

qint64 TRepeatWrite::Queued() const
{
    // A file being sent meanwhile is read as the connection drains; its rest
    // is not waiting in memory, and the repeat's sends go out between its pieces.
    const TSendSource* file = socket_->Source();
    return socket_->PendingBytes() - (file ? file->Remaining() : 0);
}

void TRepeatWrite::Tick()
{
    if (!socket_->Connected() || socket_->ConnectionId() != connection_) {
        Finish({});
        return;
    }
    if (const qint64 pending = Queued(); pending > kMostPending) {
        Finish(QStringLiteral("Repeat write stopped after %1 sends: the device has stopped taking data, and %2 "
                              "are still waiting to be sent.")
                   .arg(GroupedCount(sent_), ByteCount(pending)));
        return;
    }
    try {
        socket_->SendBytes(bytes_);
    } catch (const Exception& e) {
        // The connection's own report has been shown; the repeat ends here.
        Finish({});
        throw;
    }
    ++sent_;
    emit Progress(sent_);
    if (!socket_)
        return;
    if (count_ > 0 && sent_ == count_) {
        Finish({});
        return;
    }
    // Against the start, never the last send: a late wake-up is made up by
    // the next wait, not carried on. Rounded down, since the event loop
    // rounds its own wait up to the next millisecond.
    const Clock::time_point due = start_ + sent_ * interval_;
    const auto wait = std::chrono::floor<std::chrono::milliseconds>(due - Clock::now());
    timer_.start(std::max(wait, std::chrono::milliseconds(0)));
}
