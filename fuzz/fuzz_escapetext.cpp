// Text with escapes typed into the edit box: read whole or refused at a
// position inside it; what is read, written back as escapes, reads the same,
// and a checksum after it covers exactly those bytes.
#include "checksum.h"
#include "escapetext.h"
#include "fuzzinput.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = FuzzText(data, size);
    const TEscapeText parsed = ParseEscapeText(text);
    const qsizetype characters = text.toUcs4().size();
    if (parsed.Ok()) {
        FUZZ_CHECK(parsed.bytes.size() <= characters);
        FUZZ_CHECK(parsed.Message().isEmpty());
        QString escaped;
        for (const char byte : parsed.bytes)
            escaped += QStringLiteral("\\x%1").arg(uint8_t(byte), 2, 16, QChar(u'0'));
        FUZZ_CHECK(ParseEscapeText(escaped).bytes == parsed.bytes);
        // The bytes and their own CRC-16/MODBUS, low byte first, leave no
        // remainder; a range past them covers nothing and is refused there.
        const TEscapeText checked = ParseEscapeText(escaped + QStringLiteral("\\{crc16-modbus}"));
        const qsizetype end = escaped.size() + 1;
        if (parsed.bytes.isEmpty()) {
            FUZZ_CHECK(checked.fault == TEscapeText::Fault::NothingToCheck && checked.position == end);
        } else {
            FUZZ_CHECK(checked.Ok() && checked.bytes.size() == parsed.bytes.size() + 2);
            FUZZ_CHECK(checked.bytes.startsWith(parsed.bytes));
            FUZZ_CHECK(FindChecksum(u"crc16-modbus")->value(checked.bytes) == 0);
        }
        const TEscapeText beyond = ParseEscapeText(escaped + QStringLiteral("\\{xor:%1}").arg(parsed.bytes.size()));
        FUZZ_CHECK(beyond.fault == TEscapeText::Fault::NothingToCheck && beyond.position == end);
        // Text without a backslash is its own bytes.
        if (!text.contains(u'\\'))
            FUZZ_CHECK(parsed.bytes == text.toLatin1());
    } else {
        FUZZ_CHECK(parsed.position >= 1 && parsed.position <= characters);
        FUZZ_CHECK(parsed.bytes.isEmpty());
        FUZZ_CHECK(parsed.Message().contains(QString::number(parsed.position)));
    }
    return 0;
}
