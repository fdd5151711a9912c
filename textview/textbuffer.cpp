/*
 * Keeps the byte store and the line index in step when the text changes. An insert that fails in
 * the index is undone in the bytes, and a removal does the part that may fail before it touches
 * either.
 */
#include "textbuffer.h"

#include <algorithm>

qint64 TTextBuffer::LineLimit(qint64 line) const
{
    return line + 1 < LineCount() ? LineStart(line + 1) : Size();
}

qint64 TTextBuffer::LineEnd(qint64 line) const
{
    if (line + 1 >= LineCount())
        return Size();
    qint64 end = lines_.Break(line);
    if (end > LineStart(line) && At(end - 1) == '\r')
        --end;
    return end;
}

void TTextBuffer::Insert(qint64 position, const char* bytes, qint64 count)
{
    position = std::clamp<qint64>(position, 0, Size());
    bytes_.Insert(position, bytes, count);
    try {
        lines_.Insert(position, bytes, count);
    } catch (...) {
        bytes_.Remove(position, count);
        throw;
    }
    if (position < Size() - count)
        ++rewrites_;
}

qint64 TTextBuffer::AppendShared(const TByteSnapshot& snapshot, qint64 position)
{
    const qint64 at = Size();
    qint64 count = 0;
    const char* piece = snapshot.Piece(position, &count);
    lines_.Insert(at, piece, count);
    qint64 shared = 0;
    try {
        shared = bytes_.AppendShared(snapshot, position);
    } catch (...) {
        lines_.Remove(at, count);
        throw;
    }
    // Not where a chunk begins: nothing came.
    if (shared != count)
        lines_.Remove(at, count);
    return shared;
}

void TTextBuffer::Remove(qint64 position, qint64 count)
{
    bytes_.PrepareRemove(position, count);
    lines_.Remove(position, count);
    bytes_.Remove(position, count);
    if (count > 0)
        ++rewrites_;
}

void TTextBuffer::Clear() noexcept
{
    lines_.Clear();
    bytes_.Clear();
    ++rewrites_;
}
