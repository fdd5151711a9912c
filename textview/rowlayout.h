// Rows on screen: lines wrap at a number of columns (the font has a fixed
// pitch), so a line of n bytes takes max(1, ceil(n / columns)) rows. The
// rows of each block of the line index are counted only when asked for and
// kept until that block changes, so an edit or a stream of data costs the
// rows of what changed, not of the whole text. A block counted at one width
// keeps how many of its lines have each length the first time the width
// changes, so that further changes of width, as while the window is being
// resized, cost the number of different lengths, not of lines.
#pragma once

#include "textbuffer.h"

#include <unordered_map>
#include <vector>

class TRowLayout {
public:
    struct Span {
        qint64 begin;
        qint64 end;
    };

    explicit TRowLayout(const TTextBuffer& text) : text_(text) {}

    int Columns() const { return columns_; }
    void SetColumns(int columns);

    qint64 RowCount() const;
    // The row that shows `position`; the caret at the very end of a full
    // row stays on that row.
    qint64 RowOf(qint64 position) const;
    // The bytes a row shows, without the line break.
    Span Row(qint64 row) const;
    qint64 LineFirstRow(qint64 line) const;

private:
    // Reads bytes at rising positions without searching for each.
    class ByteCursor {
    public:
        explicit ByteCursor(const TTextBuffer& text);
        char At(qint64 position);

    private:
        const TTextBuffer& text_;
        const char* piece_ = nullptr;
        qint64 begin_ = 0;
        qint64 end_ = 0;
    };

    qint64 LineRows(qint64 line) const;
    // Rows beyond the first of the line from `start` to its break.
    qint64 ExtraRowsTo(qint64 start, qint64 lineBreak, ByteCursor& bytes) const;
    // What is known of a block's rows.
    struct BlockRows {
        // Rows beyond one per line, at `columns` wide.
        qint64 extra = 0;
        int columns = 0;
        // Shown lengths longer than one byte, ascending, with how many lines
        // have each; not kept for a block of too many different lengths.
        std::vector<std::pair<qint64, qint64>> lengths;
        bool shaped = false;
        bool varied = false;
    };

    // A line of a block with rows beyond one per line, where a walk over
    // its lines stopped: rows are mostly asked for in order (painted,
    // copied, read), and the next one is then found from here.
    struct Place {
        qint64 block = -1;
        qint64 index = 0;
        qint64 first = 0;
        qint64 start = 0;
    };
    // The place at or before line `index` of `block` to walk on from, the
    // first line of the block if none is known.
    Place WalkFrom(qint64 block, qint64 index) const;
    Place WalkFromRow(qint64 block, qint64 row) const;
    void Remember(const Place& place) const;

    qint64 BlockStart(qint64 block) const;
    qint64 BlockExtraRows(qint64 block) const;
    void Shape(qint64 block, BlockRows& rows) const;
    qint64 ExtraRowsOf(const BlockRows& rows) const;
    void Update() const;

    const TTextBuffer& text_;
    int columns_ = 1;
    mutable quint64 seen_ = ~quint64(0);
    // By block revision.
    mutable std::unordered_map<quint64, BlockRows> blocks_;
    // First row of each block's lines, then the first row of the last line.
    mutable std::vector<qint64> rowBase_;
    // The last two places walked to, valid at `placed_` columns and
    // revision.
    mutable Place places_[2];
    mutable quint64 placedRevision_ = ~quint64(0);
    mutable int placedColumns_ = 0;
};
