#include "termscreen.h"

#include "termwidth.h"

#include <algorithm>
#include <cstring>

namespace {

// A row drawn again from its own bytes: moves between rows have no place
// to go and are left out.
class TReplay : public TTermWriter {
public:
    TReplay(int columns, TTermAttrs& attrs, quint32 attr, int col) : TTermWriter(columns, attrs)
    {
        SetAttr(attrs.At(attr));
        col_ = col;
    }

    // A row that is `complete` ended where the byte after it broke the
    // character of several bytes its own bytes end in, if any: the mark
    // for it was printed on this row.
    void Run(const QByteArray& bytes, std::vector<int>* columns, bool complete)
    {
        for (const char byte : bytes) {
            if (columns)
                columns->push_back(std::min(col_, columns_));
            parser_.Step(uchar(byte), *this);
        }
        if (complete)
            parser_.Broken(*this);
        if (columns)
            columns->push_back(std::min(col_, columns_));
    }

    TTermCells cells;

private:
    TTermCells& Line() override { return cells; }
    void Down() override {}
    void Wrap() override { col_ = columns_ - 1; }

    TTermParser parser_;
};

}  // namespace

quint32 TTermAttrs::Intern(const TTermAttr& attr)
{
    if (attr == TTermAttr())
        return 0;
    // Output mostly goes back and forth between a few: those met lately
    // are found without the map.
    quint32& recent = recent_[Hash()(attr) % kRecent];
    if (attr == attrs_[recent])
        return recent;
    const auto [at, added] = index_.try_emplace(attr, quint32(attrs_.size()));
    if (added)
        attrs_.push_back(attr);
    recent = at->second;
    return recent;
}

qint64 TTermAttrs::MemoryBytes() const
{
    return qint64(attrs_.capacity() * sizeof(TTermAttr) + index_.size() * kNodeBytes +
                  index_.bucket_count() * sizeof(void*) + sizeof recent_ +
                  clusters_.capacity() * sizeof(std::u32string) + clusterIndex_.bucket_count() * sizeof(void*)) +
           clusterBytes_;
}

void TTermWriter::SetAttr(const TTermAttr& attr)
{
    if (attr == attr_)
        return;
    attr_ = attr;
    attrIndexKnown_ = false;
}

quint32 TTermWriter::AttrIndex()
{
    if (!attrIndexKnown_) {
        attrIndex_ = attrs_.Intern(attr_);
        attrIndexKnown_ = true;
    }
    return attrIndex_;
}

namespace {

int Units(const TTermAttrs& attrs, const TTermCell& cell)
{
    if (cell.ch == TTermCell::kWideRest)
        return 0;
    if (cell.ch >= TTermCell::kCluster)
        return int(attrs.Text(cell).size());
    return cell.ch > 0xFFFF ? 2 : 1;
}

}  // namespace

int TermReadUnits(const TTermAttrs& attrs, const TTermCell* from, const TTermCell* to)
{
    int units = 0;
    for (const TTermCell* cell = from; cell < to; ++cell)
        units += Units(attrs, *cell);
    return units;
}

int TermCellAtUnit(const TTermAttrs& attrs, const TTermCells& cells, int unit)
{
    int units = 0;
    for (size_t cell = 0; cell < cells.size(); ++cell) {
        if (cells[cell].ch == TTermCell::kWideRest)
            continue;
        units += Units(attrs, cells[cell]);
        if (units > unit)
            return int(cell);
    }
    return int(cells.size());
}

char32_t TTermAttrs::Join(char32_t ch, char32_t mark)
{
    std::u32string cluster = ch >= TTermCell::kCluster ? clusters_[ch - TTermCell::kCluster] : std::u32string(1, ch);
    if (int(cluster.size()) > TTermCell::kMostMarks)
        return ch;
    cluster += mark;
    const auto [at, added] = clusterIndex_.try_emplace(cluster, quint32(clusters_.size()));
    if (added) {
        clusterBytes_ += 2 * qint64(sizeof cluster + cluster.capacity() * sizeof(char32_t)) + kNodeBytes;
        clusters_.push_back(std::move(cluster));
    }
    return TTermCell::kCluster + at->second;
}

