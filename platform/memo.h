// The received-data view: an editable multi-line box over an 8-bit text
// store. Lines wrap at the view's width by column count (the font is fixed
// pitch), only the visible rows are painted, and programmatic inserts
// repaint at most once a frame, so a long stream without line breaks costs
// no more than one with them.
#pragma once

#include "textstore.h"

#include <QAbstractScrollArea>
#include <QTimer>

class TMemo : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TMemo(QWidget* parent);

    // Replaces the selection, or inserts at the caret, and leaves the caret
    // after the inserted bytes.
    void SetSelText(const QByteArray& bytes);
    void Clear();
    // Adds a line at the end.
    void AddLine(const QByteArray& line);
    void SetSelStart(qint64 position);
    void SetSelLength(qint64 length);
    qint64 SelStart() const { return std::min(anchor_, caret_); }
    qint64 SelLength() const { return std::abs(caret_ - anchor_); }
    qint64 CaretPosition() const { return caret_; }

    const TTextStore& Store() const { return store_; }
    QByteArray Bytes() const { return store_.Mid(0, store_.Size()); }
    int LineCount() const { return static_cast<int>(store_.LineCount()); }
    QString LineText(int line) const;
    // The text, one character per byte as ISO 8859-1 maps them, the zero
    // byte as its visible mark; line breaks as received.
    QString Text() const;
    QString TextRange(qint64 start, qint64 end) const;

    int Columns() const { return columns_; }
    qint64 RowCount() const;
    qint64 FirstVisibleRow() const;
    QRect CaretRect() const;
    QRect CaretRectAt(qint64 position) const;
    qint64 PositionAt(const QPoint& point) const;
    void ScrollToPosition(qint64 position);
    void Select(qint64 anchor, qint64 caret);

protected:
    void paintEvent(QPaintEvent* event) override;
    void resizeEvent(QResizeEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;
    void mousePressEvent(QMouseEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;
    void mouseReleaseEvent(QMouseEvent* event) override;
    void mouseDoubleClickEvent(QMouseEvent* event) override;
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;
    void changeEvent(QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    struct RowSpan {
        qint64 begin;
        qint64 end;
    };

    void Replace(qint64 from, qint64 to, const QByteArray& bytes, bool userEdit);
    void Relayout(qint64 fromLine);
    void Refresh();
    void ScheduleRefresh();
    void UpdateScrollBar();
    void EnsureCaretVisible();
    void MoveCaret(qint64 position, bool extend);
    qint64 RowOf(qint64 position) const;
    RowSpan Row(qint64 row) const;
    qint64 WordStart(qint64 position) const;
    qint64 WordEnd(qint64 position) const;
    qint64 PreviousPosition(qint64 position) const;
    qint64 NextPosition(qint64 position) const;
    void Copy() const;
    void Paste();
    int VisibleRows() const;

    TTextStore store_;
    TPodVector<qint64> rowStarts_;  // first row of each line
    qint64 anchor_ = 0;
    qint64 caret_ = 0;
    int columns_ = 1;
    int charWidth_ = 1;
    int lineHeight_ = 1;
    bool caretShown_ = true;
    bool followCaret_ = false;
    QTimer frame_;
    QTimer blink_;
};

// How bytes read as text: each byte its ISO 8859-1 character, except the
// zero byte, which gets a visible mark.
QString BytesToDisplay(const QByteArray& bytes);
// The reverse, for text typed or pasted into the view.
QByteArray DisplayToBytes(const QString& text);
