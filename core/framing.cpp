/*
 * Parses the text form of a framing into a TFraming and checks a message's trailing checksum
 * against it. ParseFraming trims the text, cuts it at the last check part and lets ParseKind read
 * what stands before and ParseCheck what stands after; the check is read only if the kind was
 * sound. An error travels up as a plain string, empty for success, and is wrapped once with the
 * typed text. CheckMessage relies on the ranges the parsers enforce, such as a skip that is not
 * negative.
 */
#include "framing.h"

#include "escapetext.h"

#include <QStringList>

namespace {

// In milliseconds, so one hour.
constexpr qint64 kLongestGap = 3'600'000;

// The result alone tells whether `value` may be used: it is left untouched for text that is not a
// number, but overwritten by a number out of range.
bool ReadCount(const QString& text, qint64 least, qint64 most, qint64* value)
{
    // The cap on the length comes before the conversion, so a long run of digits is refused here
    // instead of overflowing.
    if (text.isEmpty() || text.size() > 12)
        return false;
    for (const QChar c : text)
        if (!c.isDigit() || c.unicode() > '9')
            return false;
    *value = text.toLongLong();
    return *value >= least && *value <= most;
}

// Offset and size are required, the rest optional. "length:0:4:+4" keeps the defaults Big and
// countsAll false, and sets adjust to 4.
QString ParseLength(const QStringList& parts, TFraming& framing)
{
    // parts[0] is "length".
    if (parts.size() < 3)
        return QStringLiteral(
            "a length field is length:OFFSET:SIZE, with ORDER, COUNTS and +N or -N after it if needed.");
    qint64 offset = 0;
    if (!ReadCount(parts[1], 0, 65535, &offset))
        return QStringLiteral("the offset \"%1\" is not a number of bytes from 0 to 65535.").arg(parts[1]);
    framing.offset = int(offset);
    if (parts[2] == u"var")
        framing.size = 0;
    else if (parts[2] == u"1" || parts[2] == u"2" || parts[2] == u"4")
        framing.size = parts[2].toInt();
    else
        return QStringLiteral("the field's size \"%1\" is not 1, 2, 4 or var.").arg(parts[2]);
    // These enforce the order as well as the single use: an order is refused once any flag is set,
    // COUNTS once `counted` or `adjusted` is.
    bool ordered = false;
    bool counted = false;
    bool adjusted = false;
    for (qsizetype index = 3; index < parts.size(); ++index) {
        const QString& part = parts[index];
        if ((part == u"be" || part == u"le") && !ordered && !counted && !adjusted) {
            // Relies on the size having been read above, where var became 0.
            if (framing.size <= 1)
                return QStringLiteral("a field of %1 has no byte order.")
                    .arg(framing.size == 0 ? QStringLiteral("variable length") : QStringLiteral("one byte"));
            framing.order = part == u"be" ? TByteOrder::Big : TByteOrder::Little;
            ordered = true;
        } else if ((part == u"after" || part == u"all") && !counted && !adjusted) {
            framing.countsAll = part == u"all";
            counted = true;
        } else if ((part.startsWith(u'+') || part.startsWith(u'-')) && !adjusted) {
            qint64 amount = 0;
            if (!ReadCount(part.mid(1), 0, 65535, &amount))
                return QStringLiteral("\"%1\" is not + or - and a number of bytes up to 65535.").arg(part);
            // `amount` is never negative, so the sign comes from the first character alone: "-6"
            // gives -6.
            framing.adjust = part.startsWith(u'-') ? -amount : amount;
            adjusted = true;
        } else {
            return QStringLiteral(
                       "\"%1\" is not what may follow there: be or le, then after or all, then +N or -N, "
                       "each at most once and in that order.")
                .arg(part);
        }
    }
    return {};
}

// The name must be found first: the default order, and whether an order may be typed at all,
// depend on the checksum it finds.
QString ParseCheck(const QString& text, TFraming& framing)
{
    const QStringList parts = text.split(u':');
    framing.check = FindChecksum(parts[0]);
    if (!framing.check) {
        QStringList names;
        for (const TChecksum& checksum : Checksums())
            names << QString::fromLatin1(checksum.name);
        return QStringLiteral("the checksum \"%1\" is not one of %2.").arg(parts[0], names.join(u' '));
    }
    framing.checkOrder = framing.check->order;
    for (qsizetype index = 1; index < parts.size(); ++index) {
        const QString& part = parts[index];
        qint64 skip = 0;
        if (index == 1 && ReadCount(part, 0, 65535, &skip)) {
            // Reached only for the part after the name; a number further on falls to the refusal.
            framing.checkSkip = int(skip);
        } else if ((part == u"be" || part == u"le") && index == parts.size() - 1 && framing.check->size > 1 &&
                   !framing.check->hexDigits) {
            framing.checkOrder = part == u"be" ? TByteOrder::Big : TByteOrder::Little;
        } else {
            return QStringLiteral("\"%1\" after the checksum's name is neither the bytes it skips nor be or le.")
                .arg(part);
        }
    }
    return {};
}

// Sets `kind` before the numbers are checked, so the framing is fit for use only when the returned
// string is empty.
QString ParseKind(const QString& text, TFraming& framing)
{
    // The recursion goes one level deep, as the text passed on starts with "length:".
    if (text == u"modbus-tcp")
        return ParseKind(QStringLiteral("length:4:2:be:after"), framing);
    if (text == u"mqtt")
        return ParseKind(QStringLiteral("length:1:var:after"), framing);
    const qsizetype colon = text.indexOf(u':');
    const QString kind = text.left(colon);
    const QString rest = colon < 0 ? QString() : text.mid(colon + 1);
    if (kind == u"delimiter") {
        const TEscapeText delimiter = ParseEscapeText(rest);
        // Where the message opens with "Not sent: t", that opening is reworded, since a framing is
        // being read here and nothing sent; the "t" is put back to keep the next word whole.
        if (!delimiter.Ok())
            return delimiter.Message().replace(QStringLiteral("Not sent: t"), QStringLiteral("in the delimiter, t"));
        if (delimiter.bytes.isEmpty())
            return QStringLiteral("the delimiter has no bytes: write them after \"delimiter:\", as \\r\\n.");
        framing.kind = TFraming::Kind::Delimiter;
        framing.delimiter = delimiter.bytes;
        return {};
    }
    if (kind == u"length") {
        framing.kind = TFraming::Kind::Length;
        return ParseLength(text.split(u':'), framing);
    }
    if (kind == u"size") {
        framing.kind = TFraming::Kind::Size;
        // The upper bound is 16777216 bytes, so a fixed size cannot exceed the longest message.
        if (!ReadCount(rest, 1, kLongestMessage, &framing.count))
            return QStringLiteral("the size \"%1\" is not a number of bytes from 1 to %2.")
                .arg(rest)
                .arg(kLongestMessage);
        return {};
    }
    if (kind == u"gap") {
        framing.kind = TFraming::Kind::Gap;
        if (!ReadCount(rest, 1, kLongestGap, &framing.count))
            return QStringLiteral("the pause \"%1\" is not a number of milliseconds from 1 to %2.")
                .arg(rest)
                .arg(kLongestGap);
        return {};
    }
    return QStringLiteral("\"%1\" is none of delimiter:TEXT, length:OFFSET:SIZE..., modbus-tcp, mqtt, size:N, gap:MS.")
        .arg(text);
}

}  // namespace

