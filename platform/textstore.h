// 8-bit text with an index of line starts. Appending scans only the new
// bytes, so the cost of an append does not depend on how much is already
// held or how long the current line is. A line ends at LF; a CR right
// before that LF belongs to the line break.
#pragma once

#include <QByteArray>
#include <vector>

class TTextStore {
public:
    TTextStore() { Clear(); }

    qint64 Size() const { return static_cast<qint64>(data_.size()); }
    const char* Data() const { return data_.data(); }
    QByteArray Mid(qint64 position, qint64 length) const;

    qint64 LineCount() const { return static_cast<qint64>(starts_.size()); }
    qint64 LineStart(qint64 line) const { return starts_[static_cast<size_t>(line)]; }
    // Where the visible part of the line ends, before its line break.
    qint64 LineEnd(qint64 line) const;
    // Where the next line starts, or the end of the text for the last line.
    qint64 LineLimit(qint64 line) const;
    qint64 LineOf(qint64 position) const;

    void Insert(qint64 position, const char* bytes, qint64 count);
    void Remove(qint64 position, qint64 count);
    void Clear();

private:
    void Reserve(qint64 extra);

    std::vector<char> data_;
    std::vector<qint64> starts_;
};
