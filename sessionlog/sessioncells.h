// What the session log shows of a row, in words and characters: made only
// when a cell is asked for, and of a large chunk only a bounded prefix, so
// that a million rows or a 64 KiB chunk cost nothing until they show.
#pragma once

#include "sessionrecord.h"

#include <QString>

namespace sessioncells {

// Bytes a cell shows of a chunk; the rest is told as a count.
constexpr qsizetype kShownBytes = 16;

// "1,234,567".
QString Count(qint64 count);
// "15:04:05.123", or with the date before it ("2026-12-19 15:04:05.123")
// when the row before is of another day, or there is none.
QString Time(qint64 time, qint64 before);
QString Direction(TRowKind kind);
// A datagram's: "received from 10.0.0.7:161", "sent to [::1]:5683".
QString Direction(TRowKind kind, const TSocketAddress& peer);
// ISO 8859-1 characters, control bytes and the backslash as escapes (\r,
// \n, \\, \xHH). `limit`: at most that many bytes, followed by how many
// more there are; -1 for all.
QString Text(QByteArrayView bytes, qsizetype limit);
// Pairs separated by spaces, limited as Text is.
QString Hex(QByteArrayView bytes, qsizetype limit);
// "12.345 ms".
QString Response(qint64 microseconds);
// What an event row says: the connection's addresses, how it ended, or
// the note's text.
QString Event(const TSessionRow& row, const TEndpoint* connection);

}  // namespace sessioncells
