/*
 * Shows a byte buffer as rows in a scroll area and keeps caret, selection, scroll bar and
 * accessibility clients in step with it. Inserts and replacements pass through ChangeBytes; they
 * are told to clients at once by Edit, or gathered in stream_ by Receive until the next flush.
 * Repaints after edits are gathered as well: ScheduleRefresh starts a short timer, and Frame
 * settles the view once for all of them. The rows of the current mode are wrapped in cut_ and, if
 * times are wanted, timed_, which are rebuilt when the mode or their settings change. Such a
 * change flushes stream_ first, while the old rows still stand.
 */
#include "textview.h"

#include "bytecount.h"
#include "findbar.h"
#include "glyphs.h"
#include "readtext.h"
#include "timedcopy.h"

#include <QApplication>
#include <QClipboard>
#include <QPainter>
#include <QScopeGuard>
#include <QScrollBar>
#include <algorithm>
#include <climits>
#include <limits>
#include <stdexcept>
#include <utility>

namespace {

constexpr int kMargin = 2;

// Half the int range leaves room to add a width or height to the result without overflow when a
// rectangle is made of it.
int ClampInt(qint64 value)
{
    return int(std::clamp<qint64>(value, INT_MIN / 2, INT_MAX / 2));
}

}  // namespace

TTextView::TTextView(QWidget* parent) : QAbstractScrollArea(parent)
{
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    frame_.setSingleShot(true);
    frame_.setInterval(16);
    connect(&frame_, &QTimer::timeout, this, [this] { Guarded([this] { Frame(); }); });
    connect(&blink_, &QTimer::timeout, this, [this] {
        caretShown_ = !caretShown_;
        viewport()->update(CaretRect());
    });
    connect(&copy_, &TBackgroundCopy::Copied, this, [this] { emit Confirmed(copyWords_); });
    // Memory running out in a copy reaches the same handler as a failed edit, so it is wrapped as
    // the exception an edit would have thrown.
    connect(&copy_, &TBackgroundCopy::OutOfMemory, this, [this] {
        if (editFailed_)
            editFailed_(std::make_exception_ptr(std::bad_alloc()));
    });
    for (const TViewMode mode : Modes())
        modes_[size_t(mode)]->SetRelaid(
            [this, mode](const std::function<void()>& install) { Guarded([&] { Relaid(mode, install); }); });
    find_ = new TFindBar(this);
    connect(find_, &TFindBar::Told, this, &TTextView::Confirmed);
    connect(find_, &TFindBar::Closed, this, [this] {
        LayOutFindBar();
        setFocus(Qt::OtherFocusReason);
    });
    // A null event measures the font and works out the columns for the first time.
    changeEvent(nullptr);
}

void TTextView::OpenFind()
{
    find_->Open();
    LayOutFindBar();
}

void TTextView::LayOutFindBar()
{
    const int height = find_->isVisible() ? find_->sizeHint().height() : 0;
    setViewportMargins(0, 0, 0, height);
    const QRect inside = contentsRect();
    // QRect's bottom is its last pixel row, hence the 1: in an area of 100 pixels from 0, a bar 24
    // high starts at 76 and ends at 99.
    find_->setGeometry(inside.left(), inside.bottom() + 1 - height, inside.width(), height);
    // The null event only works out columns and scroll range; a real one would lead back here
    // while the bar is open.
    resizeEvent(nullptr);
}

void TTextView::SetEditFailureHandler(std::function<void(std::exception_ptr)> handler)
{
    editFailed_ = std::move(handler);
}

void TTextView::changeEvent(QEvent* event)
{
    if (event)
        QAbstractScrollArea::changeEvent(event);
    if (event && event->type() != QEvent::FontChange)
        return;
    const QFontMetrics metrics(font());
    charWidth_ = std::max(1, metrics.horizontalAdvance(QLatin1Char('M')));
    lineHeight_ = std::max(1, metrics.height());
    verticalScrollBar()->setSingleStep(1);
    resizeEvent(nullptr);
}

