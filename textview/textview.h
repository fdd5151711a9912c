// A view of 8-bit text that can hold gigabytes and take a stream at memory
// speed: an editable multi-line box, wrapped at its width by column count
// (the font is fixed pitch), painted a visible row at a time; inserts made
// by the program repaint at most once a frame. It can also show the same
// bytes as hex rows, read-only: how bytes lie in rows is the mode's (see
// TViewRows), what the user's keys, mouse and menu do the controller's.
// Screen readers read it once InstallTextViewAccessibility() has run.
#pragma once

#include "accessibleedits.h"
#include "backgroundcopy.h"
#include "textbuffer.h"
#include "textviewcontroller.h"
#include "cutrows.h"
#include "pausedrows.h"
#include "timedrows.h"
#include "viewmodes.h"

#include <QAbstractScrollArea>
#include <QTimer>
#include <exception>
#include <functional>
#include <limits>

class TFindBar;

class TTextView : public QAbstractScrollArea {
    Q_OBJECT
public:
    explicit TTextView(QWidget* parent);

    const TTextBuffer& Buffer() const { return text_; }
    // The memory the view takes: its bytes, their arrival times and what
    // the ways of showing them keep.
    qint64 MemoryBytes() const;
    // The most that `count` more bytes may add to it.
    qint64 MostMemoryFor(qint64 count) const;
    // The height of the terminal view's screen.
    void SetTerminalRows(int rows);
    int TerminalRows() const { return RowsOf(TViewMode::Terminal).ScreenRows(); }
    // Replaces bytes [from, to) and leaves the caret after the new bytes.
    // When memory runs out it throws std::bad_alloc with the text, the
    // selection and the screen as they were.
    void Replace(qint64 from, qint64 to, const QByteArray& bytes);
    void ClearText();
    // Adds bytes at the end without moving the caret or the selection.
    void Append(const QByteArray& bytes);
    // Bytes arriving from a stream: at the end (as Append), or else at the
    // caret over the selection (as Replace). Screen readers are told of a
    // run of them once a frame rather than of each. Returns where they went.
    // `time` is when they arrived (see TArrivalTimes).
    // `kind`: whether they are a stream's or begin a datagram.
    qint64 Receive(const QByteArray& bytes, bool atEnd, qint64 time = TArrivalTimes::kNone,
                   TPieceKind kind = TPieceKind::Stream);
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

    // How the bytes show, and the rows of each way. A way whose rows take
    // long to draw shows once they are drawn, the way before meanwhile:
    // `Entering` tells which, until then.
    TViewMode Mode() const { return mode_; }
    void SetMode(TViewMode mode);
    std::optional<TViewMode> Entering() const { return entering_; }
    // The most memory the view may take; asked before a way is drawn.
    void SetMemoryBudget(std::function<qint64()> budget) { budget_ = std::move(budget); }
    std::vector<TViewMode> Modes() const;
    const TViewRows& Rows() const
    {
        if (timed_)
            return *timed_;
        return *cut_;
    }
    const TViewRows& RowsOf(TViewMode mode) const { return *modes_[size_t(mode)]; }
    bool HexMode() const { return mode_ == TViewMode::Hex; }
    void SetHexMode(bool on) { SetMode(on ? TViewMode::Hex : TViewMode::Text); }

    // Each row's arrival time in a gutter at its left, in any way of
    // showing; the bytes do not change.
    bool TimesShown() const { return bool(timed_); }
    void ShowTimes(bool on);
    TTimeForm TimeForm() const { return timeForm_; }
    void SetTimeForm(TTimeForm form);
    // When the connection the bytes come from was made, for times since.
    void SetConnectedAt(qint64 time);
    const TArrivalTimes& Times() const { return times_; }
    // A new row of the text where a piece came more than `Pause()`
    // milliseconds after the one before; the bytes do not change. The hex
    // rows keep sixteen bytes each, as their offsets count.
    bool BreaksAtPauses() const { return pausesWanted_; }
    void BreakAtPauses(bool on);
    qint64 Pause() const { return pause_; }
    void SetPause(qint64 milliseconds);
    // A new row of the text where each datagram received begins; the bytes
    // do not change, and the hex rows keep sixteen bytes each.
    bool DatagramRows() const { return datagramRows_; }
    void SetDatagramRows(bool on);
    // One line a row of the selection, the row's time first, put on the
    // clipboard as Copy puts its text (see TBackgroundCopy); false when the
    // user declined.
    bool CopyWithTimes();
    // Copies with times of at most this many characters are written at once.
    static constexpr qint64 kTimedAtOnce = 64 << 10;

