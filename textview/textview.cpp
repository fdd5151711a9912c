#include "textview.h"

#include "accessibletextview.h"
#include "glyphs.h"
#include "hexlayout.h"
#include "menucommands.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <algorithm>
#include <climits>

namespace {

constexpr int kMargin = 2;

int ClampInt(qint64 value)
{
    return int(std::clamp<qint64>(value, INT_MIN / 2, INT_MAX / 2));
}

}  // namespace

TTextView::TTextView(QWidget* parent) : QAbstractScrollArea(parent)
{
    InstallTextViewAccessibility();
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    frame_.setSingleShot(true);
    frame_.setInterval(16);
    connect(&frame_, &QTimer::timeout, this, [this] { Guarded([this] { Refresh(); }); });
    connect(&blink_, &QTimer::timeout, this, [this] {
        caretShown_ = !caretShown_;
        viewport()->update(CaretRect());
    });
    connect(&copy_, &TBackgroundCopy::Copied, this, [this] { emit Confirmed(copyWords_); });
    connect(&copy_, &TBackgroundCopy::OutOfMemory, this, [this] {
        if (editFailed_)
            editFailed_(std::make_exception_ptr(std::bad_alloc()));
    });
    changeEvent(nullptr);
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
    return std::max(1, viewport()->height() / lineHeight_);
}

qint64 TTextView::RowCount() const
{
    return hex_ ? HexLayout::RowCount(text_.Size()) : layout_.RowCount();
}

qint64 TTextView::RowOf(qint64 position) const
{
    return hex_ ? HexLayout::RowOf(position) : layout_.RowOf(position);
}

TRowLayout::Span TTextView::Row(qint64 row) const
{
    if (!hex_)
        return layout_.Row(row);
    const qint64 begin = std::min(row * HexLayout::kBytesPerRow, text_.Size());
    return {begin, std::min(begin + HexLayout::kBytesPerRow, text_.Size())};
}

qint64 TTextView::FirstVisibleRow() const
{
    return verticalScrollBar()->value();
}

QRect TTextView::CaretRectAt(qint64 position) const
{
    position = std::clamp<qint64>(position, 0, text_.Size());
    const qint64 row = RowOf(position);
    const TRowLayout::Span span = Row(row);
    const qint64 column = std::clamp<qint64>(position, span.begin, span.end) - span.begin;
    const int x = hex_ ? HexLayout::HexColumn(text_.Size(), int(column)) : int(column);
    return QRect(kMargin + x * charWidth_, ClampInt((row - FirstVisibleRow()) * lineHeight_), 2, lineHeight_);
}

QRect TTextView::CaretRect() const
{
    return CaretRectAt(caret_);
}

qint64 TTextView::PositionAt(const QPoint& point) const
{
    const qint64 row =
        std::clamp<qint64>(FirstVisibleRow() + (point.y() >= 0 ? point.y() / lineHeight_ : -1), 0, RowCount() - 1);
    const TRowLayout::Span span = Row(row);
    qint64 column = std::max(0, (point.x() - kMargin + charWidth_ / 2) / charWidth_);
    if (hex_)
        column = HexLayout::IndexAtColumn(text_.Size(), std::max(0, (point.x() - kMargin) / charWidth_));
    return std::min(span.begin + column, span.end);
}

void TTextView::UpdateScrollBar()
{
    const qint64 maximum = std::clamp<qint64>(RowCount() - VisibleRows(), 0, INT_MAX);
    verticalScrollBar()->setRange(0, int(maximum));
    verticalScrollBar()->setPageStep(VisibleRows());
}

void TTextView::EnsureCaretVisible()
{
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
    UpdateScrollBar();
    verticalScrollBar()->setValue(int(std::min<qint64>(RowOf(position), INT_MAX)));
}

void TTextView::Refresh()
{
    frame_.stop();
    UpdateScrollBar();
    if (followCaret_)
        EnsureCaretVisible();
    viewport()->update();
}

