#include "rowlayout.h"

#include <algorithm>

void TRowLayout::SetColumns(int columns)
{
    columns = std::max(1, columns);
    if (columns == columns_)
        return;
    columns_ = columns;
    extra_.clear();
    seen_ = ~quint64(0);
}

qint64 TRowLayout::ExtraRows(qint64 line) const
{
    const qint64 start = text_.LineStart(line);
    qint64 length = text_.LineLimit(line) - start;
    if (length <= columns_)
        return 0;
    length = text_.LineEnd(line) - start;
    return std::max<qint64>(0, (length + columns_ - 1) / columns_ - 1);
}

qint64 TRowLayout::LineRows(qint64 line) const
{
    return 1 + ExtraRows(line);
}

qint64 TRowLayout::BlockExtraRows(qint64 block) const
{
    const TLineIndex& lines = text_.Lines();
    const qint64 count = lines.BlockBreaks(block);
    const qint64 firstLine = lines.BlockFirstBreak(block);
    qint64 start = firstLine == 0 ? 0 : lines.Break(firstLine - 1) + 1;
    qint64 extra = 0;
    for (qint64 i = 0; i < count; ++i) {
        const qint64 end = lines.BlockBreak(block, i);
        if (end - start > columns_) {
            const qint64 length = end - start - (text_.At(end - 1) == '\r' ? 1 : 0);
            extra += std::max<qint64>(0, (length + columns_ - 1) / columns_ - 1);
        }
        start = end + 1;
    }
    return extra;
}

void TRowLayout::Update() const
{
    const TLineIndex& lines = text_.Lines();
    if (seen_ == lines.Revision() && !rowBase_.empty())
        return;
    std::unordered_map<quint64, qint64> kept;
    kept.reserve(size_t(lines.BlockCount()));
    rowBase_.resize(size_t(lines.BlockCount()) + 1);
    qint64 row = 0;
    for (qint64 b = 0; b < lines.BlockCount(); ++b) {
        rowBase_[size_t(b)] = row;
        const quint64 revision = lines.BlockRevision(b);
        const auto it = extra_.find(revision);
        const qint64 extra = it != extra_.end() ? it->second : BlockExtraRows(b);
        kept.emplace(revision, extra);
        row += lines.BlockBreaks(b) + extra;
    }
    rowBase_.back() = row;
    extra_.swap(kept);
    seen_ = lines.Revision();
}

qint64 TRowLayout::RowCount() const
{
    Update();
    return rowBase_.back() + LineRows(text_.LineCount() - 1);
}

qint64 TRowLayout::LineFirstRow(qint64 line) const
{
    Update();
    const TLineIndex& lines = text_.Lines();
    if (line >= lines.BreakCount())
        return rowBase_.back();
    const qint64 block = lines.BlockOfBreak(line);
    qint64 row = rowBase_[size_t(block)] + (line - lines.BlockFirstBreak(block));
    if (extra_.at(lines.BlockRevision(block)) > 0)
        for (qint64 l = lines.BlockFirstBreak(block); l < line; ++l)
            row += ExtraRows(l);
    return row;
}

qint64 TRowLayout::RowOf(qint64 position) const
{
    const qint64 line = text_.LineOf(position);
    const qint64 start = text_.LineStart(line);
    const qint64 length = text_.LineEnd(line) - start;
    const qint64 column = std::clamp<qint64>(position - start, 0, length);
    qint64 row = column / columns_;
    if (column == length && column > 0 && column % columns_ == 0)
        --row;
    return LineFirstRow(line) + row;
}

TRowLayout::Span TRowLayout::Row(qint64 row) const
{
    Update();
    const TLineIndex& lines = text_.Lines();
    row = std::clamp<qint64>(row, 0, RowCount() - 1);
    qint64 line;
    qint64 first;
    if (row >= rowBase_.back()) {
        line = lines.BreakCount();
        first = rowBase_.back();
    } else {
        const auto it = std::upper_bound(rowBase_.begin(), rowBase_.end() - 1, row);
        const qint64 block = qint64(it - rowBase_.begin()) - 1;
        line = lines.BlockFirstBreak(block);
        first = rowBase_[size_t(block)];
        if (extra_.at(lines.BlockRevision(block)) == 0) {
            line += row - first;
            first = row;
        } else {
            for (qint64 rows = LineRows(line); first + rows <= row; rows = LineRows(line)) {
                first += rows;
                ++line;
            }
        }
    }
    const qint64 begin = text_.LineStart(line) + (row - first) * columns_;
    const qint64 end = text_.LineEnd(line);
    return {std::min(begin, end), std::min(begin + columns_, end)};
}
