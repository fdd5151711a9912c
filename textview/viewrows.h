// One way of showing the view's bytes in rows of fixed-pitch cells: the
// text wrapped at the width, or the hex rows. The view asks the rows that
// show for all that depends on where bytes stand on screen, and a screen
// reader reads them as they read; another way of showing the bytes is
// another implementation, listed in viewmodes.cpp.
#pragma once

#include "copytext.h"
#include "rowlayout.h"

#include <QKeySequence>
#include <QString>
#include <functional>

class QPainter;
class QPalette;

// What painting a row needs of the view.
struct TRowPainting {
    const QPalette& colors;
    // The left edge of the first cell.
    int left;
    int cellWidth;
    int lineHeight;
    int ascent;
    qint64 selectionStart;
    qint64 selectionEnd;
};

// How the user turns a way of showing on and off: a checkable item of the
// view's menu with its shortcut, and what a screen reader is told. The
// texts are translated in the view's context.
struct TModeSwitch {
    const char* caption;
    QKeySequence keys;
    const char* on;
    const char* off;
};

class TViewRows {
public:
    using Span = TRowLayout::Span;

    virtual ~TViewRows() = default;

    // None for the text, which shows whenever no other way is chosen.
    virtual const TModeSwitch* Switch() const { return nullptr; }
    // Whether the user may edit what these rows show.
    virtual bool Editable() const = 0;
    // What Copy puts on the clipboard of a selection shown so.
    virtual TCopyForm CopyForm() const = 0;
    // The view is `columns` cells wide.
    virtual void SetColumns(int columns) { Q_UNUSED(columns); }
    // A terminal's screen is `rows` rows high, as the device takes it to
    // be: it never learns the view's height over a plain connection.
    virtual void SetScreenRows(int rows) { Q_UNUSED(rows); }
    virtual int ScreenRows() const { return 0; }
    // Rows that take long to lay out at a new width may do it off the
    // window's thread, showing the rows of the old width meanwhile; they
    // then hand the new ones over, on the window's thread, through the
    // function given here: it is called with what puts them in place.
    using TRelaid = std::function<void(const std::function<void()>& install)>;
    void SetRelaid(TRelaid relaid) { relaid_ = std::move(relaid); }
    // Whether rows of a new width are still being laid out.
    virtual bool Relaying() const { return false; }
    // Rows that take long to draw from many bytes may draw them off the
    // window's thread before they are first shown: `Prepare` starts that,
    // handing them over through the function given to SetRelaid, unless
    // they would take more than `room` bytes of memory, when `refused` is
    // called instead with about what they would take. Rows that are
    // `Ready` show at once. `Release` lets go of what was drawn for showing,
    // when another way is chosen.
    using TRefused = std::function<void(qint64 needed)>;
    virtual bool Ready() const { return true; }
    virtual void Prepare(qint64 room, TRefused refused)
    {
        Q_UNUSED(room);
        Q_UNUSED(refused);
    }
    virtual void Release() {}

    virtual qint64 RowCount() const = 0;
    // The bytes a row shows, without a line break.
    virtual Span Row(qint64 row) const = 0;
    // The row that shows `position`; the caret at the very end of a full
    // row stays on that row.
    virtual qint64 RowOf(qint64 position) const = 0;
    // The cell where the caret stands before byte `index` of row `row`.
    virtual int CellOf(qint64 row, int index) const = 0;
    // The byte of a row that a click `x` pixels right of the first cell
    // puts the caret before.
    virtual qint64 IndexAt(qint64 row, int x, int cellWidth) const = 0;
    // Where Left and Right take the caret from `position`.
    virtual qint64 StepBack(qint64 position) const = 0;
    virtual qint64 StepOn(qint64 position) const = 0;
    virtual void PaintRow(QPainter& painter, const TRowPainting& paint, qint64 row, int top) const = 0;

    // What a screen reader reads: the rows' characters one after another,
    // each row's as it shows, up to what is worth reading, and what ends
    // it. Offsets count those characters.
    // The offset of row `row`'s first character; of the row past the last,
    // the length of the whole.
    virtual qint64 ReadRowStart(qint64 row) const = 0;
    // The row whose characters hold `offset`.
    virtual qint64 ReadRowOf(qint64 offset) const = 0;
    virtual qint64 ReadLength() const { return ReadRowStart(RowCount()); }
    // Characters [start, end), both within the whole.
    virtual QString ReadText(qint64 start, qint64 end) const = 0;
    virtual qint64 ReadOffset(qint64 position) const;
    // The position of the byte read at `offset`, within the whole.
    virtual qint64 ReadPosition(qint64 offset) const = 0;
    virtual bool ReadWordCharacter(qint64 offset) const = 0;
    // The characters of the row that holds `offset`.
    Span ReadRow(qint64 offset) const;
    // The paragraph around `offset`: its row, unless a mode knows better.
    virtual Span ReadParagraph(qint64 offset) const { return ReadRow(offset); }
    // The characters that read differently once bytes [from, to) change.
    virtual Span ReadChange(qint64 from, qint64 to) const { return {ReadOffset(from), ReadOffset(to)}; }
    // Whether bytes put in at `position` leave the characters around them
    // reading as before, asked for every piece of a stream.
    virtual bool InsertReadsAlike(qint64 position) const
    {
        const Span around = ReadChange(position, position);
        return around.begin == around.end;
    }

    // The memory these rows keep beside the view's bytes, and the most that
    // `count` more bytes may add to it.
    virtual qint64 MemoryBytes() const { return 0; }
    virtual qint64 MostMemoryFor(qint64 count) const
    {
        Q_UNUSED(count);
        return 0;
    }

protected:
    // The last row whose characters start at or before `offset`, found by
    // halves over ReadRowStart: for rows that hold no index of their own.
    qint64 SearchReadRowOf(qint64 offset) const;
    void Relaid(const std::function<void()>& install) const
    {
        if (relaid_)
            relaid_(install);
        else
            install();
    }

private:
    TRelaid relaid_;
};
