// The file of sent texts, as any program or a damaged disk may leave it:
// read whole or refused, and what is read is written back the same.
#include "fuzzinput.h"
#include "sendhistory.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray bytes(reinterpret_cast<const char*>(data), qsizetype(size));
    if (const std::optional<QStringList> entries = ParseHistoryFile(bytes)) {
        FUZZ_CHECK(ParseHistoryFile(HistoryFileText(*entries)) == *entries);
        for (const QString& entry : *entries)
            FUZZ_CHECK(!entry.isEmpty());
    }
    // Any texts sent are kept exactly.
    QStringList sent = QString::fromUtf8(bytes).split(u'\x1e');
    sent.removeAll(QString());
    FUZZ_CHECK(ParseHistoryFile(HistoryFileText(sent)) == sent);
    return 0;
}
