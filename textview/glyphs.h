// How bytes read as characters: each byte its ISO 8859-1 character, except
// the zero byte, which gets a visible mark. On screen, control characters
// are painted as their pictures, so every byte takes one cell.
#pragma once

#include <QByteArray>
#include <QChar>
#include <QString>

QString BytesToDisplay(const QByteArray& bytes);
// The same, written as `count` characters at `to`.
void WriteDisplay(QChar* to, const char* bytes, qint64 count);
// The reverse, for text typed or pasted into the view; a character with no
// byte becomes '?'.
QByteArray DisplayToBytes(const QString& text);

// Painted as a run of ordinary text.
inline bool PlainGlyph(uchar byte)
{
    return (byte >= 0x20 && byte < 0x7F) || byte >= 0xA0;
}
// What is painted for a byte that is not plain.
QChar Glyph(uchar byte);
bool WordByte(char byte);
