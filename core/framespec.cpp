/*
 * Turns the typed text of a framing into a TFrameSpec and tests messages against the checksum such
 * a spec names. ParseFrameSpec splits off the check part, then ParseKind (with ParseLength) and
 * ParseCheck fill one shared spec in turn. These helpers answer with an empty string on success
 * and a sentence for the user on failure, when the spec may be half filled; ParseFrameSpec then
 * clears it. CheckMessage works on one message at a time and keeps no state between calls.
 */
#include "framespec.h"

#include "escapetext.h"

#include <QStringList>

namespace {

constexpr qint64 kLongestGap = 3'600'000;

// Takes digits alone, so a sign, a space or an empty text is refused. A number out of range is
// still written to `value`, so callers must go by the result.
bool ReadCount(const QString& text, qint64 least, qint64 most, qint64* value)
{
    // Twelve digits stay far below the limit of qint64, so toLongLong cannot overflow.
    if (text.isEmpty() || text.size() > 12)
        return false;
    // isDigit also accepts the digits of other scripts; the bound at '9' leaves only ASCII ones.
    for (const QChar c : text)
        if (!c.isDigit() || c.unicode() > '9')
            return false;
    *value = text.toLongLong();
    return *value >= least && *value <= most;
}

// Fills the spec from the parts in order: "length:2:2:le:all:-4" gives offset 2, size 2, Little,
// countsAll true and adjust -4.
QString ParseLength(const QStringList& parts, TFrameSpec& spec)
{
    // parts[0] is "length".
    if (parts.size() < 3)
        return QStringLiteral(
            "a length field is length:OFFSET:SIZE, with ORDER, COUNTS and +N or -N after it if needed.");
    qint64 offset = 0;
    if (!ReadCount(parts[1], 0, 65535, &offset))
        return QStringLiteral("the offset \"%1\" is not a number of bytes from 0 to 65535.").arg(parts[1]);
    spec.offset = int(offset);
    if (parts[2] == u"var")
        spec.size = 0;
    else if (parts[2] == u"1" || parts[2] == u"2" || parts[2] == u"4")
        spec.size = parts[2].toInt();
    else
        return QStringLiteral("the field's size \"%1\" is not 1, 2, 4 or var.").arg(parts[2]);
    // Each flag closes its own slot and those before it: after "+2", a later "le" or "all" matches
    // no branch and is refused.
    bool ordered = false;
    bool counted = false;
    bool adjusted = false;
    for (qsizetype index = 3; index < parts.size(); ++index) {
        const QString& part = parts[index];
        if ((part == u"be" || part == u"le") && !ordered && !counted && !adjusted) {
            // Size 0 stands for var here, so this refuses an order for var as well as for a single
            // byte.
            if (spec.size <= 1)
                return QStringLiteral("a field of %1 has no byte order.")
                    .arg(spec.size == 0 ? QStringLiteral("variable length") : QStringLiteral("one byte"));
            spec.order = part == u"be" ? TByteOrder::Big : TByteOrder::Little;
            ordered = true;
        } else if ((part == u"after" || part == u"all") && !counted && !adjusted) {
            spec.countsAll = part == u"all";
            counted = true;
        } else if ((part.startsWith(u'+') || part.startsWith(u'-')) && !adjusted) {
            qint64 amount = 0;
            // The sign is cut off first, since ReadCount takes none; a bare "+" leaves an empty
            // text and is refused.
            if (!ReadCount(part.mid(1), 0, 65535, &amount))
                return QStringLiteral("\"%1\" is not + or - and a number of bytes up to 65535.").arg(part);
            spec.adjust = part.startsWith(u'-') ? -amount : amount;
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

QString ParseCheck(const QString& text, TFrameSpec& spec)
{
    const QStringList parts = text.split(u':');
    spec.check = FindChecksum(parts[0]);
    if (!spec.check) {
        QStringList names;
        for (const TChecksum& checksum : Checksums())
            names << QString::fromLatin1(checksum.name);
        return QStringLiteral("the checksum \"%1\" is not one of %2.").arg(parts[0], names.join(u' '));
    }
    // The checksum's own order holds unless one is typed, so this has to come before the loop.
    spec.checkOrder = spec.check->order;
    for (qsizetype index = 1; index < parts.size(); ++index) {
        const QString& part = parts[index];
        qint64 skip = 0;
        // A skip is taken only straight after the name, an order only as the last part:
        // "NAME:3:le" can pass, "NAME:le:3" cannot.
        if (index == 1 && ReadCount(part, 0, 65535, &skip)) {
            spec.checkSkip = int(skip);
        } else if ((part == u"be" || part == u"le") && index == parts.size() - 1 && spec.check->size > 1 &&
                   !spec.check->hexDigits) {
            spec.checkOrder = part == u"be" ? TByteOrder::Big : TByteOrder::Little;
        } else {
            return QStringLiteral("\"%1\" after the checksum's name is neither the bytes it skips nor be or le.")
                .arg(part);
        }
    }
    return {};
}

QString ParseKind(const QString& text, TFrameSpec& spec)
{
    // Short names are spelled out and parsed again, so they fill the spec just as the long form
    // would.
    if (text == u"modbus-tcp")
        return ParseKind(QStringLiteral("length:4:2:be:after"), spec);
    if (text == u"mqtt")
        return ParseKind(QStringLiteral("length:1:var:after"), spec);
    // Only the first colon splits, so "delimiter:a:b" has the delimiter text "a:b". With no colon,
    // left(-1) gives the whole text as the kind.
    const qsizetype colon = text.indexOf(u':');
    const QString kind = text.left(colon);
    const QString rest = colon < 0 ? QString() : text.mid(colon + 1);
    if (kind == u"delimiter") {
        const TEscapeText delimiter = ParseEscapeText(rest);
        if (!delimiter.Ok())
            return delimiter.Message().replace(QStringLiteral("Not sent: t"), QStringLiteral("in the delimiter, t"));
        if (delimiter.bytes.isEmpty())
            return QStringLiteral("the delimiter has no bytes: write them after \"delimiter:\", as \\r\\n.");
        spec.kind = TFrameSpec::Kind::Delimiter;
        spec.delimiter = delimiter.bytes;
        return {};
    }
    if (kind == u"length") {
        spec.kind = TFrameSpec::Kind::Length;
        // The whole text is split, not `rest`, because ParseLength expects the offset at index 1.
        return ParseLength(text.split(u':'), spec);
    }
    if (kind == u"size") {
        spec.kind = TFrameSpec::Kind::Size;
        if (!ReadCount(rest, 1, kLongestMessage, &spec.count))
            return QStringLiteral("the size \"%1\" is not a number of bytes from 1 to %2.")
                .arg(rest)
                .arg(kLongestMessage);
        return {};
    }
    if (kind == u"gap") {
        spec.kind = TFrameSpec::Kind::Gap;
        if (!ReadCount(rest, 1, kLongestGap, &spec.count))
            return QStringLiteral("the pause \"%1\" is not a number of milliseconds from 1 to %2.")
                .arg(rest)
                .arg(kLongestGap);
        return {};
    }
    return QStringLiteral("\"%1\" is none of delimiter:TEXT, length:OFFSET:SIZE..., modbus-tcp, mqtt, size:N, gap:MS.")
        .arg(text);
}

}  // namespace

TFrameSpecParse ParseFrameSpec(const QString& text)
{
    TFrameSpecParse result;
    result.spec.text = text;
    const QString trimmed = text.trimmed();
    if (trimmed.isEmpty() || trimmed == u"none")
        return result;
    // The last one, so that a delimiter may hold the same letters.
    const qsizetype check = trimmed.lastIndexOf(QStringLiteral(",check:"));
    const QString kind = check < 0 ? trimmed : trimmed.left(check);
    QString error = ParseKind(kind, result.spec);
    if (error.isEmpty() && check >= 0)
        error = ParseCheck(trimmed.mid(check + 7), result.spec);
    // A failed parse may have set the kind already; starting afresh keeps a caller from framing by
    // half a spec.
    if (!error.isEmpty()) {
        result.spec = {};
        result.spec.text = text;
        result.error = QStringLiteral("The framing \"%1\" cannot be used: %2").arg(text, error);
    }
    return result;
}

TCheckResult CheckMessage(const TFrameSpec& spec, QByteArrayView message)
{
    if (!spec.check)
        return TCheckResult::None;
    // `message` is a view held by value, so the chop changes neither the bytes nor the caller's
    // view. A message without the delimiter at its end is checked as it stands.
    if (spec.kind == TFrameSpec::Kind::Delimiter && message.endsWith(spec.delimiter))
        message.chop(spec.delimiter.size());
    const qsizetype width = spec.check->hexDigits ? 2 * spec.check->size : spec.check->size;
    // At least one covered byte must be left: with a skip of 1 and a width of 2, three bytes are
    // too short and four are enough. This also keeps the slices below within the message.
    if (message.size() < spec.checkSkip + width + 1)
        return TCheckResult::TooShort;
    const QByteArrayView covered = message.sliced(spec.checkSkip, message.size() - width - spec.checkSkip);
    const QByteArrayView carried = message.last(width);
    if (spec.check->hexDigits) {
        // The sum is taken over the bytes the digits spell, not over their characters.
        const THexDigits digits = ReadHexDigits(covered);
        if (digits.unfit >= 0)
            return TCheckResult::Failed;
        const QByteArray expected = ChecksumBytes(*spec.check, spec.check->value(digits.bytes), spec.checkOrder);
        // The carried digits may be in either case.
        return expected.compare(carried, Qt::CaseInsensitive) == 0 ? TCheckResult::Held : TCheckResult::Failed;
    }
    const QByteArray expected = ChecksumBytes(*spec.check, spec.check->value(covered), spec.checkOrder);
    return expected == carried ? TCheckResult::Held : TCheckResult::Failed;
}
