// Any framing typed, against any bytes in any reads: a framing is taken or
// told, and the messages it cuts are the bytes exactly, in order, none
// lost, none longer than the longest.
#include "framer.h"
#include "fuzzinput.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first line the framing, the rest the bytes; the bytes' first byte
    // how long each read is.
    const QByteArray input(reinterpret_cast<const char*>(data), qsizetype(size));
    const qsizetype newline = input.indexOf('\n');
    if (newline < 0 || newline + 1 >= input.size())
        return 0;
    const TFramingParse parsed = ParseFraming(QString::fromUtf8(input.first(newline)));
    FUZZ_CHECK(parsed.error.isEmpty() || !parsed.framing.Framed());
    if (!parsed.framing.Framed())
        return 0;
    const qsizetype step = 1 + quint8(input[newline + 1]) % 17;
    const QByteArrayView bytes = QByteArrayView(input).sliced(newline + 2);
    constexpr qint64 kLongest = 64;
    QByteArray joined;
    qint64 next = 0;
    TFramer framer(
        parsed.framing,
        [&](const TMessage& message) {
            FUZZ_CHECK(message.start == next);
            FUZZ_CHECK(message.bytes.size() <= kLongest);
            FUZZ_CHECK(!message.bytes.isEmpty());
            FUZZ_CHECK(message.first <= message.last);
            CheckMessage(parsed.framing, message.bytes);
            joined += message.bytes;
            next += message.bytes.size();
        },
        kLongest);
    qint64 now = 0;
    for (qsizetype at = 0; at < bytes.size(); at += step)
        framer.Take(bytes.sliced(at, std::min(step, bytes.size() - at)), now += 3);
    framer.Expire(now + 3'600'000);
    framer.Finish();
    FUZZ_CHECK(joined == bytes);
    return 0;
}