QString TTermAttrs::Text(const TTermCell& cell) const
{
    if (cell.ch == TTermCell::kWideRest)
        return {};
    if (cell.ch >= TTermCell::kCluster) {
        const std::u32string& cluster = clusters_[cell.ch - TTermCell::kCluster];
        return QString::fromUcs4(cluster.data(), qsizetype(cluster.size()));
    }
    const char32_t shown = cell.Shown();
    return QString::fromUcs4(&shown, 1);
}

int TTermWriter::Fit(char32_t c)
{
    const int width = std::min(TermCellWidth(c), columns_);
    if (col_ + width > columns_) {
        Wrap();
        col_ = std::min(col_, columns_ - width);
    }
    return width;
}

void TTermWriter::Join(char32_t mark)
{
    TTermCells& line = Line();
    int at = std::min(col_, columns_) - 1;
    if (at > 0 && at < int(line.size()) && line[size_t(at)].ch == TTermCell::kWideRest)
        --at;
    // At the row's start, or after a blank, there is no character to join:
    // the mark is not shown.
    if (at < 0 || at >= int(line.size()) || line[size_t(at)].ch == 0)
        return;
    line[size_t(at)].ch = attrs_.Join(line[size_t(at)].ch, mark);
}

void TTermWriter::Print(char32_t c)
{
    if (TermCellWidth(c) == 0)
        return Join(c);
    const int width = Fit(c);
    TTermCells& line = Line();
    if (qsizetype(line.size()) < col_ + width)
        line.resize(size_t(col_ + width));
    // Half of a wide character overwritten leaves the other half blank.
    if (line[size_t(col_)].ch == TTermCell::kWideRest && col_ > 0)
        line[size_t(col_) - 1].ch = 0;
    if (size_t(col_ + width) < line.size() && line[size_t(col_ + width)].ch == TTermCell::kWideRest)
        line[size_t(col_ + width)].ch = 0;
    const quint32 attr = AttrIndex();
    line[size_t(col_)] = {c, attr};
    if (width == 2)
        line[size_t(col_) + 1] = {TTermCell::kWideRest, attr};
    col_ += width;
}

void TTermWriter::Execute(uchar c)
{
    switch (c) {
    case '\b':
        col_ = std::max(0, std::min(col_, columns_) - 1);
        break;
    case '\t':
        Tab(1);
        break;
    case '\r':
        col_ = 0;
        break;
    case '\n':
    case '\v':
    case '\f':
        Down();
        break;
    default:
        break;
    }
}

int TTermWriter::EveryEighth(int col, int count) const
{
    if (count >= 0)
        return std::min(columns_ - 1, (col / 8 + count) * 8);
    return std::max(0, ((std::min(col, columns_ - 1) + 7) / 8 + count) * 8);
}

void TTermWriter::Erase(TTermCells& line, int from, int to)
{
    from = std::max(0, from);
    // Erased cells at the end in the default colours are no cells at all.
    if (attr_.bg == 0 && to >= int(line.size())) {
        if (from < int(line.size()))
            line.resize(size_t(from));
        return;
    }
    to = std::min(to, columns_);
    if (int(line.size()) < to)
        line.resize(size_t(to));
    const quint32 blank = attrs_.Intern({0, attr_.bg, 0});
    for (int i = from; i < to; ++i)
        line[size_t(i)] = {0, blank};
}

