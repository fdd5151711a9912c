/*
 * Turns byte positions into wrapped screen rows and back, for a text whose lines are indexed in
 * blocks. Update brings the row counts of the blocks up to the line index's revision and the
 * current width, and sums them in rowBase_, so queries run it before they read either. A block
 * with no wrapped line is then answered by arithmetic; in one that has some, the lines are walked,
 * from a place an earlier walk left in places_ where one fits. The last line has no break, so it
 * belongs to no block and is measured on its own.
 */
#include "rowlayout.h"

#include <algorithm>
#include <limits>

// At least one column is kept, since the width is divided by. Resetting seen_ forces the next
// Update to run, while blocks_ stays: each entry remembers the width it was counted at, and its
// lengths can serve the new one.
void TRowLayout::SetColumns(int columns)
{
    columns = std::max(1, columns);
    if (columns == columns_)
        return;
    columns_ = columns;
    seen_ = ~quint64(0);
}

TRowLayout::ByteCursor::ByteCursor(const TTextBuffer& text) : text_(text) {}

// A miss fetches the piece from `position` on, so begin_ is the position asked for and not the
// start of the stored piece. Going back before it costs another lookup, going on within the piece
// none.
char TRowLayout::ByteCursor::At(qint64 position)
{
    if (position < begin_ || position >= end_) {
        qint64 length = 0;
        piece_ = text_.Piece(position, &length);
        begin_ = position;
        end_ = position + length;
    }
    return piece_[position - begin_];
}

// At 80 columns a line of 161 bytes has over = 160 and 2 extra rows; if its last byte is a CR, 160
// bytes are shown, which fill 2 rows, and the answer is 1. With 100 bytes over is 99, less than
// 160, so it is 1 without dividing.
qint64 TRowLayout::ExtraRowsTo(qint64 start, qint64 lineBreak, ByteCursor& bytes) const
{
    const qint64 raw = lineBreak - start;
    if (raw <= columns_)
        return 0;
    // Counted for every line of every block, so the usual case of a line
    // shorter than two rows takes no division.
    const qint64 over = raw - 1;
    const qint64 extra = over < 2 * qint64(columns_) ? 1 : over / columns_;
    // A CR before the break is not shown; it changes the count only when
    // the rest fills whole rows.
    return over == extra * columns_ && bytes.At(lineBreak - 1) == '\r' ? extra - 1 : extra;
}

// Used for the last line, which no block counts. An empty line still takes a row; 81 bytes at 80
// columns take 2.
qint64 TRowLayout::LineRows(qint64 line) const
{
    const qint64 start = text_.LineStart(line);
    const qint64 length = text_.LineEnd(line) - start;
    return std::max<qint64>(1, (length + columns_ - 1) / columns_);
}

// A block's first line begins just after the break that ends the block before it, wherever that
// break lies.
qint64 TRowLayout::BlockStart(qint64 block) const
{
    const qint64 firstLine = text_.Lines().BlockFirstBreak(block);
    return firstLine == 0 ? 0 : text_.Lines().Break(firstLine - 1) + 1;
}

qint64 TRowLayout::BlockExtraRows(qint64 block) const
{
    const TLineIndex& lines = text_.Lines();
    ByteCursor bytes(text_);
    // Every line of the text passes here after a change of width, so the
    // lines that fit a row cost one comparison each.
    const qint64 base = lines.BlockBase(block);
    // Made relative to the block's base, as the offsets are, so that the two can be subtracted;
    // base is added back only to read bytes.
    qint64 start = BlockStart(block) - base;
    qint64 extra = 0;
    for (const qint64 end : lines.BlockOffsets(block)) {
        if (end - start > columns_)
            extra += ExtraRowsTo(base + start, base + end, bytes);
        start = end + 1;
    }
    return extra;
}