void TTextView::ScheduleRefresh()
{
    followCaret_ = true;
    if (!frame_.isActive())
        frame_.start();
}

void TTextView::Edit(qint64 from, qint64 to, const QByteArray& bytes)
{
    const TAccessibleEdit edit(this, from, to, bytes);
    // Inserting after the old bytes before removing them keeps the text as
    // it was if the insert fails; once prepared, removing cannot fail.
    text_.PrepareRemove(from, to - from);
    text_.Insert(to, bytes.constData(), bytes.size());
    text_.Remove(from, to - from);
    const auto moved = [&](qint64 position) {
        return position <= from ? position : position >= to ? position - (to - from) + bytes.size() : from;
    };
    anchor_ = moved(anchor_);
    caret_ = moved(caret_);
    edit.Done();
}

void TTextView::Replace(qint64 from, qint64 to, const QByteArray& bytes)
{
    from = std::clamp<qint64>(from, 0, text_.Size());
    to = std::clamp<qint64>(to, from, text_.Size());
    Edit(from, to, bytes);
    anchor_ = caret_ = from + bytes.size();
    NotifyCaretMoved(this);
    ScheduleRefresh();
}

void TTextView::Append(const QByteArray& bytes)
{
    Edit(text_.Size(), text_.Size(), bytes);
    ScheduleRefresh();
}

void TTextView::ClearText()
{
    const TAccessibleEdit edit(this, 0, text_.Size(), {});
    text_.Clear();
    anchor_ = caret_ = 0;
    edit.Done();
    NotifyCaretMoved(this);
    verticalScrollBar()->setValue(0);
    Refresh();
}

void TTextView::Guarded(const std::function<void()>& action)
{
    try {
        action();
    } catch (...) {
        if (editFailed_)
            editFailed_(std::current_exception());
    }
}

void TTextView::UserReplace(qint64 from, qint64 to, const QByteArray& bytes)
{
    if (hex_) {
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
    NotifyCaretMoved(this);
}

void TTextView::MoveCaret(qint64 position, bool extend)
{
    Select(extend ? anchor_ : position, position);
    caretShown_ = true;
    if (hasFocus())
        blink_.start(QApplication::cursorFlashTime() / 2);
}

QString TTextView::TextRange(qint64 start, qint64 end) const
{
    return BytesToDisplay(text_.Mid(start, end - start));
}

qint64 TTextView::PreviousPosition(qint64 position) const
{
    if (position <= 0)
        return 0;
    if (hex_)
        return position - 1;
    const qint64 line = text_.LineOf(position);
    if (position == text_.LineStart(line))
        return text_.LineEnd(line - 1);
    return position - 1;
}

qint64 TTextView::NextPosition(qint64 position) const
{
    if (hex_)
        return std::min(position + 1, text_.Size());
    const qint64 line = text_.LineOf(position);
    if (position >= text_.LineEnd(line))
        return text_.LineLimit(line);
    return position + 1;
}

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
    copyWords_ = (bytes == 1 ? tr("copied 1 byte") : tr("copied %1 bytes").arg(bytes)) +
                 (form == TCopyForm::HexPairs ? tr(" as hex") : QString());
    return copy_.Start({text_.Snapshot(), SelectionStart(), SelectionEnd(), form});
}

bool TTextView::Copy()
{
    return StartCopy(hex_ ? TCopyForm::HexRows : TCopyForm::Text);
}

bool TTextView::CopyAsHex()
{
    return StartCopy(TCopyForm::HexPairs);
}

void TTextView::Cut()
{
    if (Copy())
        UserRemoveSelection();
}

void TTextView::Paste()
{
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty())
        UserReplace(SelectionStart(), SelectionEnd(), DisplayToBytes(text));
}

void TTextView::SetHexMode(bool on)
{
    if (on == hex_)
        return;
    hex_ = on;
    viewport()->setCursor(on ? Qt::ArrowCursor : Qt::IBeamCursor);
    NotifyModeSwitched(this, !on);
    followCaret_ = true;
    Refresh();
    emit Confirmed(on ? tr("hex view on") : tr("hex view off"));
}

