// What a device console or a shell over TCP draws with control sequences,
// in rows of cells: text in colours (16, 256 and 24-bit), bold, underline
// and reverse; carriage return, backspace and tab; erase in line and in
// display; the cursor moved within the screen's rows, the last rows of the
// screen's height, as a terminal of that height would; a scrolling region,
// origin mode, lines inserted and deleted, tab stops, and the other screen
// of full-screen programs; a full reset. Lines longer than the columns
// wrap, unless auto-wrap is off. Combining marks join the character before
// them.
//
// Each row knows the bytes that made it (from the first byte written while
// it was the newest row to the first of the next one) and the colours and
// column it started with. Only the rows of the screen, and the few a later
// byte changed from elsewhere (the cursor moved up), keep their cells; any
// other row is drawn again from its own bytes when it is shown, so the
// rows of gigabytes cost a few words each.
#pragma once

#include "termparser.h"

#include <QByteArray>
#include <QString>
#include <deque>
#include <functional>
#include <string>
#include <unordered_map>
#include <vector>

// What an entry of a hash map takes beside its value, allocator's own
// words counted.
constexpr qint64 kNodeBytes = 64;

struct TTermAttr {
    // A colour: 0 the default, kIndexed | n, or kRgb | 0xRRGGBB.
    static constexpr quint32 kIndexed = 1u << 24;
    static constexpr quint32 kRgb = 2u << 24;
    static constexpr quint8 kBold = 1;
    static constexpr quint8 kUnderline = 2;
    static constexpr quint8 kReverse = 4;

    quint32 fg = 0;
    quint32 bg = 0;
    quint8 flags = 0;

    bool operator==(const TTermAttr&) const = default;
};

// Trivial, so that a row grows by a plain fill of zeros: a character of 0
// is a blank cell, shown as a space.
struct TTermCell {
    // The second cell of a wide character, which the first cell shows.
    static constexpr char32_t kWideRest = 0x110000;
    // A character with combining marks joined to it: this plus its index
    // among the screen's clusters (TTermAttrs::Cluster).
    static constexpr char32_t kCluster = 0x120000;
    // Marks joined to one character at most; a terminal keeps a few too.
    static constexpr int kMostMarks = 8;

    char32_t ch;
    // Index into the screen's attributes.
    quint32 attr;

    char32_t Shown() const { return ch ? ch : U' '; }
};
using TTermCells = std::vector<TTermCell>;

class TTermAttrs;

// What a screen reader reads of cells, in UTF-16 units as a QString holds
// them: the second cells of wide characters are not read, a character's
// combining marks are read with it.
int TermReadUnits(const TTermAttrs& attrs, const TTermCell* from, const TTermCell* to);
// The cell whose character is read at `unit`, or the cells' end.
int TermCellAtUnit(const TTermAttrs& attrs, const TTermCells& cells, int unit);

// The attributes met so far, each kept once and named by its index; and
// the characters with combining marks, likewise.
class TTermAttrs {
public:
    TTermAttrs() { attrs_.push_back({}); }
    quint32 Intern(const TTermAttr& attr);
    qint64 MemoryBytes() const;
    const TTermAttr& At(quint32 index) const { return attrs_[index]; }
    // The cell `ch` with `mark` joined to it, unless it has the most.
    char32_t Join(char32_t ch, char32_t mark);
    // What a cell shows, a blank as a space; none for a wide character's
    // second cell.
    QString Text(const TTermCell& cell) const;
    // What a cluster of marks joined costs at most beside its bytes.
    static constexpr qint64 kClusterBytes =
        2 * qint64(sizeof(std::u32string)) + kNodeBytes + (TTermCell::kMostMarks + 1) * qint64(sizeof(char32_t)) * 2;

private:
    struct Hash {
        size_t operator()(const TTermAttr& a) const
        {
            return (size_t(a.fg) * 0x9E3779B1u ^ size_t(a.bg) * 0x85EBCA77u ^ a.flags) >> 7;
        }
    };
    std::vector<TTermAttr> attrs_;
    std::unordered_map<TTermAttr, quint32, Hash> index_;
    std::vector<std::u32string> clusters_;
    std::unordered_map<std::u32string, quint32> clusterIndex_;
    qint64 clusterBytes_ = 0;
    static constexpr size_t kRecent = 4096;
    quint32 recent_[kRecent] = {};
};

