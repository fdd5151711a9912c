// Hex bytes typed into the edit box: every text is either read whole or
// refused at a position inside it, with a message that names it.
#include "fuzzinput.h"
#include "hextext.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QString text = FuzzText(data, size);
    const THexText parsed = ParseHexText(text);
    const qsizetype characters = text.toUcs4().size();
    if (parsed.Ok()) {
        FUZZ_CHECK(parsed.bytes.size() <= characters / 2);
        FUZZ_CHECK(parsed.Message().isEmpty());
        FUZZ_CHECK(ParseHexText(QString::fromLatin1(parsed.bytes.toHex(' '))).bytes == parsed.bytes);
    } else {
        FUZZ_CHECK(parsed.position >= 1 && parsed.position <= characters);
        FUZZ_CHECK(parsed.bytes.isEmpty());
        FUZZ_CHECK(parsed.Message().contains(QString::number(parsed.position)));
    }
    return 0;
}