bool TTextView::MoveKey(QKeyEvent* event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    const qint64 row = RowOf(caret_);
    const TRowLayout::Span span = Row(row);
    const qint64 column = caret_ - span.begin;
    const auto rowPosition = [&](qint64 target) {
        const TRowLayout::Span to = Row(std::clamp<qint64>(target, 0, RowCount() - 1));
        return std::min(to.begin + column, to.end);
    };
    switch (event->key()) {
    case Qt::Key_Left:
        MoveCaret(control ? WordStart(PreviousPosition(caret_)) : PreviousPosition(caret_), shift);
        return true;
    case Qt::Key_Right:
        MoveCaret(control ? WordEnd(NextPosition(caret_)) : NextPosition(caret_), shift);
        return true;
    case Qt::Key_Up:
        MoveCaret(row > 0 ? rowPosition(row - 1) : 0, shift);
        return true;
    case Qt::Key_Down:
        MoveCaret(row + 1 < RowCount() ? rowPosition(row + 1) : text_.Size(), shift);
        return true;
    case Qt::Key_PageUp:
        MoveCaret(rowPosition(row - VisibleRows()), shift);
        return true;
    case Qt::Key_PageDown:
        MoveCaret(rowPosition(row + VisibleRows()), shift);
        return true;
    case Qt::Key_Home:
        MoveCaret(control ? 0 : span.begin, shift);
        return true;
    case Qt::Key_End:
        MoveCaret(control ? text_.Size() : span.end, shift);
        return true;
    default:
        return false;
    }
}

bool TTextView::event(QEvent* event)
{
    // The Menu key and Shift+F10 open the menu at the caret; Qt itself
    // would do so for the Menu key only, and only for a key left unused.
    if (event->type() == QEvent::KeyPress) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) ||
            (key->key() == Qt::Key_Menu && key->modifiers() == Qt::NoModifier)) {
            ShowMenu(viewport()->mapToGlobal(CaretRect().center()));
            return true;
        }
    }
    return QAbstractScrollArea::event(event);
}

void TTextView::keyPressEvent(QKeyEvent* event)
{
    Guarded([this, event] { Key(event); });
}

void TTextView::Key(QKeyEvent* event)
{
    const bool control = event->modifiers() & Qt::ControlModifier;
    event->accept();
    if (event == QKeySequence::Copy) {
        Copy();
    } else if (event->key() == Qt::Key_C && event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)) {
        CopyAsHex();
    } else if (event->key() == Qt::Key_H && event->modifiers() == Qt::ControlModifier) {
        SetHexMode(!hex_);
    } else if (event == QKeySequence::Cut) {
        Cut();
    } else if (event == QKeySequence::Paste) {
        Paste();
    } else if (event == QKeySequence::SelectAll) {
        Select(0, text_.Size());
    } else if (MoveKey(event)) {
    } else if (event->key() == Qt::Key_Backspace) {
        if (SelectionEnd() > SelectionStart())
            UserRemoveSelection();
        else if (caret_ > 0)
            UserReplace(PreviousPosition(caret_), caret_, {});
    } else if (event->key() == Qt::Key_Delete) {
        if (SelectionEnd() > SelectionStart())
            UserRemoveSelection();
        else if (caret_ < text_.Size())
            UserReplace(caret_, NextPosition(caret_), {});
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        UserReplace(SelectionStart(), SelectionEnd(), "\r\n");
    } else {
        const QString text = event->text();
        const bool typed = !text.isEmpty() && std::all_of(text.begin(), text.end(),
                                                          [](QChar c) { return c.isPrint() && c.unicode() <= 0xFF; });
        if (!typed || control) {
            if (!text.isEmpty() && !control && text[0].isPrint())
                QApplication::beep();
            event->ignore();
            return;
        }
        UserReplace(SelectionStart(), SelectionEnd(), text.toLatin1());
    }
}

