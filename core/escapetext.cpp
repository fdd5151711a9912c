/*
 * Turns typed text into the bytes to send, or into a refusal that carries the fault and what is
 * needed to explain it. ParseEscapeText walks the characters once, appending bytes as it goes, and
 * leaves a checksum to AppendChecksum, which reads the bytes built so far and moves the walk's
 * index past the escape. The first fault ends the parse with a fresh result, so the bytes built
 * before it are dropped. Message() later words the refusal from the stored fields alone, without
 * the text.
 */
#include "escapetext.h"

#include "bytecount.h"
#include "checksum.h"
#include "hextext.h"

#include <QList>
#include <algorithm>
#include <optional>
#include <string>

namespace {

// The single escapes and the byte each stands for; 'x' is handled apart.
int SimpleEscape(char32_t c)
{
    switch (c) {
    case U'r':
        return '\r';
    case U'n':
        return '\n';
    case U't':
        return '\t';
    case U'0':
        return '\0';
    case U'e':
        return '\x1b';
    case U'\\':
        return '\\';
    default:
        // Minus one rather than zero, since \0 stands for byte 0; the caller tests for >= 0.
        return -1;
    }
}

// The result holds no bytes, whatever was parsed before. The index counts from 0, the position
// from 1.
TEscapeText Refused(TEscapeText::Fault fault, qsizetype index, QString shown)
{
    TEscapeText result;
    result.fault = fault;
    result.position = index + 1;
    result.shown = std::move(shown);
    return result;
}

// The escape as typed from its backslash, at most `length` characters, in
// quotes; an invisible character in it is named by its code.
QString Typed(const QList<uint>& text, qsizetype index, qsizetype length)
{
    // The length asked for may run past the text, as when \x4 ends it, so it is cut to what is
    // there.
    const qsizetype end = std::min(index + length, text.size());
    QString typed = QStringLiteral("\\");
    for (qsizetype i = index + 1; i < end; ++i) {
        const QString shown = ShownCharacter(text[i]);
        // A character shown in quotes is taken as visible, and its own quotes are stripped below
        // so that one pair encloses the whole escape. An invisible one right after the backslash
        // is named; a later one only ends the quotation.
        if (!shown.startsWith(u'"')) {
            if (i == index + 1)
                return QStringLiteral("\\ followed by %1").arg(shown);
            break;
        }
        typed += shown.mid(1, shown.size() - 2);
    }
    return QStringLiteral("\"%1\"").arg(typed);
}

// A checksum's escape as typed up to its closing brace, cut short at an
// invisible character (so that a stray space shows where it went in) and
// after a few dozen, so that a long text is not quoted whole.
QString TypedChecksum(const QList<uint>& text, qsizetype index, qsizetype length)
{
    constexpr qsizetype kLongest = 40;
    // The count includes the backslash, as length does, so an escape of 60 visible characters
    // shows its first 40.
    qsizetype kept = std::min(length, kLongest);
    for (qsizetype i = index + 1; i < index + kept; ++i) {
        if (!ShownCharacter(text[i]).startsWith(u'"')) {
            kept = i - index;
            break;
        }
    }
    QString typed = Typed(text, index, kept);
    // The dots go in before the closing quote: an escape cut after \{crc reads "\{crc...".
    if (kept < length)
        typed.insert(typed.size() - 1, QStringLiteral("..."));
    return typed;
}

// Digits only, as a count of bytes; -1 for anything else. Counting stops
// past any text's size, which is as far as it need go.
qsizetype Count(QStringView digits)
{
    // The cap is applied after each digit, so a long run of digits cannot overflow: ten times 2^40
    // still fits in 64 bits.
    constexpr qsizetype kFar = qsizetype(1) << 40;
    if (digits.isEmpty())
        return -1;
    qsizetype count = 0;
    for (const QChar c : digits) {
        if (c < u'0' || c > u'9')
            return -1;
        count = std::min(count * 10 + (c.unicode() - u'0'), kFar);
    }
    return count;
}

std::optional<TByteOrder> Order(QStringView text)
{
    if (text == u"be")
        return TByteOrder::Big;
    if (text == u"le")
        return TByteOrder::Little;
    return std::nullopt;
}

// The checksum whose escape starts with the backslash at `index`, appended
// to `bytes`; `index` is left on its closing brace, and what it covers is
// added to `covered`. A refusal when it is malformed, has nothing to cover
// or would take the text's checksums past TEscapeText::kMostCovered.
std::optional<TEscapeText> AppendChecksum(const QList<uint>& text, qsizetype& index, QByteArray& bytes,
                                          qsizetype& covered)
{
    // Kept for the refusals, which name the backslash, while index moves only on success.
    const qsizetype start = index;
    const qsizetype close = text.indexOf(uint(U'}'), start + 2);
    if (close < 0)
        return Refused(TEscapeText::Fault::UnclosedChecksum, start, TypedChecksum(text, start, text.size() - start));
    const QString shown = TypedChecksum(text, start, close - start + 1);
    const QString inside = QString::fromStdU32String(std::u32string(text.begin() + start + 2, text.begin() + close));
    // The split keeps empty parts, so parts[0] exists even for \{}, which is then refused as an
    // unknown checksum.
    const QList<QStringView> parts = QStringView(inside).split(u':');
    const TChecksum* checksum = FindChecksum(parts[0]);
    if (!checksum)
        return Refused(TEscapeText::Fault::UnknownChecksum, start, shown);
    qsizetype skip = 0;
    TByteOrder order = checksum->order;
    bool ordered = false;
    // A count is taken only right after the name and an order only as the last part. So :1:be
    // passes, while :be:1, :1:2 and a colon with nothing after it are refused.
    for (qsizetype part = 1; part < parts.size(); ++part) {
        const qsizetype count = part == 1 ? Count(parts[part]) : -1;
        const std::optional<TByteOrder> named = Order(parts[part]);
        if (count >= 0) {
            skip = count;
        } else if (named && part == parts.size() - 1) {
            order = *named;
            ordered = true;
        } else {
            return Refused(TEscapeText::Fault::BadChecksumOption, start, shown);
        }
    }
    // For faults found once the name and options are known: it adds the name, the skip and the
    // bytes before, which Message() quotes.
    const auto refused = [&](TEscapeText::Fault fault) {
        TEscapeText result = Refused(fault, start, shown);
        result.checksum = QString::fromLatin1(checksum->name);
        result.skipped = skip;
        result.before = bytes.size();
        return result;
    };
    // The test is on ordered, not order, because order holds the table's default even for a
    // checksum that takes none.
    if (ordered && (checksum->size == 1 || checksum->hexDigits))
        return refused(TEscapeText::Fault::NoByteOrder);
    // This also keeps sliced() within the bytes and leaves at least one to cover. With no bytes
    // yet, a skip of 0 is refused too.
    if (skip >= bytes.size())
        return refused(TEscapeText::Fault::NothingToCheck);
    QByteArrayView range = QByteArrayView(bytes).sliced(skip);
    // covered never passes the limit, so the difference is never negative. With 40 MiB covered
    // already, 24 MiB are left, and a checksum over 30 MiB is refused.
    if (range.size() > TEscapeText::kMostCovered - covered)
        return refused(TEscapeText::Fault::TooMuchToCheck);
    covered += range.size();
    THexDigits digits;
    if (checksum->hexDigits) {
        digits = ReadHexDigits(range);
        if (digits.unfit >= 0) {
            TEscapeText result = refused(TEscapeText::Fault::NotHexDigits);
            // An unfit offset equal to the range's size means an odd count of digits; result.unfit
            // then stays 0, which Message() reads that way.
            if (digits.unfit < range.size()) {
                result.unfit = digits.unfit + 1;
                result.character = ShownCharacter(quint8(range[digits.unfit]));
            }
            return result;
        }
        // The range now views digits.bytes, so digits has to outlive this block.
        range = digits.bytes;
    }
    // The value is worked out before bytes grows. The range may view bytes itself and must not be
    // used after the append.
    bytes += ChecksumBytes(*checksum, checksum->value(range), order);
    // The caller's loop steps over the brace with its own increment.
    index = close;
    return std::nullopt;
}

}  // namespace

