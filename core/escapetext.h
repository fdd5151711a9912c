// Text with C-style escapes, so that a frame such as \x02QPW\x03 can be typed
// without switching to hex: \r \n \t \0 \e \\ and \xHH (exactly two hex
// digits), and a checksum of the bytes before it, nothing else:
//
//   \{NAME}  \{NAME:SKIP}  \{NAME:ORDER}  \{NAME:SKIP:ORDER}
//
// NAME one of Checksums(); SKIP a count in decimal digits of the bytes at
// the text's start it leaves out (none by default); ORDER "be" or "le",
// only for a checksum wider than a byte (each has its default); nothing
// else between the braces, no spaces, lower case. The checksum covers the
// bytes the text stands for before it, an earlier checksum's included, and
// at least one. Every other character stands for its own byte, as Write
// sends it. A malformed escape, or a character with no single-byte form,
// refuses the whole text, naming what is at fault and where, so that
// nothing half-read reaches the wire.
#pragma once

#include <QByteArray>
#include <QString>

struct TEscapeText {
    enum class Fault {
        None,
        UnknownEscape,
        ShortHexEscape,
        BackslashAtEnd,
        NoSingleByte,
        UnclosedChecksum,
        UnknownChecksum,
        BadChecksumOption,
        NoByteOrder,
        NothingToCheck,
        TooMuchToCheck,
        NotHexDigits,
    };
    // What a text's checksums may cover in all: each covers every byte
    // before it, so that a pasted text of thousands would otherwise hold the
    // window for seconds.
    static constexpr qsizetype kMostCovered = qsizetype(64) << 20;

    QByteArray bytes;
    Fault fault = Fault::None;
    // 1-based, counted in characters as the user sees them.
    qsizetype position = 0;
    // The escape at fault as typed ("\q", "\x4"), or the character shown
    // as the hex parser shows it.
    QString shown;
    // For a checksum at fault: its name, the bytes it skips and those the
    // text has before it; for NotHexDigits, the byte it covers, counted from
    // 1, that is no hex digit, named in `character`, or 0 when the digits
    // are odd in number.
    QString checksum;
    qsizetype skipped = 0;
    qsizetype before = 0;
    qsizetype unfit = 0;
    QString character;

    bool Ok() const { return fault == Fault::None; }
    // Why the text was refused, for the user; empty when it was not.
    QString Message() const;
};

TEscapeText ParseEscapeText(const QString& text);