void TTextView::inputMethodEvent(QInputMethodEvent* event)
{
    const QString text = event->commitString();
    if (!text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; }))
        Guarded([this, &text] { UserReplace(SelectionStart(), SelectionEnd(), text.toLatin1()); });
    event->accept();
}

QVariant TTextView::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query == Qt::ImCursorRectangle)
        return CaretRect();
    if (query == Qt::ImEnabled)
        return true;
    return QAbstractScrollArea::inputMethodQuery(query);
}

void TTextView::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        Guarded([this, event] {
            MoveCaret(PositionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
        });
}

void TTextView::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    if (point.y() < 0)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (point.y() > viewport()->height())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    Guarded([this, &point] { MoveCaret(PositionAt(point), true); });
}

void TTextView::mouseReleaseEvent(QMouseEvent* event)
{
    event->setAccepted(event->button() == Qt::LeftButton);
}

void TTextView::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    Guarded([this, event] {
        const qint64 position = PositionAt(event->position().toPoint());
        Select(WordStart(position), WordEnd(position));
    });
}

void TTextView::contextMenuEvent(QContextMenuEvent* event)
{
    ShowMenu(event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                         : viewport()->mapToGlobal(CaretRect().center()));
}

void TTextView::ShowMenu(const QPoint& globalPosition)
{
    QMenu menu(this);
    const bool selected = SelectionEnd() > SelectionStart();
    const bool editable = !hex_;
    const auto guarded = [this](const std::function<void()>& action) { return [this, action] { Guarded(action); }; };
    const auto text = [](const char* caption, const QKeySequence& keys) { return MenuText(tr(caption), keys); };
    menu.addAction(text("Cu&t", QKeySequence::Cut), this, guarded([this] { Cut(); }))->setEnabled(selected && editable);
    menu.addAction(text("&Copy", QKeySequence::Copy), this, guarded([this] { Copy(); }))->setEnabled(selected);
    menu.addAction(text("&Paste", QKeySequence::Paste), this, guarded([this] { Paste(); }))
        ->setEnabled(editable && !QGuiApplication::clipboard()->text().isEmpty());
    menu.addAction(text("&Delete", QKeySequence::Delete), this, guarded([this] { UserRemoveSelection(); }))
        ->setEnabled(selected && editable);
    menu.addSeparator();
    // Its access key is L: A is the screen-reader items' own.
    menu.addAction(text("Se&lect All", QKeySequence::SelectAll), this, [this] { Select(0, text_.Size()); })
        ->setEnabled(text_.Size() > 0);
    menu.addSeparator();
    QAction* copyHex = menu.addAction(text("Copy as he&x", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)), this,
                                      guarded([this] { CopyAsHex(); }));
    copyHex->setEnabled(selected);
    QAction* hex = menu.addAction(text("&Hex view", QKeySequence(Qt::CTRL | Qt::Key_H)), this,
                                  [this](bool on) { SetHexMode(on); });
    hex->setCheckable(true);
    hex->setChecked(hex_);
    if (!actions().isEmpty()) {
        menu.addSeparator();
        AddMenuCommands(&menu, actions());
    }
    menu.exec(globalPosition);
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
    viewport()->update();
}

void TTextView::resizeEvent(QResizeEvent* event)
{
    if (event)
        QAbstractScrollArea::resizeEvent(event);
    const int columns = std::max(1, (viewport()->width() - 2 * kMargin) / charWidth_);
    if (columns != layout_.Columns()) {
        const qint64 top = Row(FirstVisibleRow()).begin;
        layout_.SetColumns(columns);
        UpdateScrollBar();
        verticalScrollBar()->setValue(int(std::min<qint64>(RowOf(top), INT_MAX)));
    } else {
        UpdateScrollBar();
    }
    viewport()->update();
}

void TTextView::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    // Out of memory, a frame stays unpainted; the next one tries again.
    try {
        if (hex_)
            PaintHex(painter);
        else
            PaintText(painter);
    } catch (const std::bad_alloc&) {}
    if (hasFocus() && caretShown_ && SelectionEnd() == SelectionStart())
        painter.fillRect(CaretRect(), palette().color(QPalette::Text));
}

