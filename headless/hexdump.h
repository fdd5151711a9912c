// Received bytes as --hexdump prints them: each chunk led by the time it
// came and its size, then rows as the window's hex view shows them: the
// offset in the stream, 16 bytes as hex pairs and the same bytes as
// characters, a control byte as a dot; a row that a chunk only partly
// fills shows that chunk's bytes in their places and blanks elsewhere.
#pragma once

#include <QByteArray>
#include <QByteArrayView>

class THexdump {
public:
    // `time` in microseconds since the epoch.
    QByteArray Chunk(qint64 time, QByteArrayView bytes);
    qint64 Offset() const { return offset_; }

private:
    qint64 offset_ = 0;
};
