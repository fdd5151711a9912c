// Text typed as hex bytes, as device manuals print frames: pairs of hex
// digits in either case, separated by spaces or tabs or not at all, each
// pair optionally led by 0x or 0X: "01 03 00 0A", "010300", "0x01 0X0a".
// Anything else (a lone digit, any other character) refuses the whole text,
// naming the first character at fault, so that nothing half-read reaches
// the wire. Text of separators only is no bytes at all.
#pragma once

#include <QByteArray>
#include <QString>

struct THexText {
    enum class Fault { None, NotHexDigit, LoneDigit, PrefixWithoutByte };

    QByteArray bytes;
    Fault fault = Fault::None;
    // 1-based, counted in characters as the user sees them.
    qsizetype position = 0;
    QString character;

    bool Ok() const { return fault == Fault::None; }
    // Why the text was refused, for the user; empty when it was not.
    QString Message() const;
};

THexText ParseHexText(const QString& text);

// 0 to 15 for a hex digit of either case; -1 for any other character.
int HexValue(char32_t c);

// A character as a refusal names it: in quotes, or by its code when it is
// invisible or looks like another (U+00A0).
QString ShownCharacter(char32_t c);
