// The text with a new row wherever a piece came more than a pause after
// the piece before it, or where a datagram begins (see TArrivalTimes), so
// that what a device sent in one go reads as one. The breaks are drawn, not
// put among the bytes: the text's rows are cut where a break falls within
// one, and a screen reader reads the bytes as the text does, row by row as
// shown.
#pragma once

#include "arrivaltimes.h"
#include "textrows.h"

#include <vector>

class TPausedRows : public TViewRows {
public:
    static constexpr qint64 kDefaultPause = 100;
    static constexpr qint64 kLongestPause = 3600000;

    // `pause` in milliseconds, 0 for none; `datagrams`: each datagram
    // begins a row.
    TPausedRows(const TTextRows& rows, const TArrivalTimes& times, qint64 pause, bool datagrams)
        : rows_(rows), times_(times), gap_(pause > 0 ? pause * 1000 : TArrivalTimes::kNoPause), datagrams_(datagrams)
    {}

    bool Editable() const override { return rows_.Editable(); }
    TCopyForm CopyForm() const override { return rows_.CopyForm(); }
    // The text's rows change with the width, and where pauses cut them.
    void SetColumns(int) override { seen_ = ~quint64(0); }

    qint64 RowCount() const override;
    Span Row(qint64 row) const override;
    qint64 RowOf(qint64 position) const override;
    int CellOf(qint64 row, int index) const override { return rows_.CellOf(row, index); }
    qint64 IndexAt(qint64 row, int x, int cellWidth) const override { return rows_.IndexAt(row, x, cellWidth); }
    qint64 StepBack(qint64 position) const override { return rows_.StepBack(position); }
    qint64 StepOn(qint64 position) const override { return rows_.StepOn(position); }
    void PaintRow(QPainter& painter, const TRowPainting& paint, qint64 row, int top) const override
    {
        rows_.PaintSpan(painter, paint, Row(row), top);
    }

    qint64 ReadRowStart(qint64 row) const override { return row < RowCount() ? Row(row).begin : ReadLength(); }
    qint64 ReadRowOf(qint64 offset) const override;
    qint64 ReadLength() const override { return rows_.ReadLength(); }
    QString ReadText(qint64 start, qint64 end) const override { return rows_.ReadText(start, end); }
    qint64 ReadOffset(qint64 position) const override { return rows_.ReadOffset(position); }
    qint64 ReadPosition(qint64 offset) const override { return rows_.ReadPosition(offset); }
    bool ReadWordCharacter(qint64 offset) const override { return rows_.ReadWordCharacter(offset); }
    Span ReadParagraph(qint64 offset) const override { return rows_.ReadParagraph(offset); }

private:
    // The pauses that fall within a row of the text, each one more row.
    const std::vector<qint64>& Breaks() const;

    const TTextRows& rows_;
    const TArrivalTimes& times_;
    qint64 gap_;
    bool datagrams_;
    mutable quint64 seen_ = ~quint64(0);
    // The text's end when the breaks were last found.
    mutable qint64 seenEnd_ = 0;
    mutable std::vector<qint64> breaks_;
    // The text's row each break falls in.
    mutable std::vector<qint64> breakRows_;
};
