// The bytes as a terminal shows them (see TTermScreen): control sequences
// read for colours, erases and cursor moves instead of shown as bytes.
// Read-only; the bytes stay as they came, and Copy gives them. A screen
// reader reads the rows' characters without the sequences, a line break
// between rows. The screen is drawn from the bytes when first shown and
// kept up with what arrives; an edit of bytes already drawn draws it
// anew, and so does a change of width, on a worker for a large screen
// (see TScreenRelayout).
#pragma once

#include "screenrelayout.h"
#include "termscreen.h"
#include "textbuffer.h"
#include "viewrows.h"

#include <memory>

class TTermRows : public TViewRows {
public:
    explicit TTermRows(const TTextBuffer& text) : text_(text) {}

    const TModeSwitch* Switch() const override;
    bool Editable() const override { return false; }
    TCopyForm CopyForm() const override { return TCopyForm::Text; }
    void SetColumns(int columns) override;
    void SetScreenRows(int rows) override;
    int ScreenRows() const override { return rows_; }
    // A drawing of bytes since edited is dropped when the rows are next
    // asked for.
    bool Relaying() const override { return relayout_ && relayout_->Busy() && rewrites_ == text_.Rewrites(); }
    // A screen of many bytes not yet drawn is drawn on a worker first.
    bool Ready() const override;
    void Prepare(qint64 room, TRefused refused) override;
    void Release() override;

    qint64 RowCount() const override { return Screen().RowCount(); }
    Span Row(qint64 row) const override;
    qint64 RowOf(qint64 position) const override { return Screen().RowOf(position); }
    int CellOf(qint64 row, int index) const override;
    qint64 IndexAt(qint64 row, int x, int cellWidth) const override;
    qint64 StepBack(qint64 position) const override { return std::max<qint64>(0, position - 1); }
    qint64 StepOn(qint64 position) const override { return std::min(text_.Size(), position + 1); }
    void PaintRow(QPainter& painter, const TRowPainting& paint, qint64 row, int top) const override;

    qint64 ReadRowStart(qint64 row) const override { return Screen().ReadStart(row); }
    qint64 ReadRowOf(qint64 offset) const override { return Screen().ReadRowOf(offset); }
    qint64 ReadLength() const override { return Screen().ReadLength(); }
    QString ReadText(qint64 start, qint64 end) const override;
    qint64 ReadOffset(qint64 position) const override;
    qint64 ReadPosition(qint64 offset) const override;
    bool ReadWordCharacter(qint64 offset) const override;
    // Rows of the screen may change with any byte that arrives.
    Span ReadChange(qint64 from, qint64 to) const override;
    qint64 MemoryBytes() const override;
    qint64 MostMemoryFor(qint64 count) const override;

private:
    // The screen, up to date with the bytes.
    const TTermScreen& Screen() const;
    QByteArray Own(qint64 row) const;
    // The column before each byte of the row, and after its last.
    std::vector<int> Columns(qint64 row) const;
    // The characters a screen reader reads for a row.
    QString RowText(qint64 row) const;
    TScreenRelayout& Relayout();

    const TTextBuffer& text_;
    int columns_ = 80;
    int rows_ = TTermScreen::kRows;
    mutable std::unique_ptr<TTermAttrs> attrs_;
    mutable std::unique_ptr<TTermScreen> screen_;
    mutable quint64 rewrites_ = 0;
    std::unique_ptr<TScreenRelayout> relayout_;
    TRefused refused_;
};