void TTextView::PaintText(QPainter& painter)
{
    const QPalette& colors = palette();
    const qint64 first = FirstVisibleRow();
    const qint64 rows = RowCount();
    const qint64 selectionStart = SelectionStart();
    const qint64 selectionEnd = SelectionEnd();
    const int ascent = QFontMetrics(font()).ascent();
    for (qint64 row = first; row < rows && (row - first) * lineHeight_ < viewport()->height(); ++row) {
        const TRowLayout::Span span = Row(row);
        const QByteArray bytes = text_.Mid(span.begin, span.end - span.begin);
        const int top = int(row - first) * lineHeight_;
        const qint64 from = std::max(selectionStart, span.begin);
        const qint64 to = std::min(selectionEnd, span.end);
        QRect selected;
        if (from < to || (selectionStart <= span.end && selectionEnd > span.end))
            selected = QRect(kMargin + int(from - span.begin) * charWidth_, top,
                             int(std::max<qint64>(to - from, 0) + (selectionEnd > span.end ? 1 : 0)) * charWidth_,
                             lineHeight_);
        if (!selected.isEmpty())
            painter.fillRect(selected, colors.brush(QPalette::Highlight));
        for (const bool highlighted : {false, true}) {
            if (highlighted) {
                if (selected.isEmpty())
                    break;
                painter.setClipRect(selected);
            }
            painter.setPen(colors.color(highlighted ? QPalette::HighlightedText : QPalette::Text));
            qsizetype position = 0;
            while (position < bytes.size()) {
                const int x = kMargin + int(position) * charWidth_;
                if (!PlainGlyph(uchar(bytes[position]))) {
                    painter.drawText(QRect(x, top, charWidth_, lineHeight_), Qt::AlignCenter,
                                     QString(Glyph(uchar(bytes[position]))));
                    ++position;
                    continue;
                }
                qsizetype end = position;
                while (end < bytes.size() && PlainGlyph(uchar(bytes[end])))
                    ++end;
                painter.drawText(x, top + ascent, QString::fromLatin1(bytes.constData() + position, end - position));
                position = end;
            }
            painter.setClipping(false);
        }
    }
}

void TTextView::PaintHex(QPainter& painter)
{
    const QPalette& colors = palette();
    const qint64 first = FirstVisibleRow();
    const qint64 rows = RowCount();
    const qint64 size = text_.Size();
    const int ascent = QFontMetrics(font()).ascent();
    for (qint64 row = first; row < rows && (row - first) * lineHeight_ < viewport()->height(); ++row) {
        const TRowLayout::Span span = Row(row);
        const int top = int(row - first) * lineHeight_;
        const qint64 from = std::max(SelectionStart(), span.begin) - span.begin;
        const qint64 to = std::min(SelectionEnd(), span.end) - span.begin;
        QRegion selected;
        if (from < to) {
            const int hexFrom = HexLayout::HexColumn(size, int(from));
            const int hexTo = HexLayout::HexColumn(size, int(to)) - 1;
            const int charFrom = HexLayout::CharColumn(size, int(from));
            selected += QRect(kMargin + hexFrom * charWidth_, top, (hexTo - hexFrom) * charWidth_, lineHeight_);
            selected += QRect(kMargin + charFrom * charWidth_, top, int(to - from) * charWidth_, lineHeight_);
            for (const QRect& rect : selected)
                painter.fillRect(rect, colors.brush(QPalette::Highlight));
        }
        const QString line = HexLayout::RowText(text_, row);
        painter.setPen(colors.color(QPalette::Text));
        painter.drawText(kMargin, top + ascent, line);
        if (!selected.isEmpty()) {
            painter.setClipRegion(selected);
            painter.setPen(colors.color(QPalette::HighlightedText));
            painter.drawText(kMargin, top + ascent, line);
            painter.setClipping(false);
        }
    }
}