// Writes text into the cursor's row; what moves between rows is the
// screen's.
class TTermWriter : public TTermSink {
public:
    TTermWriter(int columns, TTermAttrs& attrs) : columns_(columns), attrs_(attrs) {}

    int Column() const { return col_; }

protected:
    void Print(char32_t c) override;
    void Execute(uchar c) override;
    void Control(const TTermSequence& sequence) override;
    void Escape(uchar intermediate, uchar final) override;

    // The cells of the cursor's row, to be changed.
    virtual TTermCells& Line() = 0;
    // LF, and the cursor past the last column: down a row.
    virtual void Down() = 0;
    virtual void Wrap() = 0;
    // Sequences that move the cursor between rows or erase rows.
    virtual void Vertical(const TTermSequence& sequence) { Q_UNUSED(sequence); }
    // CSI ? ... h and l: the private modes.
    virtual void Private(const TTermSequence& sequence) { Q_UNUSED(sequence); }
    virtual void Reverse() {}
    virtual void Save() {}
    virtual void Restore() {}
    // HT, CHT and CBT: `count` tab stops on, or back when negative.
    virtual void Tab(int count) { col_ = EveryEighth(col_, count); }
    // HTS and TBC: the stops are the screen's, a row's own bytes set none.
    virtual void SetTabStop() {}
    virtual void ClearTabStops(int mode) { Q_UNUSED(mode); }
    // RIS: everything as it was at the start.
    virtual void Reset()
    {
        SetAttr({});
        col_ = 0;
    }
    // The stops a terminal starts with, every eighth column.
    int EveryEighth(int col, int count) const;

    void SetAttr(const TTermAttr& attr);
    // A zero-width character joins the one before the cursor.
    void Join(char32_t mark);
    // Wraps before a character that does not fit in the row; its width.
    int Fit(char32_t c);
    // The attributes' index, looked up once cells are written in them:
    // colours that change before any cell is written cost no look-up.
    quint32 AttrIndex();
    void Graphics(const TTermSequence& sequence);
    // Erases cells [from, to) of `line` in the current background.
    void Erase(TTermCells& line, int from, int to);

    const int columns_;
    TTermAttrs& attrs_;
    int col_ = 0;
    TTermAttr attr_;

private:
    quint32 attrIndex_ = 0;
    bool attrIndexKnown_ = true;
};

class TTermScreen final : private TTermWriter {
public:
    // The height of a terminal when nothing else is known.
    static constexpr int kRows = 24;
    static constexpr int kMostRows = 500;
    // Bytes [from, to) of those fed so far.
    using Source = std::function<QByteArray(qint64 from, qint64 to)>;

    TTermScreen(int columns, TTermAttrs& attrs, Source source, int rows = kRows);

    // Bytes that follow those fed so far; `base` is the first one's place.
    void Feed(const char* bytes, qint64 count, qint64 base);
    qint64 Fed() const { return fed_; }

    qint64 RowCount() const { return qint64(rows_.size()); }
    qint64 RowBegin(qint64 row) const { return rows_[size_t(row)].begin; }
    // Where the row's bytes end, before the line feed that ended it.
    qint64 RowEnd(qint64 row) const;
    qint64 RowOf(qint64 position) const;
    qint64 ScreenTop() const { return screenTop_; }

    // The row's cells: kept, or drawn again from `bytes`, the row's own.
    TTermCells Cells(qint64 row, const QByteArray& bytes) const;
    bool Kept(qint64 row) const;
    // The row drawn from its own bytes, with the column before each byte
    // (and after the last).
    TTermCells Replay(qint64 row, const QByteArray& bytes, std::vector<int>* columns) const;

    // What a screen reader reads: each row's characters and a line break
    // between rows.
    qint64 ReadStart(qint64 row) const;
    qint64 ReadLength() const;
    qint64 ReadRowOf(qint64 offset) const;