int TTextView::VisibleRows() const
{
    // Only whole rows count: 100 pixels at 16 a row give 6. At least one keeps paging and
    // scrolling working in a view lower than a row.
    return std::max(1, viewport()->height() / lineHeight_);
}

qint64 TTextView::FirstVisibleRow() const
{
    return verticalScrollBar()->value();
}

QRect TTextView::CaretRectAt(qint64 position) const
{
    position = std::clamp<qint64>(position, 0, text_.Size());
    const qint64 row = RowOf(position);
    const TViewRows::Span span = Row(row);
    // A position inside a line break lies past the visible row, so the caret is drawn at the row's
    // end.
    const qint64 column = std::clamp<qint64>(position, span.begin, span.end) - span.begin;
    const int x = Rows().CellOf(row, int(column));
    return QRect(kMargin + x * charWidth_, ClampInt((row - FirstVisibleRow()) * lineHeight_), 2, lineHeight_);
}

QRect TTextView::CaretRect() const
{
    return CaretRectAt(caret_);
}

qint64 TTextView::PositionAt(const QPoint& point) const
{
    // A point above the view means the row before the first visible one. It is tested apart
    // because division rounds toward zero: -5 / 16 would give 0, the first row itself.
    const qint64 row =
        std::clamp<qint64>(FirstVisibleRow() + (point.y() >= 0 ? point.y() / lineHeight_ : -1), 0, RowCount() - 1);
    const TViewRows::Span span = Row(row);
    return std::min(span.begin + Rows().IndexAt(row, point.x() - kMargin, charWidth_), span.end);
}

void TTextView::UpdateScrollBar()
{
    const qint64 maximum = std::clamp<qint64>(RowCount() - VisibleRows(), 0, INT_MAX);
    verticalScrollBar()->setRange(0, int(maximum));
    verticalScrollBar()->setPageStep(VisibleRows());
}

void TTextView::EnsureCaretVisible()
{
    // The wish to follow the caret is met once; scrolling away afterwards is not undone until an
    // edit or a move asks again.
    followCaret_ = false;
    const qint64 row = RowOf(caret_);
    const qint64 first = FirstVisibleRow();
    if (row < first)
        verticalScrollBar()->setValue(int(std::min<qint64>(row, INT_MAX)));
    else if (row >= first + VisibleRows())
        verticalScrollBar()->setValue(int(std::min<qint64>(row - VisibleRows() + 1, INT_MAX)));
}

void TTextView::ScrollToPosition(qint64 position)
{
    // The range comes first, because the scroll bar cuts a value down to the range it has.
    UpdateScrollBar();
    verticalScrollBar()->setValue(int(std::min<qint64>(RowOf(position), INT_MAX)));
}

void TTextView::Settle()
{
    // The work of a pending frame is done here, so its timer is stopped. The scroll range must
    // cover new rows before the caret can be scrolled to.
    frame_.stop();
    stream_.Flush(Rows(), caret_);
    UpdateScrollBar();
    if (followCaret_)
        EnsureCaretVisible();
}

void TTextView::Refresh()
{
    changedFrom_ = kUnchanged;
    Settle();
    viewport()->update();
}

void TTextView::Frame()
{
    const qint64 top = FirstVisibleRow();
    // Taken before settling, as is the top row, so that both describe the screen as it was last
    // painted, before the caret is followed.
    const qint64 changed = std::exchange(changedFrom_, kUnchanged);
    Settle();
    // Bytes that changed below the screen change nothing on it: a stream
    // into a view scrolled back costs no painting. A change may rewrap the
    // row before it, so that row counts as changed too.
    const bool shown =
        changed != kUnchanged && RowOf(std::clamp<qint64>(changed - 1, 0, text_.Size())) < top + VisibleRows();
    if (FirstVisibleRow() != top || shown)
        viewport()->update();
}

