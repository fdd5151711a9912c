/*
 * Converts bytes to characters and back one for one, so an index into the text is also an index
 * into the bytes.
 */
#include "glyphs.h"

QString BytesToDisplay(const QByteArray& bytes)
{
    QString text(bytes.size(), Qt::Uninitialized);
    WriteDisplay(text.data(), bytes.constData(), bytes.size());
    return text;
}

void WriteDisplay(QChar* to, const char* bytes, qint64 count)
{
    for (qint64 i = 0; i < count; ++i)
        to[i] = bytes[i] ? QChar(uchar(bytes[i])) : QChar(0x2400);
}

QByteArray DisplayToBytes(const QString& text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        // Typing or pasting the mark U+2400 yields the zero byte again, which undoes WriteDisplay.
        bytes[i] = c == 0x2400 ? '\0' : c <= 0xFF ? char(c) : '?';
    }
    return bytes;
}

QChar Glyph(uchar byte)
{
    // Control pictures follow byte order from U+2400, so 0x0A gives U+240A; 0x7F falls outside
    // that run.
    if (byte < 0x20)
        return QChar(0x2400 + byte);
    if (byte == 0x7F)
        return QChar(0x2421);
    if (byte >= 0x80 && byte < 0xA0)
        return QChar(0xFFFD);
    return QChar(byte);
}

bool WordByte(char byte)
{
    return QChar(uchar(byte)).isLetterOrNumber() || byte == '_';
}
