// Something that feeds a connection as it drains, a piece at a time, such
// as a file far larger than memory.
#pragma once

#include <QtGlobal>

class TConnection;

class TSendSource {
public:
    virtual ~TSendSource() = default;
    // The connection can take more, and nothing queued waits before the
    // source: hand it at most `most` bytes through the socket's Pass
    // functions. Returns how many the system took (0 when it takes none
    // now), or -1 when sending failed, with the system's `error`.
    virtual qint64 Feed(TConnection& socket, qint64 most, int& error) = 0;
    // Nothing more to send: the end was reached, or reading failed.
    virtual bool Done() const = 0;
    // Not done, but nothing to hand over until the source calls its
    // socket's WakeSource (its next bytes are on their way from the disk).
    virtual bool Waiting() const { return false; }
    // Bytes still to be sent, counted as not sent when the connection ends.
    virtual qint64 Remaining() const = 0;
    // The socket lets go of the source and never calls it again: it is
    // done, was replaced, or the connection ended (`ended`).
    virtual void Dropped(bool ended) = 0;
};
