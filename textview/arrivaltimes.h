// When the view's bytes arrived: one mark per piece received, its first
// byte's place and the time the session was stamped with (microseconds
// since the epoch), 16 bytes a piece. Bytes the user or the program put in
// have no time (-1). The marks follow every edit, so each byte keeps its
// time for as long as the view holds it. A piece that is a datagram's
// first bytes keeps a mark of its own even when it came at the same time
// as the piece before, so that where each datagram begins, and whether the
// system cut it short, is known as long as its bytes are held.
#pragma once

#include <QtGlobal>
#include <deque>
#include <limits>
#include <vector>

// What the bytes of a piece received begin: part of a stream, or a
// datagram, whole or cut short by the system.
enum class TPieceKind : quint8 { Stream, Datagram, CutDatagram };

class TArrivalTimes {
public:
    static constexpr qint64 kNone = -1;
    // A gap no pause is longer than: no pause is looked for.
    static constexpr qint64 kNoPause = std::numeric_limits<qint64>::max();

    // Bytes [from, to) were replaced by `count` bytes that came at `time`,
    // as a piece of kind `kind`.
    void Changed(qint64 from, qint64 to, qint64 count, qint64 time, TPieceKind kind = TPieceKind::Stream);
    void Clear()
    {
        marks_.clear();
        cuts_ = 0;
        ++revision_;
        rewritten_ = revision_;
        size_ = 0;
    }
    // The time of the byte at `position`.
    qint64 At(qint64 position) const;
    qint64 MemoryBytes() const { return qint64(marks_.size() * sizeof(Mark)); }
    qint64 Marks() const { return qint64(marks_.size()); }
    // Counts every change, so that what is worked out of the marks is
    // known to be out of date.
    quint64 Revision() const { return revision_; }
    // The last revision that changed more than bytes added at the end: what
    // was worked out of the marks before the end then still holds.
    quint64 Rewritten() const { return rewritten_; }
    // Where a piece begins, at `from` or after, that came more than `gap`
    // microseconds after the piece before it, both received; or, when
    // `datagrams`, that is a datagram's first bytes.
    std::vector<qint64> BreaksFrom(qint64 from, qint64 gap, bool datagrams) const;
    // The ends of the datagrams the system cut short, at `from` or after.
    std::vector<qint64> CutEndsFrom(qint64 from) const;
    // How many datagrams the system cut short the bytes hold.
    qint64 Cuts() const { return cuts_; }
    // The bytes the marks cover.
    qint64 Size() const { return size_; }

private:
    struct Mark {
        qint64 position;
        qint64 time : 62;
        // The piece from here on is a datagram's first bytes...
        quint64 datagram : 1;
        // ...and the system cut that datagram short.
        quint64 cut : 1;
    };
    static_assert(sizeof(Mark) == 16, "a mark a piece costs two words");

    // The first mark past `position`.
    std::deque<Mark>::iterator After(qint64 position);
    // A mark at `position` with `time`, unless the bytes before already
    // have that time and it begins no datagram.
    void Put(qint64 position, qint64 time, TPieceKind kind);
    // The end of the datagram whose mark is `mark`.
    qint64 DatagramEnd(std::deque<Mark>::const_iterator mark) const;

    std::deque<Mark> marks_;
    quint64 revision_ = 0;
    quint64 rewritten_ = 0;
    qint64 cuts_ = 0;
    // The bytes the marks cover.
    qint64 size_ = 0;
};