    int Columns() const { return columns_; }
    // Whether the rows shown are still being laid out at the width.
    bool Relaying() const { return RowsOf(mode_).Relaying(); }
    qint64 RowCount() const { return Rows().RowCount(); }
    qint64 FirstVisibleRow() const;
    int VisibleRows() const;
    QRect CaretRect() const;
    QRect CaretRectAt(qint64 position) const;
    qint64 PositionAt(const QPoint& point) const;
    void ScrollToPosition(qint64 position);
    qint64 WordStart(qint64 position) const;
    qint64 WordEnd(qint64 position) const;
    // The shown rows, as a row span of bytes.
    TViewRows::Span Row(qint64 row) const { return Rows().Row(row); }
    qint64 RowOf(qint64 position) const { return Rows().RowOf(position); }

    // Put the selection on the clipboard, as shown or as hex pairs; a large
    // one in the background (see TBackgroundCopy). False when the user
    // declined.
    bool Copy();
    bool CopyAsHex();
    const TBackgroundCopy& Copying() const { return copy_; }

    // The find bar below the rows, opened with the focus in it; it gives the
    // focus back when it closes.
    void OpenFind();
    TFindBar* FindBar() const { return find_; }

    // What the user asks for: an edit where the bytes cannot be edited
    // beeps and changes nothing.
    void UserReplace(qint64 from, qint64 to, const QByteArray& bytes);
    void UserRemoveSelection();
    void Cut();
    void Paste();
    void MoveCaret(qint64 position, bool extend);
    // Runs a user's action; what it throws goes to the edit failure handler.
    void Guarded(const std::function<void()>& action);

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
    void ChangeBytes(qint64 from, qint64 to, const QByteArray& bytes);
    bool StartCopy(TCopyForm form);
    // The scroll bar and the caret's row brought up to date, and what is
    // pending told to screen readers.
    void Settle();
    void Refresh();
    // A frame after bytes changed: painted only when the screen changed.
    void Frame();
    void ScheduleRefresh(qint64 changedFrom);
    void UpdateScrollBar();
    void EnsureCaretVisible();
    void CaretMoved();
    void LayOutFindBar();
    // The rows of a way of showing laid out anew at the width, handed over.
    void Relaid(TViewMode mode, const std::function<void()>& install);
    // Draws a way's rows before it shows, within what memory is left.
    void Prepare(TViewMode mode);
    QString ModeName(TViewMode mode) const;
    // The rows shown change from `before` (kept alive until told).
    void RowsSwitched(const TViewRows& before);
    void Retime();
    // The rows of the way chosen, cut at pauses if asked.
    const TViewRows& Shown() const { return paused_ && mode_ == TViewMode::Text ? *paused_ : RowsOf(mode_); }
    // The rows as the times, pauses and datagrams now asked for, told as a
    // switch.
    void Rearrange();
    // The rows shown and the ones around them, moved out to stay alive
    // while a switch is told; the rows they were.
    struct TWrappers {
        std::unique_ptr<TCutRows> cut;
        std::unique_ptr<TTimedRows> timed;
    };
    TWrappers TakeWrappers();
    static const TViewRows& Outermost(const TWrappers& wrappers)
    {
        if (wrappers.timed)
            return *wrappers.timed;
        return *wrappers.cut;
    }
    // Marks the matches of the find bar's pattern on the rows shown.
    void PaintMatches(QPainter& painter, const TRowPainting& paint, qint64 first, qint64 end) const;

    TTextBuffer text_;
    std::vector<std::unique_ptr<TViewRows>> modes_ = MakeViewModes(text_);
    TViewMode mode_ = TViewMode::Text;
    TTextViewController controller_{*this};
    TAccessibleStream stream_{this};
    qint64 anchor_ = 0;
    qint64 caret_ = 0;
    int columns_ = 1;
    int charWidth_ = 1;
    int lineHeight_ = 1;
    bool caretShown_ = true;
    bool followCaret_ = false;
    // The first byte changed since the last frame.
    static constexpr qint64 kUnchanged = std::numeric_limits<qint64>::max();
    qint64 changedFrom_ = kUnchanged;
    std::function<void(std::exception_ptr)> editFailed_;
    std::function<qint64()> budget_;
    std::optional<TViewMode> entering_;
    QTimer frame_;
    QTimer blink_;
    TBackgroundCopy copy_{this};
    // What the copy running will have done once the clipboard holds it.
    QString copyWords_;
    TFindBar* find_;
    TArrivalTimes times_;
    // The time of the bytes being received, while they go in, and what
    // they begin.
    qint64 arrival_ = TArrivalTimes::kNone;
    TPieceKind piece_ = TPieceKind::Stream;
    TTimeForm timeForm_ = TTimeForm::OfDay;
    qint64 connected_ = TArrivalTimes::kNone;
    // Around the rows shown, always: marks where a datagram cut short ends.
    std::unique_ptr<TCutRows> cut_ = std::make_unique<TCutRows>(*modes_[size_t(TViewMode::Text)], times_);
    std::unique_ptr<TTimedRows> timed_;
    bool timesWanted_ = false;
    qint64 pause_ = TPausedRows::kDefaultPause;
    bool pausesWanted_ = false;
    bool datagramRows_ = false;
    std::unique_ptr<TPausedRows> paused_;
};