void TTextView::ScheduleRefresh(qint64 changedFrom)
{
    followCaret_ = true;
    // Of several edits in one frame the earliest position counts, since all that follows it may
    // have moved.
    changedFrom_ = std::min(changedFrom_, changedFrom);
    // A running timer is not started again, or a steady stream of edits would keep putting the
    // frame off.
    if (!frame_.isActive())
        frame_.start();
}

void TTextView::Edit(qint64 from, qint64 to, const QByteArray& bytes)
{
    stream_.Flush(Rows(), caret_);
    // Made before the bytes change and finished after, so that clients can be told of both the old
    // text and the new. The flush above tells earlier inserts first, while their offsets still
    // hold.
    const TAccessibleEdit edit(this, Rows(), from, to, bytes.size());
    ChangeBytes(from, to, bytes);
    edit.Done();
}

void TTextView::ChangeBytes(qint64 from, qint64 to, const QByteArray& bytes)
{
    // Inserting after the old bytes before removing them keeps the text as
    // it was if the insert fails; once prepared, removing cannot fail.
    text_.PrepareRemove(from, to - from);
    text_.Insert(to, bytes.constData(), bytes.size());
    text_.Remove(from, to - from);
    // Receive sets the arrival time and kind beforehand; for other edits they have their untimed
    // defaults.
    times_.Changed(from, to, bytes.size(), arrival_, piece_);
    // Replacing 10 to 14 by 6 bytes leaves 8 at 8, takes 12 to 10 and 20 to 22. A position equal
    // to from stays, so a caret at the end does not move when bytes are appended.
    const auto moved = [&](qint64 position) {
        return position <= from ? position : position >= to ? position - (to - from) + bytes.size() : from;
    };
    anchor_ = moved(anchor_);
    caret_ = moved(caret_);
}

void TTextView::Replace(qint64 from, qint64 to, const QByteArray& bytes)
{
    from = std::clamp<qint64>(from, 0, text_.Size());
    // Clamped after from and against it, so that the range is never negative.
    to = std::clamp<qint64>(to, from, text_.Size());
    Edit(from, to, bytes);
    // Set only once the edit has succeeded; if it throws, caret and selection remain as they were.
    anchor_ = caret_ = from + bytes.size();
    CaretMoved();
    ScheduleRefresh(from);
}

void TTextView::Append(const QByteArray& bytes)
{
    const qint64 from = text_.Size();
    Edit(from, from, bytes);
    ScheduleRefresh(from);
}

void TTextView::SetTerminalRows(int rows)
{
    for (const auto& modeRows : modes_)
        modeRows->SetScreenRows(rows);
    Refresh();
}

qint64 TTextView::MemoryBytes() const
{
    qint64 bytes = text_.MemoryBytes() + times_.MemoryBytes();
    for (const auto& rows : modes_)
        bytes += rows->MemoryBytes();
    return bytes;
}

qint64 TTextView::MostMemoryFor(qint64 count) const
{
    qint64 bytes = count;
    for (const auto& rows : modes_)
        bytes += rows->MostMemoryFor(count);
    return bytes;
}

qint64 TTextView::Receive(const QByteArray& bytes, bool atEnd, qint64 time, TPieceKind kind)
{
    arrival_ = time;
    piece_ = kind;
    // Runs on each way out, a throw included, so that a later typed edit does not get this piece's
    // time.
    const auto untimed = qScopeGuard([this] {
        arrival_ = TArrivalTimes::kNone;
        piece_ = TPieceKind::Stream;
    });
    // At the end the range is empty and the selection is left alone; otherwise the bytes replace
    // the selection, or go in at the caret if there is none.
    const qint64 from = atEnd ? text_.Size() : SelectionStart();
    const qint64 to = atEnd ? from : SelectionEnd();
    // A selection replaced, or bytes read differently around the insert
    // (hex rows), is told at once as any edit is.
    // So is a datagram cut short, which brings the mark that tells it.
    if (to > from || !Rows().InsertReadsAlike(from) || kind == TPieceKind::CutDatagram) {
        if (atEnd)
            Append(bytes);
        else
            Replace(from, to, bytes);
        return from;
    }
    // Inserts that follow on one another are told together. One that starts elsewhere has those
    // before it told first.
    if (!stream_.Continues(from))
        stream_.Flush(Rows(), caret_);
    ChangeBytes(from, to, bytes);
    if (!atEnd)
        anchor_ = caret_ = from + bytes.size();
    stream_.Inserted(from, bytes.size(), !atEnd);
    ScheduleRefresh(from);
    return from;
}

