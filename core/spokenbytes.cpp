/*
 * Makes the announcement for a batch of received bytes. The whole text is spoken if the batch's
 * head holds every byte and the result is short enough; otherwise the size and line count are
 * given, and a note on cut datagrams follows either form. Removing terminal control sequences is a
 * separate step that the batch functions do not take, so a caller wanting it must apply it to the
 * bytes beforehand.
 */
#include "spokenbytes.h"

#include "bytecount.h"

#include <QLocale>

namespace {

// The ASCII names of the control bytes, as a protocol's documents write them.
constexpr const char* kControlNames[32] = {"NUL", "SOH", "STX", "ETX", "EOT", "ENQ", "ACK", "BEL", "BS",  "TAB", "LF",
                                           "VT",  "FF",  "CR",  "SO",  "SI",  "DLE", "DC1", "DC2", "DC3", "DC4", "NAK",
                                           "SYN", "ETB", "CAN", "EM",  "SUB", "ESC", "FS",  "GS",  "RS",  "US"};

// A name stands apart from the words around it, with one space between.
void AppendWord(QString& spoken, const QString& word)
{
    // A line break counts as a space here, so a name that opens a line is not indented. The space
    // added after the last name is trimmed by the caller.
    if (!spoken.isEmpty() && !spoken.back().isSpace())
        spoken += u' ';
    spoken += word;
    spoken += u' ';
}

QString Hex(uchar byte)
{
    return QStringLiteral("%1").arg(byte, 2, 16, QLatin1Char('0')).toUpper();
}

QString Number(qint64 value)
{
    return GroupedCount(value);
}

QString Size(qint64 bytes)
{
    if (bytes < 1024)
        return ByteCount(bytes);
    static const char* const kUnits[] = {"KiB", "MiB", "GiB", "TiB"};
    double value = double(bytes) / 1024;
    int unit = 0;
    // Stops at the last unit, so larger sizes stay in TiB and the index stays within the array.
    // 1536 bytes give 1.5 KiB; 65536 give 64 KiB, the ".0" dropped.
    while (value >= 1024 && unit < 3) {
        value /= 1024;
        ++unit;
    }
    // One decimal where it tells something, none where it is zero.
    QString figure = QLocale(QLocale::English).toString(value, 'f', 1);
    if (figure.endsWith(QStringLiteral(".0")))
        figure.chop(2);
    return figure + u' ' + QLatin1String(kUnits[unit]);
}

}  // namespace

QString SpokenBytes(const QByteArray& bytes, bool hex)
{
    QString spoken;
    if (hex) {
        for (const char byte : bytes)
            AppendWord(spoken, Hex(uchar(byte)));
        return spoken.trimmed();
    }
    for (qsizetype i = 0; i < bytes.size(); ++i) {
        const uchar byte = uchar(bytes[i]);
        // The LF that follows makes the break for both; a CR without one is spoken as "CR".
        if (byte == '\r' && i + 1 < bytes.size() && bytes[i + 1] == '\n') {
            continue;
        } else if (byte == '\n') {
            // Drops the space a control name leaves behind, as well as spaces received before the
            // break.
            while (!spoken.isEmpty() && spoken.back() == u' ')
                spoken.chop(1);
            spoken += u'\n';
        } else if (byte < 0x20) {
            AppendWord(spoken, QLatin1String(kControlNames[byte]));
        } else if (byte == 0x7F) {
            AppendWord(spoken, QStringLiteral("DEL"));
        } else if (byte >= 0x80 && byte < 0xA0) {
            AppendWord(spoken, QStringLiteral("0x") + Hex(byte));
        } else if (byte == ' ' && !spoken.isEmpty() && spoken.back().isSpace()) {
            // Runs of spaces shrink to one, and a space after a name adds nothing to the one
            // already there.
            continue;
        } else {
            spoken += QChar(byte);
        }
    }
    return spoken.trimmed();
}

QString SpokenSummary(qint64 bytes, qint64 lines)
{
    QString summary = QStringLiteral("received ") + Size(bytes);
    if (lines == 1)
        summary += QStringLiteral(", 1 line");
    else if (lines > 1)
        summary += QStringLiteral(", %1 lines").arg(Number(lines));
    return summary;
}

// Copies bytes until an ESC, then skips by the kind of sequence the next byte opens. The skips may
// carry the index past the end when a sequence is cut off; the loop conditions test for that
// before reading.
QByteArray WithoutControlSequences(const QByteArray& bytes)
{
    QByteArray text;
    text.reserve(bytes.size());
    qsizetype i = 0;
    while (i < bytes.size()) {
        if (bytes[i] != '\x1b') {
            text.append(bytes[i++]);
            continue;
        }
        ++i;
        if (i >= bytes.size())
            break;
        const char kind = bytes[i++];
        if (kind == '[') {
            // Parameters run up to a final byte from 0x40 to 0x7E, which is skipped too: ESC [31m
            // before "red" leaves "red".
            while (i < bytes.size() && !(bytes[i] >= 0x40 && bytes[i] <= 0x7e))
                ++i;
            ++i;
        } else if (kind == ']' || kind == 'P' || kind == '_' || kind == '^' || kind == 'X') {
            while (i < bytes.size() && bytes[i] != '\a' &&
                   !(bytes[i] == '\x1b' && i + 1 < bytes.size() && bytes[i + 1] == '\\'))
                ++i;
            i += i < bytes.size() && bytes[i] == '\a' ? 1 : 2;
        } else {
            // A byte from 0x20 to 0x2F is followed by a final byte, so ESC ( B loses all three;
            // ESC 7 ends with the 7.
            while (i < bytes.size() && kind >= 0x20 && kind <= 0x2f && bytes[i] >= 0x20 && bytes[i] <= 0x2f)
                ++i;
            if (kind >= 0x20 && kind <= 0x2f)
                ++i;
        }
    }
    return text;
}

namespace {

QString SpokenBytesOrSummary(const TReceivedBatch& batch, bool hex)
{
    // When the counts differ, the head is only the beginning, and speaking it would pass a part
    // off as the whole.
    if (batch.bytes == batch.head.size()) {
        const QString spoken = SpokenBytes(batch.head, hex);
        // In hex, 67 bytes make 67 * 3 - 1 = 200 characters and are still read out; 68 are
        // summarised. Bytes that are only spaces and line breaks trim to nothing, so they get the
        // summary instead of silence.
        if (spoken.size() <= kMostSpoken)
            return spoken.isEmpty() ? SpokenSummary(batch.bytes, batch.lines) : spoken;
    }
    return SpokenSummary(batch.bytes, batch.lines);
}

}  // namespace

QString SpokenBatch(const TReceivedBatch& batch, bool hex)
{
    const QString spoken = SpokenBytesOrSummary(batch, hex);
    if (batch.cut == 0)
        return spoken;
    return spoken + (batch.cut == 1 ? QStringLiteral(" (a datagram cut short)")
                                    : QStringLiteral(" (%1 datagrams cut short)").arg(Number(batch.cut)));
}
