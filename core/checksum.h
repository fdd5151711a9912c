// The checksums an escape appends to the bytes before it in a send, as
// serial protocols tunnelled over TCP end their frames: each algorithm's
// name as typed, what it appends and in which byte order unless told
// otherwise. The escapes parser, the help text and the README's table all
// read the one table behind Checksums(), so that a name offered is a name
// accepted.
#pragma once

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <QStringView>
#include <span>

enum class TByteOrder : quint8 { Big, Little };

struct TChecksum {
    // As typed inside \{...}.
    const char* name;
    // Bytes of the value; a single byte has no byte order.
    int size;
    // How a value wider than a byte goes out unless :be or :le says.
    TByteOrder order;
    // Reads the bytes it covers as pairs of hex digits and appends its
    // value as two upper-case hex digits, as Modbus ASCII frames carry it.
    bool hexDigits;
    // The rule, for the help and the README: for a CRC, the name of its
    // parameters in the CRC catalogue.
    const char* rule;
    // Over the bytes themselves (for hexDigits, the bytes the digits stand for).
    quint32 (*value)(QByteArrayView bytes);
};

std::span<const TChecksum> Checksums();
// Null when no checksum is called `name`; names are lower-case, exactly.
const TChecksum* FindChecksum(QStringView name);

// What `checksum` appends for `value`: `size` bytes in `order`, or two hex
// digits.
QByteArray ChecksumBytes(const TChecksum& checksum, quint32 value, TByteOrder order);

// "2 bytes, low byte first", "1 byte", "2 hex digits": what it appends, in
// the order it goes out by default.
QString ChecksumAppends(const TChecksum& checksum);

// Text of hex digits read in pairs, as a hexDigits checksum covers it.
struct THexDigits {
    QByteArray bytes;
    // The offset of the first byte that is not a hex digit; the text's size
    // when the digits are odd in number; -1 when neither.
    qsizetype unfit = -1;
};
THexDigits ReadHexDigits(QByteArrayView text);
