// Text with C-style escapes, so that a frame such as \x02QPW\x03 can be typed
// without switching to hex: \r \n \t \0 \e \\ and \xHH (exactly two hex
// digits), nothing else. Every other character stands for its own byte, as
// Write sends it. A malformed escape, or a character with no single-byte
// form, refuses the whole text, naming what is at fault and where, so that
// nothing half-read reaches the wire.
#pragma once

#include <QByteArray>
#include <QString>

struct TEscapeText {
    enum class Fault { None, UnknownEscape, ShortHexEscape, BackslashAtEnd, NoSingleByte };

    QByteArray bytes;
    Fault fault = Fault::None;
    // 1-based, counted in characters as the user sees them.
    qsizetype position = 0;
    // The escape at fault as typed ("\q", "\x4"), or the character shown
    // as the hex parser shows it.
    QString shown;

    bool Ok() const { return fault == Fault::None; }
    // Why the text was refused, for the user; empty when it was not.
    QString Message() const;
};

TEscapeText ParseEscapeText(const QString& text);
