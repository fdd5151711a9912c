// What a fuzzer's bytes become: a text as a user could type or paste it.
// The first byte picks the form, so that both well-formed text and broken
// UTF-16 (lone surrogates) are tried.
#pragma once

#include <QList>
#include <QString>
#include <cstddef>
#include <cstdint>

inline QString FuzzText(const uint8_t* data, size_t size)
{
    if (size == 0)
        return {};
    const auto* rest = reinterpret_cast<const char*>(data + 1);
    const auto length = qsizetype(size - 1);
    if (data[0] & 1)
        return QString::fromUtf8(rest, length);
    QString text(length / 2, Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i)
        text[i] = QChar(char16_t(uint8_t(rest[2 * i]) | uint8_t(rest[2 * i + 1]) << 8));
    return text;
}

// A check that holds for every input; a failure ends the run with the input saved.
#define FUZZ_CHECK(condition)                                  \
    do {                                                       \
        if (!(condition)) {                                    \
            fprintf(stderr, "check failed: %s\n", #condition); \
            abort();                                           \
        }                                                      \
    } while (false)
