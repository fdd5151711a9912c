// A view of 8-bit text that can hold gigabytes and take a stream at memory
// speed: an editable multi-line box, wrapped at its width by column count
// (the font is fixed pitch), painted a visible row at a time; inserts made
// by the program repaint at most once a frame. It can also show the same
// bytes as hex rows, read-only.
#pragma once

#include "backgroundcopy.h"
#include "rowlayout.h"
#include "textbuffer.h"

#include <QAbstractScrollArea>
#include <QTimer>
#include <exception>
#include <functional>

class TTextView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TTextView(QWidget* parent);

    const TTextBuffer& Buffer() const { return text_; }
    // Replaces bytes [from, to) and leaves the caret after the new bytes.
    // When memory runs out it throws std::bad_alloc with the text, the
    // selection and the screen as they were.
    void Replace(qint64 from, qint64 to, const QByteArray& bytes);
    void ClearText();
    // Adds bytes at the end without moving the caret or the selection.
    void Append(const QByteArray& bytes);
    void Select(qint64 anchor, qint64 caret);
    qint64 CaretPosition() const { return caret_; }
    qint64 AnchorPosition() const { return anchor_; }
    qint64 SelectionStart() const { return std::min(anchor_, caret_); }
    qint64 SelectionEnd() const { return std::max(anchor_, caret_); }
    // Bytes [start, end) as characters (see BytesToDisplay).
    QString TextRange(qint64 start, qint64 end) const;

    // An edit by the user that fails (memory ran out) is not let through
    // Qt's event handling; it goes here, once.
    void SetEditFailureHandler(std::function<void(std::exception_ptr)> handler);

    bool HexMode() const { return hex_; }
    void SetHexMode(bool on);

    int Columns() const { return layout_.Columns(); }
    qint64 RowCount() const;
    qint64 FirstVisibleRow() const;
    QRect CaretRect() const;
    QRect CaretRectAt(qint64 position) const;
    qint64 PositionAt(const QPoint& point) const;
    void ScrollToPosition(qint64 position);
    qint64 WordStart(qint64 position) const;
    qint64 WordEnd(qint64 position) const;
    // The shown rows, as a row span of bytes.
    TRowLayout::Span Row(qint64 row) const;
    qint64 RowOf(qint64 position) const;

    // Put the selection on the clipboard, as shown or as hex pairs; a large
    // one in the background (see TBackgroundCopy). False when the user
    // declined.
    bool Copy();
    bool CopyAsHex();
    const TBackgroundCopy& Copying() const { return copy_; }

signals:
    // What a command of the view did, in words for a screen reader.
    void Confirmed(const QString& words);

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
    bool event(QEvent* event) override;
    QVariant inputMethodQuery(Qt::InputMethodQuery query) const override;
    void inputMethodEvent(QInputMethodEvent* event) override;

private:
    // Replaces bytes [from, to); the caret and the selection keep their
    // place in the text around the edit.
    void Edit(qint64 from, qint64 to, const QByteArray& bytes);
    // Runs a user's action; what it throws goes to the edit failure handler.
    void Guarded(const std::function<void()>& action);
    void Key(QKeyEvent* event);
    bool StartCopy(TCopyForm form);
    void Cut();
    void UserReplace(qint64 from, qint64 to, const QByteArray& bytes);
    void UserRemoveSelection();
    void Paste();
    void Refresh();
    void ScheduleRefresh();
    void UpdateScrollBar();
    void EnsureCaretVisible();
    void MoveCaret(qint64 position, bool extend);
    qint64 PreviousPosition(qint64 position) const;
    qint64 NextPosition(qint64 position) const;
    int VisibleRows() const;
    bool MoveKey(QKeyEvent* event);
    void ShowMenu(const QPoint& globalPosition);
    void PaintText(QPainter& painter);
    void PaintHex(QPainter& painter);

    TTextBuffer text_;
    TRowLayout layout_{text_};
    qint64 anchor_ = 0;
    qint64 caret_ = 0;
    int charWidth_ = 1;
    int lineHeight_ = 1;
    bool caretShown_ = true;
    bool followCaret_ = false;
    bool hex_ = false;
    std::function<void(std::exception_ptr)> editFailed_;
    QTimer frame_;
    QTimer blink_;
    TBackgroundCopy copy_{this};
    // What the copy running will have done once the clipboard holds it.
    QString copyWords_;
};
