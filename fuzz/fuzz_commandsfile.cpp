// A commands file as any editor or program may leave it: every line is a
// command, a comment, blank, or told with its number; a key is bound once.
#include "commandsfile.h"
#include "fuzzinput.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    const TCommandsFile parsed = ParseCommandsFile(content);
    const qsizetype lines = content.count('\n') + 1;
    FUZZ_CHECK(parsed.commands.size() + parsed.errors.size() <= lines);
    bool bound[13] = {};
    for (const TCommand& command : parsed.commands) {
        FUZZ_CHECK(!command.name.isEmpty());
        FUZZ_CHECK(command.key >= 0 && command.key <= 12);
        if (command.key) {
            FUZZ_CHECK(!bound[command.key]);
            bound[command.key] = true;
        }
    }
    for (const QString& error : parsed.errors)
        FUZZ_CHECK(error.startsWith(QStringLiteral("Line ")));
    return 0;
}