    qint64 MemoryBytes() const;
    // The most that `count` more bytes may add to it.
    qint64 MostMemoryFor(qint64 count) const;
    // The least a screen of `lines` lines takes: a row each.
    static qint64 LeastMemoryFor(qint64 lines);

private:
    struct Row {
        qint64 begin;
        // The first character's offset in what is read.
        qint64 read;
        quint32 attr;
        quint16 col;
        quint8 flags;
    };
    // Drawn from its own bytes alone.
    static constexpr quint8 kPlain = 1;
    // Started by the line feed right before it.
    static constexpr quint8 kAfterBreak = 2;

    // A row of the screen. A row drawn from its own bytes alone writes no
    // cells while its bytes come, only how far they reach: its cells are
    // drawn from its bytes when they are asked for, or once a byte from
    // elsewhere changes it.
    struct LiveRow {
        TTermCells cells;
        int size = 0;
        bool drawn = false;
    };

    TTermCells& Line() override;
    void Print(char32_t c) override;
    void Down() override;
    void Wrap() override;
    void Vertical(const TTermSequence& sequence) override;
    void Private(const TTermSequence& sequence) override;
    void Reverse() override;
    void Save() override;
    void Restore() override;
    void Tab(int count) override;
    void SetTabStop() override;
    void ClearTabStops(int mode) override;
    void Reset() override;
    // The cursor to row `row` as addressed: in origin mode, counted from
    // the region's top and kept within it.
    void Address(qint64 row);
    // The stops made from every eighth column once one changes; whether
    // they still are every eighth.
    void EighthStops();
    void TabsChanged();

    void Put(char32_t c);
    // A run of printable ASCII within the row's columns.
    void Text(const uchar* from, const uchar* to);
    // The cells of screen row `row`, drawn from its bytes if not yet.
    TTermCells& Drawn(qint64 row);
    void NewRow(qint64 begin, quint8 flags);
    // The cursor to screen row `row` (0 the top), rows added as needed.
    void MoveTo(qint64 row);
    // Screen rows up to `row` made, blank.
    void MakeRows(qint64 row);
    // LF and a wrap: the cursor a row down, the screen or the scrolling
    // region scrolled at its bottom; a new row begins at `begin`.
    void LineDown(qint64 begin, quint8 flags);
    // Screen rows [from, to] moved up `by` rows (down when negative), the
    // rows left empty erased.
    void Scroll(int from, int to, int by);
    // Bytes of the newest row that act on the screen as a whole: it is no
    // longer drawn from its bytes alone.
    void ActsAfar() { ChangedFromAfar(RowCount() - 1); }
    // The other screen, that full-screen programs draw on, and back.
    void OtherScreen(bool on, bool cursor);
    void ChangedFromAfar(qint64 row);
    qint64 Length(qint64 row) const;
    void UpdateReads();

    Source source_;
    TTermParser parser_;
    std::vector<Row> rows_;
    // Rows [screenTop_, rows_.size()).
    std::deque<LiveRow> live_;
    // Rows above the screen changed from elsewhere.
    std::unordered_map<qint64, TTermCells> kept_;
    qint64 keptBytes_ = 0;
    qint64 screenTop_ = 0;
    qint64 cursor_ = 0;
    qint64 position_ = 0;
    // Where the sequence or character being read began.
    qint64 unitStart_ = 0;
    qint64 fed_ = 0;
    qint64 savedRow_ = 0;
    int savedCol_ = 0;
    TTermAttr savedAttr_;
    bool savedOrigin_ = false;
    // DECAWM: off, a character past the last column takes the last one.
    bool autoWrap_ = true;
    // DECOM: rows addressed from the region's top.
    bool origin_ = false;
    // Tab stops other than every eighth column; while there are, a tab
    // is not drawn again from a row's own bytes.
    std::vector<bool> tabStops_;
    bool eighthTabs_ = true;
    const int height_;
    // The scrolling region's first and last screen rows.
    int top_ = 0;
    int bottom_;
    // On the other screen: the first screen's cells wait here. Rows that
    // scroll on the other screen are gone, as a terminal keeps none of it.
    bool other_ = false;
    struct Waiting {
        TTermCells cells;
        quint8 flags;
    };
    std::vector<Waiting> first_;
};
