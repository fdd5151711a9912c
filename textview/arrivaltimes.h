// When the view's bytes arrived: one mark per piece received, its first
// byte's place and the time the session was stamped with (microseconds
// since the epoch), 16 bytes a piece. Bytes the user or the program put in
// have no time (-1). The marks follow every edit, so each byte keeps its
// time for as long as the view holds it.
#pragma once

#include <QtGlobal>
#include <deque>

class TArrivalTimes {
public:
    static constexpr qint64 kNone = -1;

    // Bytes [from, to) were replaced by `count` bytes that came at `time`.
    void Changed(qint64 from, qint64 to, qint64 count, qint64 time);
    void Clear() { marks_.clear(); }
    // The time of the byte at `position`.
    qint64 At(qint64 position) const;
    qint64 MemoryBytes() const { return qint64(marks_.size() * sizeof(Mark)); }
    qint64 Marks() const { return qint64(marks_.size()); }

private:
    struct Mark {
        qint64 position;
        qint64 time;
    };

    // The first mark past `position`.
    std::deque<Mark>::iterator After(qint64 position);
    // A mark at `position` with `time`, unless the bytes before already
    // have that time.
    void Put(qint64 position, qint64 time);

    std::deque<Mark> marks_;
};