void TTextView::ClearText()
{
    stream_.Flush(Rows(), caret_);
    // Takes note of the whole text while it is still there; the rows are empty by the time Done is
    // called.
    const TAccessibleEdit edit(this, Rows(), 0, text_.Size(), 0);
    text_.Clear();
    times_.Clear();
    anchor_ = caret_ = 0;
    edit.Done();
    CaretMoved();
    verticalScrollBar()->setValue(0);
    Refresh();
}

// For actions run from timers and callbacks: an exception must not pass through Qt's event loop,
// so it goes to the handler instead.
void TTextView::Guarded(const std::function<void()>& action)
{
    try {
        action();
    } catch (...) {
        if (editFailed_)
            editFailed_(std::current_exception());
    }
}

void TTextView::CaretMoved()
{
    // Clients hear of the bytes inserted before they hear of a caret placed after them.
    stream_.Flush(Rows(), caret_);
    NotifyCaretMoved(this, Rows(), caret_);
}

void TTextView::UserReplace(qint64 from, qint64 to, const QByteArray& bytes)
{
    // User edits are refused here for rows that cannot be edited. Receive does not come this way,
    // so bytes still arrive while such rows show.
    if (!Rows().Editable()) {
        QApplication::beep();
        return;
    }
    Replace(from, to, bytes);
    Refresh();
}

void TTextView::UserRemoveSelection()
{
    UserReplace(SelectionStart(), SelectionEnd(), {});
}

void TTextView::Select(qint64 anchor, qint64 caret)
{
    anchor_ = std::clamp<qint64>(anchor, 0, text_.Size());
    caret_ = std::clamp<qint64>(caret, 0, text_.Size());
    followCaret_ = true;
    Refresh();
    CaretMoved();
}

void TTextView::MoveCaret(qint64 position, bool extend)
{
    // Without extending, anchor and caret become the same position, which is an empty selection.
    // Select clamps both.
    Select(extend ? anchor_ : position, position);
    // The caret shows at once and its blinking starts over, so it stays visible while it moves.
    // The flash time is a full cycle, on and off, so each half takes half of it.
    caretShown_ = true;
    if (hasFocus())
        blink_.start(QApplication::cursorFlashTime() / 2);
}

QString TTextView::TextRange(qint64 start, qint64 end) const
{
    return BytesToDisplay(text_.Mid(start, end - start));
}

// Together with WordEnd gives the word around a position: in "foo bar", 5 gives 4 and 7. Where no
// word byte touches the position, both return it unchanged and the word is empty.
qint64 TTextView::WordStart(qint64 position) const
{
    while (position > 0 && WordByte(text_.At(position - 1)))
        --position;
    return position;
}

qint64 TTextView::WordEnd(qint64 position) const
{
    while (position < text_.Size() && WordByte(text_.At(position)))
        ++position;
    return position;
}

bool TTextView::StartCopy(TCopyForm form)
{
    if (SelectionEnd() == SelectionStart())
        return false;
    const qint64 bytes = SelectionEnd() - SelectionStart();
    // Kept until the copy reports that it is done, which is when the words are shown.
    copyWords_ =
        (QStringLiteral("copied ") + ByteCount(bytes)) + (form == TCopyForm::HexPairs ? tr(" as hex") : QString());
    // The snapshot holds the bytes as they are now, so the text may change while they are copied.
    return copy_.Start({text_.Snapshot(), SelectionStart(), SelectionEnd(), form});
}

