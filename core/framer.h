// Received bytes cut into messages as a frame framing says, whatever the reads
// they came in: a message split over reads comes out whole, reads holding
// several come out as each. The bytes are never changed, and copied only
// when a message is split over reads, so that a flood of small messages
// costs no allocation each.
#pragma once

#include "framing.h"

#include <QByteArray>
#include <functional>

struct TMessage {
    // Valid only during the call it is handed to.
    QByteArrayView bytes;
    // Where its first byte stands in the bytes received since the start.
    qint64 start = 0;
    // When its first and last bytes were read, in the caller's clock.
    qint64 first = 0;
    qint64 last = 0;
    // False for a piece of one longer than the longest a message may be,
    // and for what was pending when the bytes ended.
    bool whole = true;
};

class TFramer {
public:
    using TSink = std::function<void(const TMessage&)>;

    // Each message goes to `sink` as it ends. `ticksPerMs`: how many of
    // the caller's clock's units make a millisecond.
    TFramer(const TFraming& framing, TSink sink, qint64 longest = kLongestMessage, qint64 ticksPerMs = 1);

    // Bytes read at `now`: the messages they end, in order. For a pause, a
    // pending message whose pause had passed by `now` ends first.
    void Take(QByteArrayView bytes, qint64 now);
    // When a pause ends the pending message unless more arrives; -1 when
    // no pause can (nothing pending, or no pause in the framing).
    qint64 Deadline() const;
    // The pending message, if its pause has passed by `now`; whether there
    // was one.
    bool Expire(qint64 now);
    // The bytes ended (the connection closed): what is pending, if any, as
    // a message not whole (whole for a pause); whether there was any.
    bool Finish();

    const TFraming& Framing() const { return Framing_; }

private:
    // How many bytes of `in` from `at` end the current message, or -1 when
    // they do not.
    qsizetype Ending(QByteArrayView in, qsizetype at);
    qsizetype DelimiterEnding(QByteArrayView in, qsizetype at) const;
    qsizetype LengthEnding(QByteArrayView in, qsizetype at);
    // The current message's byte `index`, counted from its start, with `in`
    // from `at` following what is pending.
    int ByteAt(QByteArrayView in, qsizetype at, qsizetype index) const;
    void EndPending(bool whole);
    void Emit(QByteArrayView in, qsizetype at, qsizetype count, qint64 now, bool whole);

    TFraming Framing_;
    TSink Sink_;
    qint64 Longest_;
    qint64 TicksPerMs_;
    QByteArray Pending_;
    // What earlier pieces of the current message held, when it is longer
    // than the longest.
    qint64 Given_ = 0;
    // The current message's size, once its length field has been read; -1
    // before.
    qint64 Total_ = -1;
    qint64 Start_ = 0;
    qint64 First_ = 0;
    qint64 Last_ = 0;
};
