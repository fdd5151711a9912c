// 8-bit text with an index of line starts. Appending scans only the new
// bytes, so the cost of an append does not depend on how much is already
// held or how long the current line is. A line ends at LF; a CR right
// before that LF belongs to the line break.
#pragma once

#include <QByteArray>
#include <cstring>
#include <vector>

// Grows in place where the system can move pages instead of bytes, so
// that a long stream is never copied as it grows.
class TByteBuffer {
public:
    TByteBuffer() = default;
    TByteBuffer(const TByteBuffer&) = delete;
    TByteBuffer& operator=(const TByteBuffer&) = delete;
    ~TByteBuffer();

    char* data() { return data_; }
    const char* data() const { return data_; }
    qint64 size() const { return size_; }
    void insert(qint64 position, const char* bytes, qint64 count)
    {
        if (count <= 0)
            return;
        if (position == size_ && size_ + count <= populated_) {
            std::memcpy(data_ + size_, bytes, size_t(count));
            size_ += count;
            return;
        }
        InsertSlow(position, bytes, count);
    }
    void erase(qint64 position, qint64 count);
    void clear();

private:
    void InsertSlow(qint64 position, const char* bytes, qint64 count);
    void Reserve(qint64 capacity);

    char* data_ = nullptr;
    qint64 size_ = 0;
    qint64 capacity_ = 0;
    qint64 populated_ = 0;
};

// A growable array of plain values kept in a TByteBuffer, for the indexes
// that grow with the text.
template <class T>
class TPodVector {
public:
    qint64 size() const { return bytes_.size() / qint64(sizeof(T)); }
    bool empty() const { return bytes_.size() == 0; }
    T* begin() { return reinterpret_cast<T*>(bytes_.data()); }
    T* end() { return begin() + size(); }
    const T* begin() const { return reinterpret_cast<const T*>(bytes_.data()); }
    const T* end() const { return begin() + size(); }
    T& operator[](qint64 i) { return begin()[i]; }
    const T& operator[](qint64 i) const { return begin()[i]; }
    T& back() { return begin()[size() - 1]; }
    const T& back() const { return begin()[size() - 1]; }
    void push_back(T value) { bytes_.insert(bytes_.size(), reinterpret_cast<const char*>(&value), sizeof(T)); }
    void insert(qint64 at, const T* values, qint64 count)
    {
        bytes_.insert(at * qint64(sizeof(T)), reinterpret_cast<const char*>(values), count * qint64(sizeof(T)));
    }
    void erase(qint64 at, qint64 count) { bytes_.erase(at * qint64(sizeof(T)), count * qint64(sizeof(T))); }
    void resize(qint64 count)
    {
        if (count < size())
            erase(count, size() - count);
        while (size() < count)
            push_back(T{});
    }
    void assign(qint64 count, T value)
    {
        bytes_.clear();
        for (qint64 i = 0; i < count; ++i)
            push_back(value);
    }

private:
    TByteBuffer bytes_;
};

class TTextStore {
public:
    TTextStore() { Clear(); }

    qint64 Size() const { return data_.size(); }
    const char* Data() const { return data_.data(); }
    QByteArray Mid(qint64 position, qint64 length) const;

    qint64 LineCount() const { return starts_.size(); }
    qint64 LineStart(qint64 line) const { return starts_[line]; }
    // Where the visible part of the line ends, before its line break.
    qint64 LineEnd(qint64 line) const;
    // Where the next line starts, or the end of the text for the last line.
    qint64 LineLimit(qint64 line) const;
    qint64 LineOf(qint64 position) const;

    void Insert(qint64 position, const char* bytes, qint64 count);
    void Remove(qint64 position, qint64 count);
    void Clear();

private:
    TByteBuffer data_;
    TPodVector<qint64> starts_;
};
