#include "checksum.h"

#include "hextext.h"

#include <array>

namespace {

// A CRC as the CRC catalogue states one. Every CRC here reflects its input
// and its output alike, or neither, so one flag says both.
struct TCrcModel {
    int width;
    quint32 poly;
    quint32 init;
    bool reflected;
    quint32 xorout;
};

// The catalogue's entries, with the check value each gives over the
// characters "123456789" (the tests hold them to it).
// CRC-16/MODBUS, check 0x4B37.
constexpr TCrcModel kModbus{16, 0x8005, 0xFFFF, true, 0x0000};
// CRC-16/KERMIT, check 0x2189: the entry the catalogue also calls
// CRC-16/CCITT and CRC-CCITT. The zero-started unreflected variant some
// tools call "CCITT-FALSE" is CRC-16/IBM-3740 there, a different value.
constexpr TCrcModel kKermit{16, 0x1021, 0x0000, true, 0x0000};
// CRC-16/XMODEM, check 0x31C3.
constexpr TCrcModel kXmodem{16, 0x1021, 0x0000, false, 0x0000};
// CRC-32/ISO-HDLC, check 0xCBF43926: zip's, Ethernet's and PNG's.
constexpr TCrcModel kIsoHdlc{32, 0x04C11DB7, 0xFFFFFFFF, true, 0xFFFFFFFF};

constexpr quint32 Mask(int width)
{
    return width == 32 ? 0xFFFFFFFFu : (1u << width) - 1;
}

constexpr quint32 Reflect(quint32 value, int width)
{
    quint32 reflected = 0;
    for (int bit = 0; bit < width; ++bit)
        if (value & (1u << bit))
            reflected |= 1u << (width - 1 - bit);
    return reflected;
}

// The register's change for each byte value, a byte at a time rather than
// a bit.
constexpr std::array<quint32, 256> CrcTable(TCrcModel model)
{
    std::array<quint32, 256> table{};
    const quint32 top = 1u << (model.width - 1);
    const quint32 reflectedPoly = Reflect(model.poly, model.width);
    for (quint32 byte = 0; byte < 256; ++byte) {
        quint32 crc = model.reflected ? byte : byte << (model.width - 8);
        for (int bit = 0; bit < 8; ++bit) {
            if (model.reflected)
                crc = crc & 1 ? (crc >> 1) ^ reflectedPoly : crc >> 1;
            else
                crc = crc & top ? (crc << 1) ^ model.poly : crc << 1;
        }
        table[byte] = crc & Mask(model.width);
    }
    return table;
}

template <TCrcModel model>
quint32 Crc(QByteArrayView bytes)
{
    static constexpr std::array<quint32, 256> table = CrcTable(model);
    const quint32 mask = Mask(model.width);
    quint32 crc = model.reflected ? Reflect(model.init, model.width) : model.init;
    for (const char c : bytes) {
        const auto byte = quint8(c);
        if (model.reflected)
            crc = (crc >> 8) ^ table[(crc ^ byte) & 0xFF];
        else
            crc = ((crc << 8) ^ table[((crc >> (model.width - 8)) ^ byte) & 0xFF]) & mask;
    }
    return (crc ^ model.xorout) & mask;
}

quint32 Sum(QByteArrayView bytes)
{
    quint32 sum = 0;
    for (const char c : bytes)
        sum += quint8(c);
    return sum & 0xFF;
}

// Modbus ASCII's: the sum's two's complement, so that the bytes and it
// add up to zero.
quint32 Lrc(QByteArrayView bytes)
{
    return (0x100 - Sum(bytes)) & 0xFF;
}

quint32 Xor(QByteArrayView bytes)
{
    quint8 value = 0;
    for (const char c : bytes)
        value ^= quint8(c);
    return value;
}

// Reflected CRCs go out low byte first, as they are shifted onto the line
// and as Modbus RTU and HDLC put them; the others high byte first, as
// XMODEM does.
constexpr TChecksum kChecksums[] = {
    {"crc16-modbus", 2, TByteOrder::Little, false, "CRC-16/MODBUS", Crc<kModbus>},
    {"crc16-ccitt", 2, TByteOrder::Little, false, "CRC-16/KERMIT", Crc<kKermit>},
    {"crc16-xmodem", 2, TByteOrder::Big, false, "CRC-16/XMODEM", Crc<kXmodem>},
    {"crc32", 4, TByteOrder::Little, false, "CRC-32/ISO-HDLC", Crc<kIsoHdlc>},
    {"lrc", 1, TByteOrder::Big, true, "Modbus ASCII's LRC over hex digit pairs", Lrc},
    {"xor", 1, TByteOrder::Big, false, "every byte XORed together", Xor},
    {"sum8", 1, TByteOrder::Big, false, "the sum of the bytes, modulo 256", Sum},
};

}  // namespace

std::span<const TChecksum> Checksums()
{
    return kChecksums;
}

const TChecksum* FindChecksum(QStringView name)
{
    for (const TChecksum& checksum : kChecksums)
        if (name == QLatin1StringView(checksum.name))
            return &checksum;
    return nullptr;
}

QByteArray ChecksumBytes(const TChecksum& checksum, quint32 value, TByteOrder order)
{
    if (checksum.hexDigits)
        return QByteArray::number(value, 16).toUpper().rightJustified(2 * checksum.size, '0');
    QByteArray bytes(checksum.size, '\0');
    for (int i = 0; i < checksum.size; ++i) {
        const int shift = 8 * (order == TByteOrder::Little ? i : checksum.size - 1 - i);
        bytes[i] = char((value >> shift) & 0xFF);
    }
    return bytes;
}

QString ChecksumAppends(const TChecksum& checksum)
{
    if (checksum.hexDigits)
        return QStringLiteral("%1 hex digits").arg(2 * checksum.size);
    if (checksum.size == 1)
        return QStringLiteral("1 byte");
    return QStringLiteral("%1 bytes, %2 byte first")
        .arg(checksum.size)
        .arg(checksum.order == TByteOrder::Little ? QStringLiteral("low") : QStringLiteral("high"));
}

THexDigits ReadHexDigits(QByteArrayView text)
{
    THexDigits result;
    result.bytes.reserve(text.size() / 2);
    for (qsizetype i = 0; i < text.size(); i += 2) {
        const int high = HexValue(text[i]);
        if (high < 0)
            return {{}, i};
        if (i + 1 == text.size())
            return {{}, text.size()};
        const int low = HexValue(text[i + 1]);
        if (low < 0)
            return {{}, i + 1};
        result.bytes.append(char(high << 4 | low));
    }
    return result;
}