void TTermWriter::Graphics(const TTermSequence& s)
{
    TTermAttr attr = attr_;
    const int count = std::max(1, s.count);
    for (int i = 0; i < count; ++i) {
        const int p = s.Raw(i);
        if (p == 0) {
            attr = TTermAttr();
        } else if (p == 1) {
            attr.flags |= TTermAttr::kBold;
        } else if (p == 4) {
            attr.flags |= TTermAttr::kUnderline;
        } else if (p == 7) {
            attr.flags |= TTermAttr::kReverse;
        } else if (p == 22) {
            attr.flags &= quint8(~TTermAttr::kBold);
        } else if (p == 24) {
            attr.flags &= quint8(~TTermAttr::kUnderline);
        } else if (p == 27) {
            attr.flags &= quint8(~TTermAttr::kReverse);
        } else if (p >= 30 && p <= 37) {
            attr.fg = TTermAttr::kIndexed | quint32(p - 30);
        } else if (p >= 40 && p <= 47) {
            attr.bg = TTermAttr::kIndexed | quint32(p - 40);
        } else if (p >= 90 && p <= 97) {
            attr.fg = TTermAttr::kIndexed | quint32(p - 90 + 8);
        } else if (p >= 100 && p <= 107) {
            attr.bg = TTermAttr::kIndexed | quint32(p - 100 + 8);
        } else if (p == 39) {
            attr.fg = 0;
        } else if (p == 49) {
            attr.bg = 0;
        } else if (p == 38 || p == 48) {
            quint32& colour = p == 38 ? attr.fg : attr.bg;
            if (s.Raw(i + 1) == 5 && i + 2 < s.count) {
                colour = TTermAttr::kIndexed | quint32(std::min(255, s.Raw(i + 2)));
                i += 2;
            } else if (s.Raw(i + 1) == 2 && i + 4 < s.count) {
                const auto part = [&s](int at) { return quint32(std::min(255, s.Raw(at))); };
                colour = TTermAttr::kRgb | part(i + 2) << 16 | part(i + 3) << 8 | part(i + 4);
                i += 4;
            } else {
                // A form not known: the rest cannot be told apart.
                break;
            }
        }
    }
    SetAttr(attr);
}

void TTermWriter::Control(const TTermSequence& s)
{
    if (s.mark == '?' && !s.intermediate && (s.final == 'h' || s.final == 'l'))
        Private(s);
    // Other marked sequences (the cursor's shape, reports) change nothing
    // that is drawn.
    if (s.mark || s.intermediate)
        return;
    switch (s.final) {
    case 'm':
        Graphics(s);
        break;
    case 'K': {
        TTermCells& line = Line();
        const int mode = s.Raw(0);
        if (mode == 0)
            Erase(line, col_, columns_);
        else if (mode == 1)
            Erase(line, 0, col_ + 1);
        else if (mode == 2)
            Erase(line, 0, columns_);
        break;
    }
    case 'X':
        Erase(Line(), col_, std::min(columns_, col_ + s.Param(0, 1)));
        break;
    case 'P': {
        TTermCells& line = Line();
        if (col_ < int(line.size()))
            line.erase(line.begin() + col_, line.begin() + std::min<qsizetype>(line.size(), col_ + s.Param(0, 1)));
        break;
    }
    case '@': {
        TTermCells& line = Line();
        if (col_ < int(line.size())) {
            line.insert(line.begin() + col_, size_t(std::min(s.Param(0, 1), columns_)), TTermCell{0, 0});
            if (int(line.size()) > columns_)
                line.resize(size_t(columns_));
        }
        break;
    }
    case 'C':
        col_ = std::min(columns_ - 1, col_ + s.Param(0, 1));
        break;
    case 'D':
        col_ = std::max(0, std::min(col_, columns_ - 1) - s.Param(0, 1));
        break;
    case 'G':
    case '`':
        col_ = std::clamp(s.Param(0, 1) - 1, 0, columns_ - 1);
        break;
    case 's':
        Save();
        break;
    case 'u':
        Restore();
        break;
    case 'I':
        Tab(s.Param(0, 1));
        break;
    case 'Z':
        Tab(-s.Param(0, 1));
        break;
    case 'g':
        ClearTabStops(s.Raw(0));
        break;
    default:
        Vertical(s);
        break;
    }
}