bool TTextView::Copy()
{
    return StartCopy(Rows().CopyForm());
}

bool TTextView::CopyAsHex()
{
    return StartCopy(TCopyForm::HexPairs);
}

void TTextView::Cut()
{
    // The selection goes only if the copy was taken on. In rows that cannot be edited the copy is
    // still made, and the removal just beeps.
    if (Copy())
        UserRemoveSelection();
}

void TTextView::Paste()
{
    const QString text = QGuiApplication::clipboard()->text();
    // A clipboard without text leaves the selection as it is instead of deleting it.
    if (!text.isEmpty())
        UserReplace(SelectionStart(), SelectionEnd(), DisplayToBytes(text));
}

std::vector<TViewMode> TTextView::Modes() const
{
    std::vector<TViewMode> modes;
    for (size_t mode = 0; mode < modes_.size(); ++mode)
        modes.push_back(TViewMode(mode));
    return modes;
}

void TTextView::SetMode(TViewMode mode)
{
    if (entering_ == mode)
        return;
    // Choosing another mode gives up the one being drawn. If the choice is the mode already
    // showing, that is all that happens.
    if (entering_) {
        modes_[size_t(*entering_)]->Release();
        entering_.reset();
    }
    if (mode == mode_)
        return;
    TViewRows& rows = *modes_[size_t(mode)];
    // Rows that are not ready are drawn first, and the old mode goes on showing. Relaid calls here
    // again once they are installed.
    if (!rows.Ready())
        return Prepare(mode);
    stream_.Flush(Rows(), caret_);
    TViewRows& was = *modes_[size_t(mode_)];
    // The old wrappers are kept to the end of the switch, since clients are told of the change
    // from the old rows to the new.
    const TWrappers before = TakeWrappers();
    mode_ = mode;
    Retime();
    viewport()->setCursor(Rows().Editable() ? Qt::IBeamCursor : Qt::ArrowCursor);
    RowsSwitched(Outermost(before));
    // What the way left drew for showing is drawn again when it is chosen.
    was.Release();
    // The way turned on is told, or else the way turned off.
    const TModeSwitch* toggle = RowsOf(mode_).Switch();
    emit Confirmed(toggle ? tr(toggle->on) : was.Switch() ? tr(was.Switch()->off) : QString());
}

void TTextView::Prepare(TViewMode mode)
{
    // The rows drawn go beside all the view takes now.
    const qint64 room = budget_ ? budget_() - MemoryBytes() : std::numeric_limits<qint64>::max();
    entering_ = mode;
    const QString name = ModeName(mode);
    emit Confirmed(tr("drawing the %1").arg(name));
    modes_[size_t(mode)]->Prepare(room, [this, mode, name, room](qint64 needed) {
        // An answer for a mode that has been given up meanwhile is dropped.
        if (entering_ != mode)
            return;
        entering_.reset();
        modes_[size_t(mode)]->Release();
        const QString words = tr("The %1 was not drawn: its rows would take at least %2 of memory, and %3 are left of "
                                 "what the view may take. The bytes stay as they came and the %4 goes on showing "
                                 "them; Clear empties the view.")
                                  .arg(name, ByteCount(needed), ByteCount(std::max<qint64>(room, 0)), ModeName(mode_));
        if (editFailed_)
            editFailed_(std::make_exception_ptr(std::runtime_error(words.toStdString())));
    });
}

QString TTextView::ModeName(TViewMode mode) const
{
    const TModeSwitch* toggle = RowsOf(mode).Switch();
    // The ampersand marks the shortcut letter in a menu caption and has no place in a sentence:
    // "&Hex view" would become "hex view".
    return toggle ? tr(toggle->caption).remove(QLatin1Char('&')).toLower() : tr("text view");
}

void TTextView::RowsSwitched(const TViewRows& before)
{
    NotifyModeSwitched(this, before, Rows(), caret_);
    followCaret_ = true;
    Refresh();
}

