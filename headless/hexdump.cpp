#include "hexdump.h"

#include "bytecount.h"

#include <QDateTime>

namespace {

constexpr qint64 kRow = 16;

char Shown(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return u >= 0x20 && u < 0x7F ? c : '.';
}

}  // namespace

QByteArray THexdump::Chunk(qint64 time, QByteArrayView bytes)
{
    static const char digits[] = "0123456789abcdef";
    QByteArray out = QDateTime::fromMSecsSinceEpoch(time / 1000).toString(QStringLiteral("HH:mm:ss.zzz")).toLatin1();
    out += QByteArrayLiteral(" received ") + ByteCount(bytes.size()).toLatin1() + '\n';
    const qint64 end = offset_ + bytes.size();
    // Eight digits, twelve once the stream passes 4 GiB, as the view counts.
    const int width = end > 0xFFFFFFFFLL ? 12 : 8;
    for (qint64 row = offset_ / kRow * kRow; row < end; row += kRow) {
        out += QByteArray::number(row, 16).rightJustified(width, '0') + "  ";
        QByteArray characters(kRow, ' ');
        for (qint64 at = row; at < row + kRow; ++at) {
            if (at >= offset_ && at < end) {
                const char c = bytes[at - offset_];
                out += digits[(static_cast<unsigned char>(c) >> 4)];
                out += digits[c & 0xF];
                characters[at - row] = Shown(c);
            } else {
                out += "  ";
            }
            out += ' ';
        }
        out += ' ' + characters + '\n';
    }
    offset_ = end;
    return out;
}
