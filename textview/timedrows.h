// Any way of showing the bytes with each row's arrival time at its left:
// the time the row's first byte came (see TArrivalTimes), drawn in a
// gutter of its own, not put among the bytes. A screen reader reads the
// time first, then the row as the way shown reads it.
#pragma once

#include "arrivaltimes.h"
#include "viewrows.h"

enum class TTimeForm { OfDay, SinceConnect, SincePreviousRow };

class TTimedRows : public TViewRows {
public:
    // Cells the gutter takes: the time and a space.
    static constexpr int kGutter = 13;

    TTimedRows(const TViewRows& rows, const TArrivalTimes& times, TTimeForm form, qint64 connected)
        : rows_(rows), times_(times), form_(form), connected_(connected)
    {}

    // The time shown for a row, kGutter - 1 characters or none.
    QString TimeOf(qint64 row) const;
    // The time shown for a row whose first byte came at `time`, the row
    // before's at `before`, the connection made at `connected`.
    static QString TimeText(qint64 time, qint64 before, TTimeForm form, qint64 connected);

    const TModeSwitch* Switch() const override { return rows_.Switch(); }
    bool Editable() const override { return rows_.Editable(); }
    TCopyForm CopyForm() const override { return rows_.CopyForm(); }
    qint64 RowCount() const override { return rows_.RowCount(); }
    Span Row(qint64 row) const override { return rows_.Row(row); }
    qint64 RowOf(qint64 position) const override { return rows_.RowOf(position); }
    int CellOf(qint64 row, int index) const override { return kGutter + rows_.CellOf(row, index); }
    qint64 IndexAt(qint64 row, int x, int cellWidth) const override
    {
        return rows_.IndexAt(row, x - kGutter * cellWidth, cellWidth);
    }
    qint64 StepBack(qint64 position) const override { return rows_.StepBack(position); }
    qint64 StepOn(qint64 position) const override { return rows_.StepOn(position); }
    void PaintRow(QPainter& painter, const TRowPainting& paint, qint64 row, int top) const override;

    qint64 ReadRowStart(qint64 row) const override { return rows_.ReadRowStart(row) + row * kGutter; }
    qint64 ReadRowOf(qint64 offset) const override;
    qint64 ReadLength() const override { return rows_.ReadLength() + RowCount() * kGutter; }
    QString ReadText(qint64 start, qint64 end) const override;
    qint64 ReadOffset(qint64 position) const override;
    qint64 ReadPosition(qint64 offset) const override;
    bool ReadWordCharacter(qint64 offset) const override;
    Span ReadChange(qint64 from, qint64 to) const override;
    // As the rows' own: a time is read with its row's first byte.
    bool InsertReadsAlike(qint64 position) const override { return rows_.InsertReadsAlike(position); }

private:
    // An offset of the rows' own reading, with the gutters before it.
    qint64 Outer(qint64 offset) const { return offset + (rows_.ReadRowOf(offset) + 1) * kGutter; }

    const TViewRows& rows_;
    const TArrivalTimes& times_;
    TTimeForm form_;
    qint64 connected_;
};