void TTermWriter::Escape(uchar intermediate, uchar final)
{
    if (intermediate)
        return;
    switch (final) {
    case 'D':
        Down();
        break;
    case 'E':
        col_ = 0;
        Down();
        break;
    case 'M':
        Reverse();
        break;
    case '7':
        Save();
        break;
    case '8':
        Restore();
        break;
    case 'H':
        SetTabStop();
        break;
    case 'c':
        Reset();
        break;
    default:
        break;
    }
}

TTermScreen::TTermScreen(int columns, TTermAttrs& attrs, Source source, int rows)
    : TTermWriter(std::max(1, columns), attrs),
      source_(std::move(source)),
      height_(std::max(1, rows)),
      bottom_(height_ - 1)
{
    rows_.push_back({0, 0, 0, 0, kPlain});
    live_.emplace_back();
}

void TTermScreen::Tab(int count)
{
    if (eighthTabs_)
        return TTermWriter::Tab(count);
    // Drawn again, the row's own bytes would tab to every eighth column.
    if (cursor_ == RowCount() - 1)
        ActsAfar();
    const int step = count < 0 ? -1 : 1;
    int col = std::min(col_, columns_ - 1);
    for (int left = std::abs(count); left > 0 && (step > 0 ? col < columns_ - 1 : col > 0); --left) {
        do
            col += step;
        while (col > 0 && col < columns_ - 1 && !tabStops_[size_t(col)]);
    }
    col_ = col;
}

void TTermScreen::SetTabStop()
{
    EighthStops();
    tabStops_[size_t(std::min(col_, columns_ - 1))] = true;
    TabsChanged();
}

void TTermScreen::ClearTabStops(int mode)
{
    if (mode != 0 && mode != 3)
        return;
    EighthStops();
    if (mode == 3)
        std::fill(tabStops_.begin(), tabStops_.end(), false);
    else
        tabStops_[size_t(std::min(col_, columns_ - 1))] = false;
    TabsChanged();
}

void TTermScreen::EighthStops()
{
    if (tabStops_.empty())
        for (int col = 0; col < columns_; ++col)
            tabStops_.push_back(col % 8 == 0 && col > 0);
}

void TTermScreen::TabsChanged()
{
    eighthTabs_ = true;
    for (int col = 0; col < columns_; ++col)
        eighthTabs_ = eighthTabs_ && tabStops_[size_t(col)] == (col % 8 == 0 && col > 0);
}

void TTermScreen::Reset()
{
    ActsAfar();
    if (other_)
        OtherScreen(false, false);
    top_ = 0;
    bottom_ = height_ - 1;
    origin_ = false;
    autoWrap_ = true;
    tabStops_.clear();
    eighthTabs_ = true;
    savedRow_ = 0;
    savedCol_ = 0;
    savedAttr_ = {};
    savedOrigin_ = false;
    SetAttr({});
    for (qint64 row = screenTop_; row < RowCount(); ++row) {
        ChangedFromAfar(row);
        Erase(Drawn(row), 0, columns_);
    }
    col_ = 0;
    MoveTo(0);
}

void TTermScreen::Address(qint64 row)
{
    if (origin_)
        row = std::clamp<qint64>(row + top_, top_, bottom_);
    MoveTo(row);
}