TEscapeText ParseEscapeText(const QString& input)
{
    // In UTF-32 a character outside the basic plane is one element, so it counts as one position
    // rather than two.
    const QList<uint> text = input.toUcs4();
    const qsizetype n = text.size();
    TEscapeText result;
    // Room enough for the whole result, as no escape appends more bytes than it has characters.
    result.bytes.reserve(n);
    qsizetype covered = 0;
    for (qsizetype i = 0; i < n; ++i) {
        const char32_t c = text[i];
        if (c != U'\\') {
            // Up to U+00FF the code is the byte: "é" (U+00E9) goes out as 0xE9, while "€" (U+20AC)
            // is refused.
            if (c > 0xFF)
                return Refused(TEscapeText::Fault::NoSingleByte, i, ShownCharacter(c));
            result.bytes.append(char(c));
            continue;
        }
        if (i + 1 == n)
            return Refused(TEscapeText::Fault::BackslashAtEnd, i, QStringLiteral("\"\\\""));
        const char32_t kind = text[i + 1];
        if (kind == U'{') {
            if (std::optional<TEscapeText> refusal = AppendChecksum(text, i, result.bytes, covered))
                return *std::move(refusal);
            continue;
        }
        if (const int byte = SimpleEscape(kind); byte >= 0) {
            result.bytes.append(char(byte));
            ++i;
            continue;
        }
        if (kind != U'x')
            return Refused(TEscapeText::Fault::UnknownEscape, i, Typed(text, i, 2));
        // A digit missing at the text's end counts as one that is not hex, so both get the same
        // refusal.
        const int high = i + 2 < n ? HexValue(text[i + 2]) : -1;
        const int low = i + 3 < n ? HexValue(text[i + 3]) : -1;
        // The quotation stops at the character at fault: \xZ1 is shown as "\xZ", \x4G as "\x4G".
        if (high < 0 || low < 0)
            return Refused(TEscapeText::Fault::ShortHexEscape, i, Typed(text, i, high < 0 ? 3 : 4));
        result.bytes.append(char(high << 4 | low));
        // Past the x and both digits, the loop's increment taking the backslash. In \x1BC the byte
        // is 0x1B and C is ordinary text.
        i += 3;
    }
    return result;
}