void TTextView::Retime()
{
    // The timed rows are built over the cut ones, so both are made anew, in this order. Callers
    // take the old pair away first if they still have to tell of it.
    cut_ = std::make_unique<TCutRows>(Shown(), times_);
    if (timesWanted_)
        timed_ = std::make_unique<TTimedRows>(*cut_, times_, timeForm_, connected_);
    else
        timed_.reset();
}

TTextView::TWrappers TTextView::TakeWrappers()
{
    return {std::move(cut_), std::move(timed_)};
}

void TTextView::ShowTimes(bool on)
{
    if (on == TimesShown())
        return;
    stream_.Flush(Rows(), caret_);
    const TWrappers before = TakeWrappers();
    timesWanted_ = on;
    Retime();
    // The times take a gutter from the width. The columns are worked out again before the switch
    // is told, so that clients get the rows in their new layout.
    resizeEvent(nullptr);
    RowsSwitched(Outermost(before));
    emit Confirmed(on ? tr("arrival times shown") : tr("arrival times hidden"));
}

void TTextView::BreakAtPauses(bool on)
{
    if (on == BreaksAtPauses())
        return;
    pausesWanted_ = on;
    Rearrange();
    emit Confirmed(on ? tr("rows broken at pauses") : tr("rows as the bytes came"));
}

void TTextView::SetPause(qint64 milliseconds)
{
    pause_ = std::clamp<qint64>(milliseconds, 1, TPausedRows::kLongestPause);
    // Without breaks at pauses the new length is only kept, for when they are turned on.
    if (pausesWanted_)
        Rearrange();
}

void TTextView::SetDatagramRows(bool on)
{
    if (on == datagramRows_)
        return;
    datagramRows_ = on;
    Rearrange();
    emit Confirmed(on ? tr("a row for each datagram") : tr("datagrams as the bytes came"));
}

void TTextView::Rearrange()
{
    stream_.Flush(Rows(), caret_);
    // The rows before stay while the switch is told.
    std::unique_ptr<TPausedRows> pausedBefore = std::move(paused_);
    const TWrappers before = TakeWrappers();
    if (pausesWanted_ || datagramRows_) {
        // One object serves both settings: a pause of 0 stands for no breaks at pauses when only
        // datagram rows are wanted. With neither wanted, paused_ stays empty.
        paused_ = std::make_unique<TPausedRows>(static_cast<const TTextRows&>(RowsOf(TViewMode::Text)), times_,
                                                pausesWanted_ ? pause_ : 0, datagramRows_);
        // New rows do not know the width yet, and resizeEvent would pass it on only when the
        // columns change.
        paused_->SetColumns(columns_);
    }
    Retime();
    RowsSwitched(Outermost(before));
}

void TTextView::SetTimeForm(TTimeForm form)
{
    timeForm_ = form;
    // The form is handed over when the timed rows are made, so they are rebuilt, here with the
    // same connection time.
    SetConnectedAt(connected_);
}

void TTextView::SetConnectedAt(qint64 time)
{
    connected_ = time;
    if (!timed_)
        return;
    const TWrappers before = TakeWrappers();
    Retime();
    // Does not go through RowsSwitched, which would scroll to the caret; the view stays where it
    // was scrolled.
    NotifyModeSwitched(this, Outermost(before), Rows(), caret_);
    viewport()->update();
}