void TTermScreen::Feed(const char* bytes, qint64 count, qint64 base)
{
    const uchar* const first = reinterpret_cast<const uchar*>(bytes);
    const uchar* const end = first + count;
    const uchar* at = first;
    TTermSequence sequence;
    while (at < end) {
        const uchar byte = *at;
        if (parser_.Ground())
            unitStart_ = base + (at - first);
        // Bytes of the newest row's that act on another row: that row
        // cannot be drawn from its bytes alone.
        if (cursor_ != RowCount() - 1 && (rows_.back().flags & kPlain))
            ChangedFromAfar(RowCount() - 1);
        if (!parser_.Ground()) {
            position_ = base + (at - first);
            parser_.Step(byte, *this);
            ++at;
            continue;
        }
        // What most output is made of is read here at once, without the
        // state machine's byte at a time: runs of plain text, line ends and
        // whole control sequences.
        if (byte >= 0x20 && byte < 0x7F && col_ < columns_) {
            const uchar* const limit = at + std::min<qint64>(end - at, columns_ - col_);
            const uchar* stop = at + 1;
            while (stop < limit && *stop >= 0x20 && *stop < 0x7F)
                ++stop;
            Text(at, stop);
            at = stop;
            continue;
        }
        position_ = base + (at - first);
        if (byte < 0x20 && byte != 0x1B && byte != 0x18 && byte != 0x1A) {
            TTermWriter::Execute(byte);
            ++at;
            continue;
        }
        if (byte == 0x1B) {
            if (const qsizetype length = TTermParser::WholeSequence(at, end, sequence)) {
                position_ += length - 1;
                TTermWriter::Control(sequence);
                at += length;
                continue;
            }
        }
        parser_.Step(byte, *this);
        ++at;
    }
    fed_ = base + count;
    UpdateReads();
}

void TTermScreen::Text(const uchar* from, const uchar* to)
{
    if (cursor_ == RowCount() - 1) {
        LiveRow& live = live_.back();
        if (!live.drawn) {
            col_ += int(to - from);
            live.size = std::max(live.size, col_);
            return;
        }
    }
    TTermCells& line = Line();
    const size_t need = size_t(col_) + size_t(to - from);
    if (line.size() < need)
        line.resize(need);
    // Half of a wide character overwritten leaves the other half blank.
    if (line[size_t(col_)].ch == TTermCell::kWideRest && col_ > 0)
        line[size_t(col_) - 1].ch = 0;
    if (need < line.size() && line[need].ch == TTermCell::kWideRest)
        line[need].ch = 0;
    TTermCell* cell = line.data() + col_;
    const quint32 attr = AttrIndex();
    for (const uchar* at = from; at < to; ++at)
        *cell++ = {*at, attr};
    col_ += int(to - from);
}

void TTermScreen::Print(char32_t c)
{
    Put(c);
    // A byte that breaks a character of several bytes prints a mark for
    // those before it, then itself: what else it prints begins with it.
    unitStart_ = position_;
}

void TTermScreen::Put(char32_t c)
{
    // A row of characters past ASCII has its cells drawn, so that what is
    // read of it (a wide character's second cell, a character of two
    // UTF-16 units) is known from them.
    if (c >= 0x80) {
        TTermWriter::Print(c);
        return;
    }
    Fit(c);
    if (cursor_ == RowCount() - 1) {
        LiveRow& live = live_.back();
        if (!live.drawn) {
            ++col_;
            live.size = std::max(live.size, col_);
            return;
        }
    }
    TTermWriter::Print(c);
}

TTermCells& TTermScreen::Line()
{
    if (cursor_ != RowCount() - 1)
        ChangedFromAfar(cursor_);
    return Drawn(cursor_);
}

TTermCells& TTermScreen::Drawn(qint64 row)
{
    LiveRow& live = live_[size_t(row - screenTop_)];
    if (!live.drawn) {
        // Its bytes so far, those of the sequence being read left out.
        const qint64 begin = RowBegin(row);
        const qint64 end = row + 1 < RowCount() ? RowEnd(row) : std::max(begin, unitStart_);
        live.cells = Replay(row, source_(begin, end), nullptr);
        live.drawn = true;
    }
    return live.cells;
}

void TTermScreen::ChangedFromAfar(qint64 row)
{
    Row& changed = rows_[size_t(row)];
    if (changed.flags & kPlain) {
        Drawn(row);
        changed.flags &= quint8(~kPlain);
    }
}

