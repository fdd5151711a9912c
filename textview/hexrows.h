// The hex rows (see HexLayout): read-only, each byte a step of the caret.
// A screen reader reads each row's offset and hex pairs, one line each,
// without the characters drawn beside them, which would read every row
// twice.
#pragma once

#include "textbuffer.h"
#include "viewrows.h"

class THexRows : public TViewRows {
public:
    explicit THexRows(const TTextBuffer& text) : text_(text) {}

    const TModeSwitch* Switch() const override;
    bool Editable() const override { return false; }
    TCopyForm CopyForm() const override { return TCopyForm::HexRows; }

    qint64 RowCount() const override;
    Span Row(qint64 row) const override;
    qint64 RowOf(qint64 position) const override;
    int CellOf(qint64 row, int index) const override;
    qint64 IndexAt(qint64 row, int x, int cellWidth) const override;
    qint64 StepBack(qint64 position) const override;
    qint64 StepOn(qint64 position) const override;
    void PaintRow(QPainter& painter, const TRowPainting& paint, qint64 row, int top) const override;

    qint64 ReadRowStart(qint64 row) const override { return row * ReadRowLength(); }
    qint64 ReadRowOf(qint64 offset) const override { return offset / ReadRowLength(); }
    QString ReadText(qint64 start, qint64 end) const override;
    qint64 ReadPosition(qint64 offset) const override;
    bool ReadWordCharacter(qint64 offset) const override;
    // Every row from the edited one on reads differently.
    Span ReadChange(qint64 from, qint64 to) const override;

private:
    // The row up to its last hex pair, and its line break.
    qint64 ReadRowLength() const;

    const TTextBuffer& text_;
};