bool TTextView::CopyWithTimes()
{
    const qint64 from = SelectionStart();
    const qint64 to = SelectionEnd();
    TCopyJob job;
    job.length = TimedCopyBound(Shown(), from, to);
    job.atMost = true;
    job.work = text_.Size() + (to - from);
    job.progress = tr("Copying the selection with its arrival times to the clipboard...");
    // A few rows are written from the view's own rows at once; more on the
    // worker, from rows of its own over the bytes and times as they are now.
    if (job.length <= kTimedAtOnce)
        job.atOnce = [this, from, to](const std::function<bool()>& cancelled, std::atomic<qint64>& done,
                                      QString* text) {
            return WriteTimedRows(Shown(), text_, times_, timeForm_, connected_, from, to, cancelled, done, 0, text);
        };
    // The settings are gathered by value, so that the worker need not read the view, which may
    // change meanwhile.
    const TTimedCopyShape shape{mode_,
                                columns_,
                                RowsOf(mode_).ScreenRows(),
                                bool(paused_),
                                pausesWanted_ ? pause_ : 0,
                                datagramRows_,
                                timeForm_,
                                connected_};
    // Captures a snapshot and a copy of the times but not the view, unlike the job done at once,
    // which reads the live rows.
    job.inBackground = [bytes = text_.Snapshot(), times = times_, shape, from,
                        to](const std::function<bool()>& cancelled, std::atomic<qint64>& done, QString* text) {
        return BuildTimedCopy(bytes, times, shape, from, to, cancelled, done, text);
    };
    copyWords_ = tr("copied with times");
    return copy_.Start(std::move(job));
}

bool TTextView::event(QEvent* event)
{
    return controller_.MenuKey(event) || QAbstractScrollArea::event(event);
}

void TTextView::keyPressEvent(QKeyEvent* event)
{
    controller_.Key(event);
}

void TTextView::inputMethodEvent(QInputMethodEvent* event)
{
    controller_.InputMethod(event);
}

QVariant TTextView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    // Tells the input method where the caret is, so that it can place its window there.
    if (query == Qt::ImCursorRectangle)
        return CaretRect();
    if (query == Qt::ImEnabled)
        return true;
    return QAbstractScrollArea::inputMethodQuery(query);
}

void TTextView::mousePressEvent(QMouseEvent* event)
{
    controller_.MousePress(event);
}

void TTextView::mouseMoveEvent(QMouseEvent* event)
{
    controller_.MouseMove(event);
}

void TTextView::mouseReleaseEvent(QMouseEvent* event)
{
    controller_.MouseRelease(event);
}

void TTextView::mouseDoubleClickEvent(QMouseEvent* event)
{
    controller_.MouseDoubleClick(event);
}

void TTextView::contextMenuEvent(QContextMenuEvent* event)
{
    controller_.ContextMenu(event);
}

void TTextView::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    caretShown_ = true;
    blink_.start(QApplication::cursorFlashTime() / 2);
    viewport()->update();
}

void TTextView::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    blink_.stop();
    viewport()->update();
}

void TTextView::scrollContentsBy(int, int)
{
    // Nothing is shifted on screen; the rows are painted afresh from the new scroll value.
    viewport()->update();
}

void TTextView::resizeEvent(QResizeEvent* event)
{
    if (event) {
        QAbstractScrollArea::resizeEvent(event);
        // The bar has to follow the new size. LayOutFindBar comes back here with a null event for
        // the columns.
        if (find_->isVisible())
            return LayOutFindBar();
    }
    // A viewport 804 wide with characters of 8 gives (804 - 4) / 8 = 100 columns, less the gutter,
    // which is counted in cells, when times show.
    const int columns =
        std::max(1, (viewport()->width() - 2 * kMargin) / charWidth_ - (timed_ ? TTimedRows::kGutter : 0));
    if (columns != columns_) {
        // Row numbers mean something else once the width changes, so the top is remembered as a
        // byte position and looked up again afterwards.
        const qint64 top = Row(FirstVisibleRow()).begin;
        columns_ = columns;
        for (const auto& rows : modes_)
            rows->SetColumns(columns);
        if (paused_)
            paused_->SetColumns(columns);
        cut_->SetColumns(columns);
        UpdateScrollBar();
        verticalScrollBar()->setValue(int(std::min<qint64>(RowOf(top), INT_MAX)));
    } else {
        UpdateScrollBar();
    }
    viewport()->update();
}

