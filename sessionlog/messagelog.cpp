#include "messagelog.h"

#include "bytecount.h"

#include <algorithm>

namespace {

constexpr qint64 kMicrosecondsPerMs = 1000;

}  // namespace

TMessageLog::TMessageLog(TSessionObserver* log, QObject* parent) : QObject(parent), Log_(log)
{
    Gap_.setSingleShot(true);
    Gap_.setTimerType(Qt::PreciseTimer);
    connect(&Gap_, &QTimer::timeout, this, &TMessageLog::Expire);
}

TMessageLog::~TMessageLog() = default;

void TMessageLog::SetSpec(const TFraming& framing)
{
    Finish();
    Framing_ = framing;
    Framer_ = framing.Framed() ? std::make_unique<TFramer>(
                                     framing, [this](const TMessage& message) { Deliver(message); }, kLongestMessage,
                                     kMicrosecondsPerMs)
                               : nullptr;
}

void TMessageLog::Opened(qint64 time, const TEndpoint& endpoint)
{
    Log_->Opened(time, endpoint);
    if (onConnection)
        onConnection();
}

void TMessageLog::Passed(qint64 time, TPassKind kind, QByteArrayView bytes)
{
    if (kind == TPassKind::Sent || !Framer_) {
        if (kind == TPassKind::Sent)
            LastSent_ = time;
        Log_->Passed(time, kind, bytes);
        if (kind == TPassKind::Received && onStream)
            onStream(bytes);
        return;
    }
    Framer_->Take(bytes, time);
    const qint64 deadline = Framer_->Deadline();
    if (deadline >= 0)
        Gap_.start(int(std::max<qint64>(0, (deadline - time + kMicrosecondsPerMs - 1) / kMicrosecondsPerMs)));
    else
        Gap_.stop();
}

void TMessageLog::Deliver(const TMessage& message)
{
    // A message sent into before its end is still the answer to what went
    // before it: it is placed after the send, not before.
    const qint64 time = std::max(message.first, LastSent_);
    Log_->Passed(time, TPassKind::Received, message.bytes);
    ++Messages_;
    const TCheckResult check = Framing_.check ? CheckMessage(Framing_, message.bytes) : TCheckResult::None;
    if (check == TCheckResult::Failed || check == TCheckResult::TooShort) {
        ++Failed_;
        Log_->Noted(time, check == TCheckResult::Failed
                              ? QStringLiteral("the message's checksum (%1) does not hold")
                                    .arg(QString::fromLatin1(Framing_.check->name))
                              : QStringLiteral("the message is too short to end in its checksum (%1)")
                                    .arg(QString::fromLatin1(Framing_.check->name)));
    }
    if (!message.whole)
        Log_->Noted(time, message.bytes.size() == kLongestMessage
                              ? QStringLiteral("the message goes on past %1: this is its part so far")
                                    .arg(ByteCount(kLongestMessage))
                              : QStringLiteral("the bytes ended inside a message: this is the part that came"));
    if (onMessage)
        onMessage(message, check);
}

void TMessageLog::Finish()
{
    Gap_.stop();
    if (!Framer_)
        return;
    Framer_->Finish();
}

void TMessageLog::Expire()
{
    if (!Framer_)
        return;
    if (!Framer_->Expire(TSessionTap::Now()) && Framer_->Deadline() >= 0)
        Gap_.start(1);
}

void TMessageLog::Ended(qint64 time, TEndKind how)
{
    Finish();
    Log_->Ended(time, how);
    if (onConnection)
        onConnection();
}

void TMessageLog::Noted(qint64 time, const QString& text)
{
    Log_->Noted(time, text);
}

void TMessageLog::SentUnread(qint64 time, qint64 count)
{
    LastSent_ = time;
    Log_->SentUnread(time, count);
}