void TTermScreen::NewRow(qint64 begin, quint8 flags)
{
    // A row started in the middle of a sequence is not drawn from its own
    // bytes.
    if (!parser_.Ground())
        flags &= quint8(~kPlain);
    rows_.push_back({begin, 0, AttrIndex(), quint16(std::min(col_, 65535)), flags});
    // The cells of the row leaving the screen serve the new one, so that a
    // stream of rows allocates nothing.
    TTermCells cells;
    if (RowCount() - screenTop_ > height_) {
        Row& top = rows_[size_t(screenTop_)];
        rows_[size_t(screenTop_) + 1].read = top.read + Length(screenTop_) + 1;
        if (!(top.flags & kPlain)) {
            TTermCells& kept = kept_[screenTop_];
            kept = std::move(live_.front().cells);
            kept.shrink_to_fit();
            keptBytes_ += qint64(kept.capacity() * sizeof(TTermCell)) + kNodeBytes;
        } else
            cells = std::move(live_.front().cells);
        live_.pop_front();
        ++screenTop_;
    }
    cells.clear();
    // A row that is not drawn from its bytes has its cells from the start.
    live_.push_back({std::move(cells), 0, !(flags & kPlain)});
}

void TTermScreen::Down()
{
    LineDown(position_ + 1, kPlain | kAfterBreak);
}

void TTermScreen::Wrap()
{
    if (!autoWrap_) {
        col_ = columns_ - 1;
        return;
    }
    col_ = 0;
    // From the character that no longer fits, all of its bytes.
    LineDown(unitStart_, kPlain);
}

void TTermScreen::LineDown(qint64 begin, quint8 flags)
{
    const qint64 row = cursor_ - screenTop_;
    const bool whole = top_ == 0 && bottom_ == height_ - 1 && !other_;
    if (row == bottom_ && !whole) {
        ActsAfar();
        Scroll(top_, bottom_, 1);
        return;
    }
    // Below the region, the last row stays.
    if (row == height_ - 1 && row != bottom_)
        return;
    if (cursor_ + 1 < RowCount()) {
        ++cursor_;
        return;
    }
    NewRow(begin, flags);
    cursor_ = RowCount() - 1;
}

void TTermScreen::MakeRows(qint64 row)
{
    row = std::clamp<qint64>(row, 0, height_ - 1);
    while (screenTop_ + row >= RowCount())
        NewRow(position_ + 1, kPlain);
}

void TTermScreen::MoveTo(qint64 row)
{
    row = std::clamp<qint64>(row, 0, height_ - 1);
    MakeRows(row);
    cursor_ = screenTop_ + row;
}

void TTermScreen::Scroll(int from, int to, int by)
{
    MakeRows(to);
    for (int row = from; row <= to; ++row)
        ChangedFromAfar(screenTop_ + row);
    const int count = std::min(std::abs(by), to - from + 1);
    const auto first = live_.begin() + from;
    const auto last = live_.begin() + to + 1;
    int erased = from;
    if (by > 0) {
        std::rotate(first, first + count, last);
        erased = to - count + 1;
    } else {
        std::rotate(first, last - count, last);
    }
    for (int row = erased; row < erased + count; ++row) {
        live_[size_t(row)].cells.clear();
        Erase(live_[size_t(row)].cells, 0, columns_);
    }
}

void TTermScreen::Reverse()
{
    ActsAfar();
    const qint64 row = cursor_ - screenTop_;
    if (row == top_)
        Scroll(top_, bottom_, -1);
    else
        MoveTo(row - 1);
}

void TTermScreen::Save()
{
    savedRow_ = cursor_ - screenTop_;
    savedCol_ = col_;
    savedAttr_ = attr_;
    savedOrigin_ = origin_;
}

void TTermScreen::Restore()
{
    ActsAfar();
    // Rows made on the way start where the cursor ends.
    col_ = savedCol_;
    SetAttr(savedAttr_);
    origin_ = savedOrigin_;
    MoveTo(savedRow_);
}