void TTextView::Relaid(TViewMode mode, const std::function<void()>& install)
{
    // Rows that are not showing are installed without touching the scroll position. If the view
    // was waiting for them, it switches now; entering_ is emptied first, or SetMode would return
    // at once.
    if (mode != mode_) {
        install();
        if (entering_ == mode) {
            entering_.reset();
            SetMode(mode);
        }
        return;
    }
    // The bytes at the top stay there, or the caret in sight if it was.
    stream_.Flush(Rows(), caret_);
    // Top and caret row are read before the install, which changes how rows are numbered.
    const qint64 top = Row(FirstVisibleRow()).begin;
    const qint64 caretRow = RowOf(caret_) - FirstVisibleRow();
    const bool caretShown = caretRow >= 0 && caretRow < VisibleRows();
    install();
    UpdateScrollBar();
    if (caretShown)
        EnsureCaretVisible();
    else
        verticalScrollBar()->setValue(int(std::min<qint64>(RowOf(top), INT_MAX)));
    viewport()->update();
    // The line breaks between the rows read elsewhere now: a client asks
    // again from where the caret reads.
    NotifyCaretMoved(this, Rows(), caret_);
}

void TTextView::PaintMatches(QPainter& painter, const TRowPainting& paint, qint64 first, qint64 end) const
{
    const TByteFinder* finder = find_->Marking();
    if (!finder || first >= end)
        return;
    const qint64 from = Row(first).begin;
    const qint64 to = Row(end - 1).end;
    // Matches that start on screen, and the bytes they may go on into.
    const QByteArray bytes = text_.Mid(from, to - from + finder->Length() - 1);
    const QColor marked(255, 215, 0, 140);
    const QColor found(255, 140, 0, 200);
    finder->EachIn(bytes.constData(), bytes.size(), [&](qint64 at) {
        if (at >= to - from)
            return false;
        const qint64 begin = from + at;
        const qint64 stop = std::min(begin + finder->Length(), to);
        // A match may run over several rows: with 10 columns, 5 bytes from 8 on mark cells 8 and 9
        // of one row and 0 to 2 of the next. The loop ends at the first row that starts past the
        // match; a row where it covers only the line break gets no mark.
        for (qint64 row = RowOf(begin); row < end; ++row) {
            const TViewRows::Span span = Row(row);
            const qint64 left = std::max(begin, span.begin);
            const qint64 right = std::min(stop, span.end);
            if (left >= stop)
                break;
            if (left < right) {
                const int x0 = Rows().CellOf(row, int(left - span.begin));
                const int x1 = Rows().CellOf(row, int(right - span.begin));
                painter.fillRect(QRect(paint.left + x0 * paint.cellWidth, int(row - first) * paint.lineHeight,
                                       (x1 - x0) * paint.cellWidth, paint.lineHeight),
                                 begin == find_->Match() ? found : marked);
            }
        }
        return true;
    });
}

void TTextView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const TRowPainting paint{palette(),        kMargin,       charWidth_, lineHeight_, QFontMetrics(font()).ascent(),
                             SelectionStart(), SelectionEnd()};
    // Out of memory, a frame stays unpainted; the next one tries again.
    try {
        const qint64 first = FirstVisibleRow();
        const qint64 rows = RowCount();
        qint64 end = first;
        // Unlike VisibleRows this takes in a row cut off at the bottom: 100 pixels at 16 a row
        // paint 7 rows.
        while (end < rows && (end - first) * lineHeight_ < viewport()->height())
            ++end;
        // Matches go first, so that the text and the selection are painted over them.
        PaintMatches(painter, paint, first, end);
        for (qint64 row = first; row < end; ++row)
            Rows().PaintRow(painter, paint, row, int(row - first) * lineHeight_);
    } catch (const std::bad_alloc&) {}
    // With a selection no caret is drawn; without focus none is drawn either, whatever the
    // blinking last left.
    if (hasFocus() && caretShown_ && SelectionEnd() == SelectionStart())
        painter.fillRect(CaretRect(), palette().color(QPalette::Text));
}
