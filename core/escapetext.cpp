/*
 * Turns text with backslash escapes into bytes, or into the first fault found. ParseEscapeText
 * walks the characters once, and a fault returns through Refused, whose fresh result carries none
 * of the bytes gathered so far. Message later words the fault for the user from what was stored
 * there. ParseCommandsFile replaces the opening "Not sent: t" of those sentences, so the two must
 * change together.
 */
#include "escapetext.h"

#include "hextext.h"

#include <QList>

namespace {

int HexValue(char32_t c)
{
    if (c >= U'0' && c <= U'9')
        return int(c - U'0');
    if (c >= U'a' && c <= U'f')
        return int(c - U'a') + 10;
    if (c >= U'A' && c <= U'F')
        return int(c - U'A') + 10;
    return -1;
}

// The single escapes and the byte each stands for; 'x' is handled apart.
int SimpleEscape(char32_t c)
{
    // \0 gives the value 0, so the caller has to test for >= 0 and not for truth.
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
        return -1;
    }
}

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
    const qsizetype end = std::min(index + length, text.size());
    QString typed = QStringLiteral("\\");
    for (qsizetype i = index + 1; i < end; ++i) {
        const QString shown = ShownCharacter(text[i]);
        if (!shown.startsWith(u'"')) {
            if (i == index + 1)
                return QStringLiteral("\\ followed by %1").arg(shown);
            break;
        }
        // ShownCharacter puts quotes round a visible character; they are cut off here because the
        // whole escape gets one pair. For \x4 and a space the loop stops at the space and the
        // result is "\x4".
        typed += shown.mid(1, shown.size() - 2);
    }
    return QStringLiteral("\"%1\"").arg(typed);
}

}  // namespace

TEscapeText ParseEscapeText(const QString& input)
{
    // Code points and not UTF-16 units, so that a character made of a surrogate pair counts as one
    // position.
    const QList<uint> text = input.toUcs4();
    const qsizetype n = text.size();
    TEscapeText result;
    result.bytes.reserve(n);
    for (qsizetype i = 0; i < n; ++i) {
        const char32_t c = text[i];
        if (c != U'\\') {
            // U+00E9 becomes the byte E9; U+20AC does not fit in a byte and is refused.
            if (c > 0xFF)
                return Refused(TEscapeText::Fault::NoSingleByte, i, ShownCharacter(c));
            result.bytes.append(char(c));
            continue;
        }
        if (i + 1 == n)
            return Refused(TEscapeText::Fault::BackslashAtEnd, i, QStringLiteral("\"\\\""));
        const char32_t kind = text[i + 1];
        if (const int byte = SimpleEscape(kind); byte >= 0) {
            result.bytes.append(char(byte));
            ++i;
            continue;
        }
        if (kind != U'x')
            return Refused(TEscapeText::Fault::UnknownEscape, i, Typed(text, i, 2));
        // A missing digit gives -1 just as a wrong one does, so \x4 at the end is refused without
        // reading past the text.
        const int high = i + 2 < n ? HexValue(text[i + 2]) : -1;
        const int low = i + 3 < n ? HexValue(text[i + 3]) : -1;
        // Shown up to the first character at fault: \xg1 as "\xg", \x4g as "\x4g".
        if (high < 0 || low < 0)
            return Refused(TEscapeText::Fault::ShortHexEscape, i, Typed(text, i, high < 0 ? 3 : 4));
        result.bytes.append(char(high << 4 | low));
        // Three here and one from the loop step over the four characters of \xHH.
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
        return QStringLiteral(
                   "Not sent: the escape %1 at position %2 is not one of \\r \\n \\t \\0 \\e \\\\ \\xHH "
                   "(write \\\\ for a backslash).")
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
    }
    return {};
}