void TTermScreen::OtherScreen(bool on, bool cursor)
{
    if (on == other_)
        return;
    ActsAfar();
    if (on && cursor)
        Save();
    other_ = on;
    if (on) {
        first_.clear();
        for (size_t row = 0; row < live_.size(); ++row) {
            // What a row showed comes back as it was: a row drawn from its
            // own bytes before is so again.
            const qint64 at = screenTop_ + qint64(row);
            first_.push_back({std::move(Drawn(at)), rows_[size_t(at)].flags});
            live_[row].cells.clear();
        }
    } else {
        for (size_t row = 0; row < live_.size(); ++row) {
            const qint64 at = screenTop_ + qint64(row);
            ChangedFromAfar(at);
            live_[row].cells.clear();
            if (row < first_.size()) {
                live_[row].cells = std::move(first_[row].cells);
                rows_[size_t(at)].flags = first_[row].flags;
            }
        }
        first_.clear();
        if (cursor)
            Restore();
    }
}

void TTermScreen::Private(const TTermSequence& s)
{
    for (int i = 0; i < s.count; ++i) {
        const int mode = s.Raw(i);
        const bool on = s.final == 'h';
        if (mode == 1049 || mode == 1047 || mode == 47) {
            OtherScreen(on, mode == 1049);
        } else if (mode == 7) {
            autoWrap_ = on;
        } else if (mode == 6) {
            // The cursor goes home, where the mode now puts it.
            ActsAfar();
            origin_ = on;
            col_ = 0;
            Address(0);
        }
    }
}

void TTermScreen::Vertical(const TTermSequence& s)
{
    static constexpr char kKnown[] = "ABEFHfdrLMSTJ";
    if (!std::memchr(kKnown, s.final, sizeof kKnown - 1))
        return;
    // None of these is drawn again from the row's own bytes.
    ActsAfar();
    const qint64 row = cursor_ - screenTop_;
    const bool inRegion = row >= top_ && row <= bottom_;
    switch (s.final) {
    // The column is set first: rows made on the way start in it.
    case 'A':
    case 'F':
        if (s.final == 'F')
            col_ = 0;
        // The cursor stops at the region's edge when it starts within.
        MoveTo(std::max<qint64>(row >= top_ ? top_ : 0, row - s.Param(0, 1)));
        break;
    case 'B':
    case 'E':
        if (s.final == 'E')
            col_ = 0;
        MoveTo(std::min<qint64>(row <= bottom_ ? bottom_ : height_ - 1, row + s.Param(0, 1)));
        break;
    case 'H':
    case 'f':
        col_ = std::clamp(s.Param(1, 1) - 1, 0, columns_ - 1);
        Address(s.Param(0, 1) - 1);
        break;
    case 'd':
        Address(s.Param(0, 1) - 1);
        break;
    case 'r': {
        const int top = s.Param(0, 1) - 1;
        const int bottom = std::min(s.Param(1, height_), height_) - 1;
        if (top < bottom) {
            top_ = top;
            bottom_ = bottom;
            col_ = 0;
            Address(0);
        }
        break;
    }
    case 'L':
    case 'M':
        if (inRegion) {
            Scroll(int(row), bottom_, s.final == 'M' ? s.Param(0, 1) : -s.Param(0, 1));
            col_ = 0;
        }
        break;
    case 'S':
        Scroll(top_, bottom_, s.Param(0, 1));
        break;
    case 'T':
        // With more than one parameter, a mouse report.
        if (s.count <= 1)
            Scroll(top_, bottom_, -s.Param(0, 1));
        break;
    case 'J': {
        const int mode = s.Raw(0);
        const qint64 from = mode == 0 ? cursor_ + 1 : screenTop_;
        const qint64 to = mode == 1 ? cursor_ : RowCount();
        for (qint64 r = from; r < to; ++r) {
            ChangedFromAfar(r);
            Erase(Drawn(r), 0, columns_);
        }
        if (mode == 0)
            Erase(Line(), col_, columns_);
        else if (mode == 1)
            Erase(Line(), 0, col_ + 1);
        else
            Erase(Line(), 0, columns_);
        break;
    }
    default:
        break;
    }
}

