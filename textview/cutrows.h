// Any way of showing the bytes with a mark where a datagram ends that the
// system cut short (see TArrivalTimes): drawn as a bar after its last byte,
// not put among the bytes, and read by a screen reader as the word "(cut)"
// in its place, so that whoever reads the row hears that the device sent
// more than is shown. With no datagram cut, the rows are the inner ones.
#pragma once

#include "arrivaltimes.h"
#include "viewrows.h"

#include <vector>

class TCutRows : public TViewRows {
public:
    // What a screen reader reads where a cut datagram ends.
    static constexpr char16_t kMark[] = u" (cut) ";
    static constexpr qint64 kMarkLength = sizeof kMark / sizeof kMark[0] - 1;

    TCutRows(const TViewRows& rows, const TArrivalTimes& times) : rows_(rows), times_(times) {}

    const TModeSwitch* Switch() const override { return rows_.Switch(); }
    bool Editable() const override { return rows_.Editable(); }
    TCopyForm CopyForm() const override { return rows_.CopyForm(); }
    // The inner rows, which the view sets itself, may read otherwise.
    void SetColumns(int) override { seen_ = ~quint64(0); }
    qint64 RowCount() const override { return rows_.RowCount(); }
    Span Row(qint64 row) const override { return rows_.Row(row); }
    qint64 RowOf(qint64 position) const override { return rows_.RowOf(position); }
    int CellOf(qint64 row, int index) const override { return rows_.CellOf(row, index); }
    qint64 IndexAt(qint64 row, int x, int cellWidth) const override { return rows_.IndexAt(row, x, cellWidth); }
    qint64 StepBack(qint64 position) const override { return rows_.StepBack(position); }
    qint64 StepOn(qint64 position) const override { return rows_.StepOn(position); }
    void PaintRow(QPainter& painter, const TRowPainting& paint, qint64 row, int top) const override;

    qint64 ReadRowStart(qint64 row) const override;
    qint64 ReadRowOf(qint64 offset) const override;
    qint64 ReadLength() const override { return Outer(rows_.ReadLength()); }
    QString ReadText(qint64 start, qint64 end) const override;
    qint64 ReadOffset(qint64 position) const override { return Outer(rows_.ReadOffset(position)); }
    qint64 ReadPosition(qint64 offset) const override;
    bool ReadWordCharacter(qint64 offset) const override;
    Span ReadParagraph(qint64 offset) const override;
    Span ReadChange(qint64 from, qint64 to) const override;
    bool InsertReadsAlike(qint64 position) const override;

private:
    // The cut datagrams' ends, and where each mark is read among the inner
    // rows' characters: before the character of the byte the end is.
    const std::vector<qint64>& Ends() const;
    // Marks read at or before inner offset `offset`.
    qint64 MarksUpTo(qint64 offset) const;
    qint64 Outer(qint64 inner) const { return inner + kMarkLength * MarksUpTo(inner); }
    // The inner offset of an outer one outside any mark, and the mark an
    // outer offset falls in (-1 for none).
    qint64 Inner(qint64 offset, qint64* mark) const;

    const TViewRows& rows_;
    const TArrivalTimes& times_;
    mutable quint64 seen_ = ~quint64(0);
    mutable qint64 seenEnd_ = 0;
    mutable std::vector<qint64> ends_;
    mutable std::vector<qint64> at_;
};
