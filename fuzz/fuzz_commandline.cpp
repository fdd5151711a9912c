// The command line: arguments separated by zero bytes. Every one is either
// taken or refused with a text to print.
#include "commandline.h"
#include "fuzzinput.h"

#include <QList>
#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    QStringList arguments{QStringLiteral("testsocket")};
    for (const QByteArray& argument : QByteArray(reinterpret_cast<const char*>(data), qsizetype(size)).split('\0'))
        arguments << QString::fromLocal8Bit(argument);
    const TCommandLine parsed = ParseCommandLine(arguments);
    switch (parsed.request) {
    case TCommandLine::TRequest::OpenWindow:
        FUZZ_CHECK(parsed.port ? bool(parsed.address) : true);
        break;
    case TCommandLine::TRequest::Error:
    case TCommandLine::TRequest::Help:
    case TCommandLine::TRequest::Version:
        FUZZ_CHECK(!parsed.text.isEmpty());
        break;
    }
    return 0;
}