qint64 TTermScreen::MemoryBytes() const
{
    qint64 bytes = qint64(rows_.capacity() * sizeof(Row)) + keptBytes_ + qint64(kept_.bucket_count() * sizeof(void*));
    for (const LiveRow& live : live_)
        bytes += qint64(sizeof live + live.cells.capacity() * sizeof(TTermCell));
    for (const Waiting& waiting : first_)
        bytes += qint64(sizeof waiting + waiting.cells.capacity() * sizeof(TTermCell));
    return bytes;
}

qint64 TTermScreen::MostMemoryFor(qint64 count) const
{
    // Only a row that leaves the screen adds to what is kept, and each takes
    // a byte, a line feed or a character that wraps: its place in the rows
    // (twice, as the rows grow by doubling), its cells, once no longer
    // drawn from its bytes, and their place among those kept. The screen's
    // own rows are the same few whatever comes.
    // A combining mark, two bytes at least, may make a cluster of its own.
    return count * qint64(2 * sizeof(Row) + size_t(columns_) * sizeof(TTermCell) + kNodeBytes + sizeof(void*)) +
           count / 2 * TTermAttrs::kClusterBytes;
}

qint64 TTermScreen::LeastMemoryFor(qint64 lines)
{
    return lines * qint64(sizeof(Row));
}

qint64 TTermScreen::RowEnd(qint64 row) const
{
    if (row + 1 >= RowCount())
        return fed_;
    const Row& next = rows_[size_t(row) + 1];
    return next.begin - ((next.flags & kAfterBreak) ? 1 : 0);
}

qint64 TTermScreen::RowOf(qint64 position) const
{
    const auto after = std::upper_bound(rows_.begin(), rows_.end(), position,
                                        [](qint64 at, const Row& row) { return at < row.begin; });
    return std::max<qint64>(0, qint64(after - rows_.begin()) - 1);
}

bool TTermScreen::Kept(qint64 row) const
{
    return row >= screenTop_ || kept_.count(row);
}

TTermCells TTermScreen::Cells(qint64 row, const QByteArray& bytes) const
{
    if (row >= screenTop_) {
        const LiveRow& live = live_[size_t(row - screenTop_)];
        if (live.drawn)
            return live.cells;
        return Replay(row, bytes, nullptr);
    }
    if (const auto kept = kept_.find(row); kept != kept_.end())
        return kept->second;
    return Replay(row, bytes, nullptr);
}

TTermCells TTermScreen::Replay(qint64 row, const QByteArray& bytes, std::vector<int>* columns) const
{
    const Row& start = rows_[size_t(row)];
    TReplay replay(columns_, attrs_, start.attr, start.col);
    replay.Run(bytes, columns, row + 1 < RowCount());
    return std::move(replay.cells);
}

qint64 TTermScreen::Length(qint64 row) const
{
    if (row >= screenTop_) {
        const LiveRow& live = live_[size_t(row - screenTop_)];
        return live.drawn ? TermReadUnits(attrs_, live.cells.data(), live.cells.data() + live.cells.size()) : live.size;
    }
    return rows_[size_t(row) + 1].read - rows_[size_t(row)].read - 1;
}

void TTermScreen::UpdateReads()
{
    for (qint64 row = screenTop_ + 1; row < RowCount(); ++row)
        rows_[size_t(row)].read = rows_[size_t(row) - 1].read + Length(row - 1) + 1;
}

qint64 TTermScreen::ReadStart(qint64 row) const
{
    return row < RowCount() ? rows_[size_t(row)].read : ReadLength();
}

qint64 TTermScreen::ReadLength() const
{
    return rows_.back().read + Length(RowCount() - 1);
}

qint64 TTermScreen::ReadRowOf(qint64 offset) const
{
    const auto after =
        std::upper_bound(rows_.begin(), rows_.end(), offset, [](qint64 at, const Row& row) { return at < row.read; });
    return std::max<qint64>(0, qint64(after - rows_.begin()) - 1);
}
