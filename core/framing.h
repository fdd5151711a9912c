// How received bytes are cut into messages, as typed after --frame or in the
// Messages dialog:
//
//   delimiter:TEXT               ends with TEXT (escapes text: \r\n, \x03)
//   length:OFFSET:SIZE[:ORDER][:COUNTS][:+N|-N]
//                                a length field SIZE bytes (1, 2, 4, or
//                                "var", the 7-bit groups MQTT's remaining
//                                length uses) at OFFSET, ORDER "be" (the
//                                default) or "le"; COUNTS "after" (the bytes
//                                after the field, the default) or "all" (the
//                                whole message); +N or -N for what the field
//                                leaves out or counts more
//   modbus-tcp                   length:4:2:be:after, the MBAP header
//   mqtt                         length:1:var:after, MQTT's fixed header
//   size:N                       N bytes each
//   gap:MS                       a pause of MS milliseconds ends a message
//
// optionally followed by ",check:NAME[:SKIP][:ORDER]": each message ends in
// that checksum (before the delimiter, if any), over its bytes after the
// first SKIP, as the \{NAME} escape appends it.
#pragma once

#include "checksum.h"

#include <QByteArray>
#include <QString>

struct TFraming {
    enum class Kind : quint8 { None, Delimiter, Length, Size, Gap };
    Kind kind = Kind::None;
    QByteArray delimiter;
    // For a length field.
    int offset = 0;
    // 0 for MQTT's variable length.
    int size = 0;
    TByteOrder order = TByteOrder::Big;
    bool countsAll = false;
    qint64 adjust = 0;
    // The size of a message for Size, the pause in ms for Gap.
    qint64 count = 0;
    const TChecksum* check = nullptr;
    int checkSkip = 0;
    TByteOrder checkOrder = TByteOrder::Big;
    // The text as typed, to show and keep.
    QString text;

    bool Framed() const { return kind != Kind::None; }
};

struct TFramingParse {
    TFraming framing;
    // Why the text is no framing; empty when it is.
    QString error;
};

// An empty text (or "none") is no framing.
TFramingParse ParseFraming(const QString& text);

// The longest message a length field may announce: one longer than that is
// cut there and told, rather than held in memory until it ends.
inline constexpr qint64 kLongestMessage = qint64(16) << 20;

enum class TCheckResult : quint8 { None, Held, Failed, TooShort };
// Whether the checksum `framing` names holds over `message`.
TCheckResult CheckMessage(const TFraming& framing, QByteArrayView message);