// Counts how many lines have each shown length, a CR before the break left out, so that
// ExtraRowsOf can work out the rows at any width without reading the text again.
void TRowLayout::Shape(qint64 block, BlockRows& rows) const
{
    // Lines this short are counted in place; longer ones, rare in what
    // devices send, are sorted.
    constexpr qint64 kShort = 4096;
    // Beyond this many different lengths, counting the lines again costs
    // about as much as going through the lengths.
    constexpr size_t kMostLengths = 2048;
    const TLineIndex& lines = text_.Lines();
    ByteCursor bytes(text_);
    const qint64 base = lines.BlockBase(block);
    qint64 start = BlockStart(block) - base;
    std::vector<quint32> counts(kShort, 0);
    std::vector<qint64> longer;
    for (const qint64 end : lines.BlockOffsets(block)) {
        const qint64 raw = end - start;
        // Without the check for an empty line, the byte looked at would lie before the line's own
        // start.
        const qint64 shown = raw > 0 && bytes.At(base + end - 1) == '\r' ? raw - 1 : raw;
        if (shown < kShort)
            ++counts[size_t(shown)];
        else
            longer.push_back(shown);
        start = end + 1;
    }
    std::sort(longer.begin(), longer.end());
    rows.lengths.clear();
    // A line of one byte or none never wraps.
    for (qint64 length = 2; length < kShort && rows.lengths.size() <= kMostLengths; ++length)
        if (counts[size_t(length)] > 0)
            rows.lengths.emplace_back(length, counts[size_t(length)]);
    // Both loops let one length more than kMostLengths in before they stop; that surplus entry is
    // what marks the block as varied below.
    for (size_t i = 0; i < longer.size() && rows.lengths.size() <= kMostLengths; ++i) {
        if (rows.lengths.empty() || rows.lengths.back().first != longer[i])
            rows.lengths.emplace_back(longer[i], 0);
        ++rows.lengths.back().second;
    }
    // Set for a varied block too, so that it is not shaped again at each width; Update then counts
    // its lines instead.
    rows.shaped = true;
    rows.varied = rows.lengths.size() > kMostLengths;
    if (rows.varied)
        rows.lengths = {};
    // Emptying a vector may leave its capacity in place, and a block's entry can be kept for long.
    rows.lengths.shrink_to_fit();
}

// The lengths ascend, and the largest possible count in the key puts the search past an entry of
// exactly columns_, which does not wrap. Three lines of 161 bytes at 80 columns add 3 * (160 / 80)
// = 6 rows.
qint64 TRowLayout::ExtraRowsOf(const BlockRows& rows) const
{
    qint64 extra = 0;
    const auto wraps = std::upper_bound(rows.lengths.begin(), rows.lengths.end(),
                                        std::pair(qint64(columns_), std::numeric_limits<qint64>::max()));
    for (auto it = wraps; it != rows.lengths.end(); ++it)
        extra += it->second * ((it->first - 1) / columns_);
    return extra;
}

// Needs rowBase_ up to date. Remembered places hold only for the revision and width they were
// walked at; otherwise the walk begins at the block's first line. An unused place has block -1 and
// never matches.
TRowLayout::Place TRowLayout::WalkFrom(qint64 block, qint64 index) const
{
    Place best{block, 0, rowBase_[size_t(block)], BlockStart(block)};
    if (placedRevision_ != seen_ || placedColumns_ != columns_)
        return best;
    for (const Place& place : places_)
        if (place.block == block && place.index <= index && place.index > best.index)
            best = place;
    return best;
}

TRowLayout::Place TRowLayout::WalkFromRow(qint64 block, qint64 row) const
{
    Place best{block, 0, rowBase_[size_t(block)], BlockStart(block)};
    if (placedRevision_ != seen_ || placedColumns_ != columns_)
        return best;
    for (const Place& place : places_)
        if (place.block == block && place.first <= row && place.first > best.first)
            best = place;
    return best;
}

// Keeps the two latest places, so walks that alternate between two parts of the text each find
// their own. Places of another revision or width are dropped first, as their rows no longer hold.
void TRowLayout::Remember(const Place& place) const
{
    if (placedRevision_ != seen_ || placedColumns_ != columns_) {
        places_[0] = places_[1] = Place{};
        placedRevision_ = seen_;
        placedColumns_ = columns_;
    }
    // Storing the newest place again would push out the other one for nothing.
    if (places_[1].block == place.block && places_[1].index == place.index)
        return;
    places_[0] = places_[1];
    places_[1] = place;
}

