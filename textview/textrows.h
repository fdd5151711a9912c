// The text as it shows: each byte a cell, lines wrapped at the width (see
// TRowLayout), line breaks not shown but stepped over whole. A screen
// reader reads the bytes as characters, line breaks included, so that its
// offsets are the bytes' positions.
#pragma once

#include "rowlayout.h"
#include "viewrows.h"

class TTextRows : public TViewRows {
public:
    explicit TTextRows(const TTextBuffer& text) : text_(text) {}

    bool Editable() const override { return true; }
    TCopyForm CopyForm() const override { return TCopyForm::Text; }
    void SetColumns(int columns) override { layout_.SetColumns(columns); }

    qint64 RowCount() const override { return layout_.RowCount(); }
    Span Row(qint64 row) const override { return layout_.Row(row); }
    qint64 RowOf(qint64 position) const override { return layout_.RowOf(position); }
    int CellOf(qint64, int index) const override { return index; }
    qint64 IndexAt(qint64 row, int x, int cellWidth) const override;
    qint64 StepBack(qint64 position) const override;
    qint64 StepOn(qint64 position) const override;
    void PaintRow(QPainter& painter, const TRowPainting& paint, qint64 row, int top) const override;

    qint64 ReadRowStart(qint64 row) const override;
    qint64 ReadRowOf(qint64 offset) const override;
    qint64 ReadLength() const override { return text_.Size(); }
    QString ReadText(qint64 start, qint64 end) const override;
    qint64 ReadOffset(qint64 position) const override { return position; }
    qint64 ReadPosition(qint64 offset) const override { return offset; }
    bool ReadWordCharacter(qint64 offset) const override;
    // The line, with its line break.
    Span ReadParagraph(qint64 offset) const override;

private:
    const TTextBuffer& text_;
    TRowLayout layout_{text_};
};
