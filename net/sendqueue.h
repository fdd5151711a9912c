// Bytes taken for sending that the system has not yet taken, in order, as
// the blocks they came in: a block is kept as it was handed over, without
// another copy, and let go of once sent.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <deque>

class TSendQueue {
public:
    bool Empty() const { return blocks_.empty(); }
    qint64 Pending() const { return pending_; }
    void Push(const QByteArray& block);
    // The next bytes to send, at most `most` of them.
    QByteArrayView Head(qsizetype most) const;
    // The system took `count` bytes of the head.
    void Taken(qsizetype count);
    void Clear();

private:
    std::deque<QByteArray> blocks_;
    qsizetype headOffset_ = 0;
    qint64 pending_ = 0;
};