// Entries are found by block revision, not by block number, so a block that only moved up or down
// keeps its counts. Entries no block claims are left behind in the old map and go with it.
void TRowLayout::Update() const
{
    const TLineIndex& lines = text_.Lines();
    if (seen_ == lines.Revision() && !rowBase_.empty())
        return;
    std::unordered_map<quint64, BlockRows> kept;
    kept.reserve(size_t(lines.BlockCount()));
    rowBase_.resize(size_t(lines.BlockCount()) + 1);
    qint64 row = 0;
    for (qint64 b = 0; b < lines.BlockCount(); ++b) {
        rowBase_[size_t(b)] = row;
        const quint64 revision = lines.BlockRevision(b);
        const auto it = blocks_.find(revision);
        BlockRows rows = it != blocks_.end() ? std::move(it->second) : BlockRows{};
        if (rows.columns != columns_) {
            // Only a block seen at another width is worth shaping: data
            // that keeps arriving is counted once and never shaped.
            if (rows.columns != 0 && !rows.shaped)
                Shape(b, rows);
            // A new entry has columns 0, which no width equals, so it gets here and its lines are
            // counted one by one.
            rows.extra = rows.shaped && !rows.varied ? ExtraRowsOf(rows) : BlockExtraRows(b);
            rows.columns = columns_;
        }
        // Each break ends one line, and each line has one row before the extra ones: 3 breaks and
        // 2 extra rows put the next block 5 rows further down.
        row += lines.BlockBreaks(b) + rows.extra;
        kept.emplace(revision, std::move(rows));
    }
    rowBase_.back() = row;
    blocks_.swap(kept);
    seen_ = lines.Revision();
}

qint64 TRowLayout::RowCount() const
{
    Update();
    return rowBase_.back() + LineRows(text_.LineCount() - 1);
}

// A line at or past the number of breaks is taken as the last one, whose first row closes
// rowBase_.
qint64 TRowLayout::LineFirstRow(qint64 line) const
{
    Update();
    const TLineIndex& lines = text_.Lines();
    if (line >= lines.BreakCount())
        return rowBase_.back();
    const qint64 block = lines.BlockOfBreak(line);
    const qint64 index = line - lines.BlockFirstBreak(block);
    qint64 row = rowBase_[size_t(block)] + index;
    if (blocks_.at(lines.BlockRevision(block)).extra > 0) {
        ByteCursor bytes(text_);
        Place place = WalkFrom(block, index);
        // Steps line by line, keeping place.first the first row and place.start the first byte of
        // line place.index.
        for (; place.index < index; ++place.index) {
            const qint64 end = lines.BlockBreak(block, place.index);
            place.first += 1 + ExtraRowsTo(place.start, end, bytes);
            place.start = end + 1;
        }
        Remember(place);
        row = place.first;
    }
    return row;
}

// At 80 columns, column 80 of an 80-byte line stays on the line's first row, but column 80 of an
// 81-byte line is on its second. A position past the line's end counts as its end.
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
        // The search leaves out the final entry, which stands for the last line and not for a
        // block.
        const auto it = std::upper_bound(rowBase_.begin(), rowBase_.end() - 1, row);
        const qint64 block = qint64(it - rowBase_.begin()) - 1;
        line = lines.BlockFirstBreak(block);
        first = rowBase_[size_t(block)];
        if (blocks_.at(lines.BlockRevision(block)).extra == 0) {
            line += row - first;
            first = row;
        } else {
            ByteCursor bytes(text_);
            Place place = WalkFromRow(block, row);
            // Needs no bound: the row lies before the next block's first, so some line of this
            // block holds it.
            for (;; ++place.index) {
                const qint64 end = lines.BlockBreak(block, place.index);
                const qint64 rows = 1 + ExtraRowsTo(place.start, end, bytes);
                if (place.first + rows > row)
                    break;
                place.first += rows;
                place.start = end + 1;
            }
            Remember(place);
            line += place.index;
            first = place.first;
        }
    }
    // At 80 columns, the third row of a 200-byte line that starts at 1000 spans 1160 to 1200, cut
    // at the line's end.
    const qint64 begin = text_.LineStart(line) + (row - first) * columns_;
    const qint64 end = text_.LineEnd(line);
    return {std::min(begin, end), std::min(begin + columns_, end)};
}
