// Bytes of every value in no order, as a device's binary data or a file's
// contents come.
#pragma once

#include <QByteArray>
#include <QRandomGenerator>

// Whole words from the generator, the last few bytes one at a time.
inline QByteArray RandomBytes(QRandomGenerator& random, qsizetype size)
{
    QByteArray bytes(size, Qt::Uninitialized);
    random.fillRange(reinterpret_cast<quint32*>(bytes.data()), size / 4);
    for (qsizetype i = size / 4 * 4; i < size; ++i)
        bytes[i] = char(random.generate());
    return bytes;
}

// Other bytes on every run.
inline QByteArray RandomBytes(qsizetype size)
{
    return RandomBytes(*QRandomGenerator::global(), size);
}

// A file's contents: the same bytes for the same size on every run, so
// that a failure can be repeated, and other bytes for another size, so that
// a piece sent twice never passes for the next.
inline QByteArray RandomContent(qsizetype size)
{
    QRandomGenerator random(quint32(size) ^ 0x5eed);
    return RandomBytes(random, size);
}
