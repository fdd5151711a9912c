/*
 * Reads typed hex text into bytes in one pass and words the refusal when it cannot. ParseHexText
 * steps over separators and takes one pair at a time, with HexValue judging each digit; the first
 * fault ends the pass through Refused, which records the place and the character that Message
 * later shows.
 */
#include "hextext.h"

#include <QList>

namespace {

// A line break is no separator, so it is refused as not being a hex digit.
bool IsSeparator(char32_t c)
{
    return c == U' ' || c == U'\t';
}

// Starts from a fresh result, so the bytes read before the fault are dropped. `index` must lie
// within the text.
THexText Refused(THexText::Fault fault, const QList<uint>& text, qsizetype index)
{
    THexText result;
    result.fault = fault;
    result.position = index + 1;
    result.character = ShownCharacter(text[index]);
    return result;
}

}  // namespace

THexText ParseHexText(const QString& input)
{
    // Whole code points, so a character that takes two UTF-16 units counts as one position.
    const QList<uint> text = input.toUcs4();
    const qsizetype n = text.size();
    THexText result;
    result.bytes.reserve(n / 2);
    qsizetype i = 0;
    while (i < n) {
        if (IsSeparator(text[i])) {
            ++i;
            continue;
        }
        if (text[i] == U'0' && i + 1 < n && (text[i + 1] == U'x' || text[i + 1] == U'X')) {
            // Blames the x: "0x" alone is refused at position 2. It also ensures that text[i]
            // exists after the step over the prefix.
            if (i + 2 == n || IsSeparator(text[i + 2]))
                return Refused(THexText::Fault::PrefixWithoutByte, text, i + 1);
            i += 2;
        }
        const int high = HexValue(text[i]);
        if (high < 0)
            return Refused(THexText::Fault::NotHexDigit, text, i);
        if (i + 1 == n || IsSeparator(text[i + 1]))
            return Refused(THexText::Fault::LoneDigit, text, i);
        const int low = HexValue(text[i + 1]);
        if (low < 0)
            return Refused(THexText::Fault::NotHexDigit, text, i + 1);
        // "A5" gives 10 << 4 | 5, which is 165.
        result.bytes.append(char(high << 4 | low));
        i += 2;
    }
    return result;
}

QString THexText::Message() const
{
    const QString where = QString::number(position);
    switch (fault) {
    case Fault::None:
        return {};
    case Fault::NotHexDigit:
        return QStringLiteral("Not sent: %1 at position %2 is not a hex digit.").arg(character, where);
    case Fault::LoneDigit:
        return QStringLiteral("Not sent: the hex digit %1 at position %2 has no second digit to make a byte.")
            .arg(character, where);
    case Fault::PrefixWithoutByte:
        return QStringLiteral("Not sent: the prefix 0x ending with %1 at position %2 has no byte after it.")
            .arg(character, where);
    }
    // A fault added without a case of its own would end here with an empty message.
    return {};
}

QString ShownCharacter(char32_t c)
{
    const QString text = QString::fromUcs4(&c, 1);
    if (c > U' ' && c != 0x7F && QChar::isPrint(c) && !QChar::isSpace(c))
        return QStringLiteral("\"%1\"").arg(text);
    // Padded to at least four digits: a line feed shows as U+000A, while longer codes keep their
    // full length.
    return QStringLiteral("U+%1").arg(QString::number(uint(c), 16).toUpper().rightJustified(4, u'0'));
}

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