TFramingParse ParseFraming(const QString& text)
{
    TFramingParse result;
    result.framing.text = text;
    const QString trimmed = text.trimmed();
    // Returned with no error and Kind::None, so Framed() is false: no framing is a valid choice.
    if (trimmed.isEmpty() || trimmed == u"none")
        return result;
    // The last one, so that a delimiter may hold the same letters.
    const qsizetype check = trimmed.lastIndexOf(QStringLiteral(",check:"));
    const QString kind = check < 0 ? trimmed : trimmed.left(check);
    QString error = ParseKind(kind, result.framing);
    // The 7 is the length of ",check:". With nothing before it, the kind is empty and ParseKind
    // has already refused it.
    if (error.isEmpty() && check >= 0)
        error = ParseCheck(trimmed.mid(check + 7), result.framing);
    if (!error.isEmpty()) {
        result.framing = {};
        result.framing.text = text;
        // Both values go in with one call, so a "%2" in the typed text is shown as it stands
        // instead of being replaced by the error.
        result.error = QStringLiteral("The framing \"%1\" cannot be used: %2").arg(text, error);
    }
    return result;
}

TCheckResult CheckMessage(const TFraming& framing, QByteArrayView message)
{
    if (!framing.check)
        return TCheckResult::None;
    // The checksum stands before the delimiter, so the delimiter has to go before the last bytes
    // are taken as the checksum.
    if (framing.kind == TFraming::Kind::Delimiter && message.endsWith(framing.delimiter))
        message.chop(framing.delimiter.size());
    // Two characters for each byte when written as hex digits: a checksum of 2 bytes then takes 4.
    const qsizetype width = framing.check->hexDigits ? 2 * framing.check->size : framing.check->size;
    if (message.size() < framing.checkSkip + width + 1)
        return TCheckResult::TooShort;
    // For 8 bytes with a skip of 1 and a width of 2, this covers the 5 bytes at 1 to 5, and
    // `carried` is those at 6 and 7.
    const QByteArrayView covered = message.sliced(framing.checkSkip, message.size() - width - framing.checkSkip);
    const QByteArrayView carried = message.last(width);
    if (framing.check->hexDigits) {
        const THexDigits digits = ReadHexDigits(covered);
        // Covered text that does not read as hex digits cannot be summed, so it counts as a failed
        // check, not as a short message.
        if (digits.unfit >= 0)
            return TCheckResult::Failed;
        const QByteArray expected =
            ChecksumBytes(*framing.check, framing.check->value(digits.bytes), framing.checkOrder);
        return expected.compare(carried, Qt::CaseInsensitive) == 0 ? TCheckResult::Held : TCheckResult::Failed;
    }
    const QByteArray expected = ChecksumBytes(*framing.check, framing.check->value(covered), framing.checkOrder);
    return expected == carried ? TCheckResult::Held : TCheckResult::Failed;
}