QString TEscapeText::Message() const
{
    const QString where = QString::number(position);
    switch (fault) {
    case Fault::None:
        return {};
    case Fault::UnknownEscape:
        // The text shown is the user's own and may hold "%2". Passing both strings to one arg call
        // fills them in a single pass, so such text stays as typed.
        return QStringLiteral(
                   "Not sent: the escape %1 at position %2 is not one of \\r \\n \\t \\0 \\e \\\\ \\xHH "
                   "\\{checksum} (write \\\\ for a backslash).")
            .arg(shown, where);
    case Fault::ShortHexEscape:
        return QStringLiteral("Not sent: the escape %1 at position %2 needs exactly two hex digits after \\x.")
            .arg(shown, where);
    case Fault::BackslashAtEnd:
        return QStringLiteral(
                   "Not sent: the backslash at position %1 ends the text without an escape "
                   "(write \\\\ for a backslash).")
            .arg(where);
    case Fault::NoSingleByte:
        return QStringLiteral("Not sent: the character %1 at position %2 has no single-byte form.").arg(shown, where);
    case Fault::UnclosedChecksum:
        return QStringLiteral("Not sent: the checksum %1 at position %2 has no closing } (write \\\\ for a backslash).")
            .arg(shown, where);
    case Fault::UnknownChecksum: {
        QStringList names;
        for (const TChecksum& checksum : Checksums())
            names << QString::fromLatin1(checksum.name);
        return QStringLiteral("Not sent: the checksum %1 at position %2 is not one of %3.")
            .arg(shown, where, names.join(u' '));
    }
    case Fault::BadChecksumOption:
        return QStringLiteral(
                   "Not sent: the checksum %1 at position %2 takes after its name only the count of bytes to "
                   "skip, then be or le, each after a colon, as in \\{crc16-modbus:1:be}.")
            .arg(shown, where);
    case Fault::NoByteOrder: {
        // Only the name was stored, so the table is looked up again for what it appends, such as
        // "1 byte" for xor.
        const TChecksum* named = FindChecksum(checksum);
        return QStringLiteral("Not sent: the checksum %1 at position %2 has no byte order: %3 appends %4.")
            .arg(shown, where, checksum, named ? ChecksumAppends(*named) : QString());
    }
    case Fault::NothingToCheck:
        if (before == 0)
            return QStringLiteral(
                       "Not sent: the checksum %1 at position %2 covers no bytes: the text has none "
                       "before it.")
                .arg(shown, where);
        return QStringLiteral(
                   "Not sent: the checksum %1 at position %2 covers no bytes: the text has only %3 before it, and it "
                   "skips them all.")
            .arg(shown, where, ByteCount(before));
    case Fault::TooMuchToCheck:
        // Only a well-formed escape gets this far, so shown has no "%" that the second arg call
        // could mistake for a place to fill.
        return QStringLiteral(
                   "Not sent: the checksum %1 at position %2 would make the text's checksums cover more than %3 MiB "
                   "in all.")
            .arg(shown, where)
            .arg(kMostCovered >> 20);
    case Fault::NotHexDigits: {
        const QString reads = QStringLiteral(
                                  "Not sent: the checksum %1 at position %2 reads the bytes it covers as pairs of hex "
                                  "digits, as Modbus ASCII sends them, ")
                                  .arg(shown, where);
        if (unfit == 0)
            return reads + QStringLiteral("and their count is odd.");
        // When the first byte covered is at fault, skipping one more gets past it. For
        // ":0103\{lrc}" the colon is byte 1 and nothing is skipped, so the hint is \{lrc:1}.
        const QString after =
            unfit == 1 ? QStringLiteral(" (\\{%1:%2} starts after it)").arg(checksum).arg(skipped + 1) : QString();
        return reads +
               QStringLiteral("and byte %1 of them, %2, is not one%3.").arg(QString::number(unfit), character, after);
    }
    }
    // The switch has no default, so a compiler can warn of a fault without a message; this return
    // serves values outside the enum.
    return {};
}
