// The text of the view: its bytes and its lines, kept in step. A line ends
// at LF; a CR right before that LF belongs to the line break. An insert
// either completes or throws std::bad_alloc with the text as it was.
#pragma once

#include "bytestore.h"
#include "lineindex.h"

class TTextBuffer {
public:
    qint64 Size() const { return bytes_.Size(); }
    char At(qint64 position) const { return bytes_.At(position); }
    const char* Piece(qint64 position, qint64* length) const { return bytes_.Piece(position, length); }
    QByteArray Mid(qint64 position, qint64 length) const { return bytes_.Mid(position, length); }

    qint64 LineCount() const { return lines_.LineCount(); }
    qint64 LineStart(qint64 line) const { return lines_.LineStart(line); }
    // Where the visible part of the line ends, before its line break.
    qint64 LineEnd(qint64 line) const;
    // Where the next line starts, or the end of the text for the last line.
    qint64 LineLimit(qint64 line) const;
    qint64 LineOf(qint64 position) const { return lines_.LineOf(position); }
    const TLineIndex& Lines() const { return lines_; }

    void Insert(qint64 position, const char* bytes, qint64 count);
    // As TByteStore::AppendShared, the lines indexed too.
    qint64 AppendShared(const TByteSnapshot& snapshot, qint64 position);
    // Fails only while a snapshot shares the bytes it changes, and then
    // before anything changes; after PrepareRemove of the same bytes it
    // cannot fail.
    void Remove(qint64 position, qint64 count);
    void PrepareRemove(qint64 position, qint64 count) { bytes_.PrepareRemove(position, count); }
    void Clear() noexcept;
    // The bytes at this moment, to be read on any thread.
    TByteSnapshot Snapshot() const { return bytes_.Snapshot(); }
    std::shared_ptr<const char> Share(qint64 position, qint64 length, const char** bytes) const
    {
        return bytes_.Share(position, length, bytes);
    }
    static constexpr qint64 kShareBytes = TByteStore::kChunk;

    // Counts the edits that changed bytes already there (all but those
    // that add bytes at the end), for those who follow the text as it
    // grows.
    quint64 Rewrites() const { return rewrites_; }

    // What the bytes and their index occupy.
    qint64 MemoryBytes() const { return bytes_.MemoryBytes() + lines_.MemoryBytes(); }

private:
    TByteStore bytes_;
    TLineIndex lines_;
    quint64 rewrites_ = 0;
};
