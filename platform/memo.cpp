#include "memo.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QMenu>
#include <QPainter>
#include <QScrollBar>
#include <QStyleHints>
#include <algorithm>
#include <climits>

namespace {

constexpr int kMargin = 2;

// What is painted for a byte: control characters get their visible symbols,
// so that every received byte takes one cell on screen.
QChar Glyph(uchar byte)
{
    if (byte < 0x20)
        return QChar(0x2400 + byte);
    if (byte == 0x7F)
        return QChar(0x2421);
    if (byte >= 0x80 && byte < 0xA0)
        return QChar(0xFFFD);
    return QChar(byte);
}

bool PlainGlyph(uchar byte)
{
    return (byte >= 0x20 && byte < 0x7F) || byte >= 0xA0;
}

bool WordByte(char byte)
{
    return QChar(uchar(byte)).isLetterOrNumber() || byte == '_';
}

class TMemoAccessible : public QAccessibleWidget, public QAccessibleTextInterface {
public:
    explicit TMemoAccessible(TMemo* memo) : QAccessibleWidget(memo, QAccessible::EditableText) {}

    TMemo* Memo() const { return static_cast<TMemo*>(widget()); }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }
    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.multiLine = true;
        s.editable = true;
        s.selectableText = true;
        return s;
    }
    QString text(QAccessible::Text t) const override
    {
        if (t == QAccessible::Value)
            return Memo()->Text();
        return QAccessibleWidget::text(t);
    }

    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex == 0 && Memo()->SelLength() > 0) {
            *startOffset = Clamp(Memo()->SelStart());
            *endOffset = Clamp(Memo()->SelStart() + Memo()->SelLength());
        }
    }
    int selectionCount() const override { return Memo()->SelLength() > 0 ? 1 : 0; }
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }
    void removeSelection(int) override { Memo()->Select(Memo()->CaretPosition(), Memo()->CaretPosition()); }
    void setSelection(int, int startOffset, int endOffset) override { Memo()->Select(startOffset, endOffset); }
    int cursorPosition() const override { return Clamp(Memo()->CaretPosition()); }
    void setCursorPosition(int position) override { Memo()->Select(position, position); }
    QString text(int startOffset, int endOffset) const override
    {
        return Memo()->TextRange(startOffset, endOffset);
    }
    int characterCount() const override { return Clamp(Memo()->Store().Size()); }
    QRect characterRect(int offset) const override
    {
        const TMemo* memo = Memo();
        const QRect local = memo->CaretRectAt(offset);
        return QRect(memo->viewport()->mapToGlobal(local.topLeft()), local.size());
    }
    int offsetAtPoint(const QPoint& point) const override
    {
        return Clamp(Memo()->PositionAt(Memo()->viewport()->mapFromGlobal(point)));
    }
    void scrollToSubstring(int startIndex, int) override { Memo()->ScrollToPosition(startIndex); }
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        *startOffset = offset;
        *endOffset = offset;
        return {};
    }

private:
    static int Clamp(qint64 value) { return static_cast<int>(std::min<qint64>(value, INT_MAX)); }
};

QAccessibleInterface* MemoAccessibleFactory(const QString& className, QObject* object)
{
    if (className == QLatin1String("TMemo") && object && object->isWidgetType())
        return new TMemoAccessible(static_cast<TMemo*>(object));
    return nullptr;
}

}  // namespace

QString BytesToDisplay(const QByteArray& bytes)
{
    QString text = QString::fromLatin1(bytes);
    text.replace(QChar(u'\0'), QChar(0x2400));
    return text;
}

QByteArray DisplayToBytes(const QString& text)
{
    QByteArray bytes(text.size(), Qt::Uninitialized);
    for (qsizetype i = 0; i < text.size(); ++i) {
        const char16_t c = text[i].unicode();
        bytes[i] = c == 0x2400 ? '\0' : c <= 0xFF ? char(c) : '?';
    }
    return bytes;
}

TMemo::TMemo(QWidget* parent) : QAbstractScrollArea(parent)
{
    static const bool factoryInstalled = [] {
        QAccessible::installFactory(MemoAccessibleFactory);
        return true;
    }();
    Q_UNUSED(factoryInstalled);

    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setFocusPolicy(Qt::StrongFocus);
    setAttribute(Qt::WA_InputMethodEnabled);
    viewport()->setCursor(Qt::IBeamCursor);
    viewport()->setBackgroundRole(QPalette::Base);
    frame_.setSingleShot(true);
    frame_.setInterval(16);
    connect(&frame_, &QTimer::timeout, this, &TMemo::Refresh);
    connect(&blink_, &QTimer::timeout, this, [this] {
        caretShown_ = !caretShown_;
        viewport()->update(CaretRect());
    });
    changeEvent(nullptr);
}

void TMemo::changeEvent(QEvent* event)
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

int TMemo::VisibleRows() const
{
    return std::max(1, viewport()->height() / lineHeight_);
}

qint64 TMemo::RowCount() const
{
    const qint64 last = store_.LineCount() - 1;
    const qint64 length = store_.LineEnd(last) - store_.LineStart(last);
    return rowStarts_.back() + std::max<qint64>(1, (length + columns_ - 1) / columns_);
}

qint64 TMemo::FirstVisibleRow() const
{
    return verticalScrollBar()->value();
}

void TMemo::Relayout(qint64 fromLine)
{
    const qint64 lines = store_.LineCount();
    rowStarts_.resize(lines);
    fromLine = std::clamp<qint64>(fromLine, 0, lines - 1);
    qint64 row = 0;
    if (fromLine > 0) {
        const qint64 previous = fromLine - 1;
        const qint64 length = store_.LineEnd(previous) - store_.LineStart(previous);
        row = rowStarts_[previous] + std::max<qint64>(1, (length + columns_ - 1) / columns_);
    }
    for (qint64 line = fromLine; line < lines; ++line) {
        rowStarts_[line] = row;
        const qint64 length = store_.LineEnd(line) - store_.LineStart(line);
        row += std::max<qint64>(1, (length + columns_ - 1) / columns_);
    }
}

qint64 TMemo::RowOf(qint64 position) const
{
    const qint64 line = store_.LineOf(position);
    const qint64 length = store_.LineEnd(line) - store_.LineStart(line);
    const qint64 column = std::clamp<qint64>(position - store_.LineStart(line), 0, length);
    qint64 row = column / columns_;
    // The caret at the very end of a full row stays on that row.
    if (column == length && column > 0 && column % columns_ == 0)
        --row;
    return rowStarts_[line] + row;
}

TMemo::RowSpan TMemo::Row(qint64 row) const
{
    const auto it = std::upper_bound(rowStarts_.begin(), rowStarts_.end(), row);
    const qint64 line = std::max<qint64>(0, (it - rowStarts_.begin()) - 1);
    const qint64 begin = store_.LineStart(line) + (row - rowStarts_[line]) * columns_;
    const qint64 end = store_.LineEnd(line);
    return {std::min(begin, end), std::min(begin + columns_, end)};
}

QRect TMemo::CaretRectAt(qint64 position) const
{
    const qint64 row = RowOf(position);
    const RowSpan span = Row(row);
    const qint64 column = std::clamp<qint64>(position, span.begin, span.end) - span.begin;
    const qint64 top = (row - FirstVisibleRow()) * lineHeight_;
    return QRect(kMargin + int(column) * charWidth_, int(std::clamp<qint64>(top, -lineHeight_, INT_MAX / 2)), 2,
                 lineHeight_);
}

QRect TMemo::CaretRect() const
{
    return CaretRectAt(caret_);
}

qint64 TMemo::PositionAt(const QPoint& point) const
{
    const qint64 row = std::clamp<qint64>(FirstVisibleRow() + (point.y() >= 0 ? point.y() / lineHeight_ : -1), 0,
                                          RowCount() - 1);
    const RowSpan span = Row(row);
    const qint64 column = std::max(0, (point.x() - kMargin + charWidth_ / 2) / charWidth_);
    return std::min(span.begin + column, span.end);
}

void TMemo::UpdateScrollBar()
{
    const qint64 maximum = std::clamp<qint64>(RowCount() - VisibleRows(), 0, INT_MAX);
    verticalScrollBar()->setRange(0, int(maximum));
    verticalScrollBar()->setPageStep(VisibleRows());
}

void TMemo::EnsureCaretVisible()
{
    followCaret_ = false;
    const qint64 row = RowOf(caret_);
    const qint64 first = FirstVisibleRow();
    if (row < first)
        verticalScrollBar()->setValue(int(std::min<qint64>(row, INT_MAX)));
    else if (row >= first + VisibleRows())
        verticalScrollBar()->setValue(int(std::min<qint64>(row - VisibleRows() + 1, INT_MAX)));
}

void TMemo::ScrollToPosition(qint64 position)
{
    UpdateScrollBar();
    verticalScrollBar()->setValue(int(std::min<qint64>(RowOf(position), INT_MAX)));
}

void TMemo::Refresh()
{
    frame_.stop();
    UpdateScrollBar();
    if (followCaret_)
        EnsureCaretVisible();
    viewport()->update();
}

void TMemo::ScheduleRefresh()
{
    followCaret_ = true;
    if (!frame_.isActive())
        frame_.start();
}

void TMemo::Replace(qint64 from, qint64 to, const QByteArray& bytes, bool userEdit)
{
    from = std::clamp<qint64>(from, 0, store_.Size());
    to = std::clamp<qint64>(to, from, store_.Size());
    const qint64 line = store_.LineOf(from);
    if (to > from) {
        if (QAccessible::isActive()) {
            QAccessibleTextRemoveEvent removed(this, int(from), TextRange(from, to));
            QAccessible::updateAccessibility(&removed);
        }
        store_.Remove(from, to - from);
    }
    store_.Insert(from, bytes.constData(), bytes.size());
    Relayout(line);
    anchor_ = caret_ = from + bytes.size();
    if (QAccessible::isActive() && !bytes.isEmpty()) {
        QAccessibleTextInsertEvent inserted(this, int(from), BytesToDisplay(bytes));
        QAccessible::updateAccessibility(&inserted);
    }
    if (userEdit) {
        followCaret_ = true;
        Refresh();
    } else {
        ScheduleRefresh();
    }
}

void TMemo::SetSelText(const QByteArray& bytes)
{
    Replace(SelStart(), SelStart() + SelLength(), bytes, false);
}

void TMemo::Clear()
{
    store_.Clear();
    anchor_ = caret_ = 0;
    Relayout(0);
    verticalScrollBar()->setValue(0);
    Refresh();
}

void TMemo::AddLine(const QByteArray& line)
{
    const qint64 anchor = anchor_;
    const qint64 caret = caret_;
    const qint64 end = store_.Size();
    QByteArray bytes = line;
    if (end > 0 && store_.Data()[end - 1] != '\n')
        bytes.prepend("\r\n");
    Replace(end, end, bytes, false);
    anchor_ = anchor;
    caret_ = caret;
}

void TMemo::Select(qint64 anchor, qint64 caret)
{
    anchor_ = std::clamp<qint64>(anchor, 0, store_.Size());
    caret_ = std::clamp<qint64>(caret, 0, store_.Size());
    followCaret_ = true;
    Refresh();
    if (QAccessible::isActive()) {
        QAccessibleTextCursorEvent moved(this, int(std::min<qint64>(caret_, INT_MAX)));
        QAccessible::updateAccessibility(&moved);
    }
}

void TMemo::SetSelStart(qint64 position)
{
    Select(position, position);
}

void TMemo::SetSelLength(qint64 length)
{
    const qint64 start = SelStart();
    Select(start, start + length);
}

void TMemo::MoveCaret(qint64 position, bool extend)
{
    Select(extend ? anchor_ : position, position);
    caretShown_ = true;
    if (hasFocus())
        blink_.start(QApplication::cursorFlashTime() / 2);
}

QString TMemo::LineText(int line) const
{
    return BytesToDisplay(store_.Mid(store_.LineStart(line), store_.LineEnd(line) - store_.LineStart(line)));
}

QString TMemo::Text() const
{
    return TextRange(0, store_.Size());
}

QString TMemo::TextRange(qint64 start, qint64 end) const
{
    return BytesToDisplay(store_.Mid(start, end - start));
}

qint64 TMemo::PreviousPosition(qint64 position) const
{
    if (position <= 0)
        return 0;
    const qint64 line = store_.LineOf(position);
    if (position == store_.LineStart(line))
        return store_.LineEnd(line - 1);
    return position - 1;
}

qint64 TMemo::NextPosition(qint64 position) const
{
    const qint64 line = store_.LineOf(position);
    if (position >= store_.LineEnd(line))
        return store_.LineLimit(line);
    return position + 1;
}

qint64 TMemo::WordStart(qint64 position) const
{
    const char* data = store_.Data();
    while (position > 0 && WordByte(data[position - 1]))
        --position;
    return position;
}

qint64 TMemo::WordEnd(qint64 position) const
{
    const char* data = store_.Data();
    while (position < store_.Size() && WordByte(data[position]))
        ++position;
    return position;
}

void TMemo::Copy() const
{
    if (SelLength() > 0)
        QGuiApplication::clipboard()->setText(TextRange(SelStart(), SelStart() + SelLength()));
}

void TMemo::Paste()
{
    const QString text = QGuiApplication::clipboard()->text();
    if (!text.isEmpty())
        Replace(SelStart(), SelStart() + SelLength(), DisplayToBytes(text), true);
}

void TMemo::keyPressEvent(QKeyEvent* event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    if (event == QKeySequence::Copy) {
        Copy();
    } else if (event == QKeySequence::Cut) {
        Copy();
        Replace(SelStart(), SelStart() + SelLength(), {}, true);
    } else if (event == QKeySequence::Paste) {
        Paste();
    } else if (event == QKeySequence::SelectAll) {
        Select(0, store_.Size());
    } else {
        const qint64 row = RowOf(caret_);
        const RowSpan span = Row(row);
        const qint64 column = caret_ - span.begin;
        const auto rowPosition = [&](qint64 target) {
            const RowSpan to = Row(std::clamp<qint64>(target, 0, RowCount() - 1));
            return std::min(to.begin + column, to.end);
        };
        switch (event->key()) {
        case Qt::Key_Left:
            MoveCaret(control ? WordStart(PreviousPosition(caret_)) : PreviousPosition(caret_), shift);
            break;
        case Qt::Key_Right:
            MoveCaret(control ? WordEnd(NextPosition(caret_)) : NextPosition(caret_), shift);
            break;
        case Qt::Key_Up:
            MoveCaret(row > 0 ? rowPosition(row - 1) : 0, shift);
            break;
        case Qt::Key_Down:
            MoveCaret(row + 1 < RowCount() ? rowPosition(row + 1) : store_.Size(), shift);
            break;
        case Qt::Key_PageUp:
            MoveCaret(rowPosition(row - VisibleRows()), shift);
            break;
        case Qt::Key_PageDown:
            MoveCaret(rowPosition(row + VisibleRows()), shift);
            break;
        case Qt::Key_Home:
            MoveCaret(control ? 0 : span.begin, shift);
            break;
        case Qt::Key_End:
            MoveCaret(control ? store_.Size() : span.end, shift);
            break;
        case Qt::Key_Backspace:
            if (SelLength() > 0)
                Replace(SelStart(), SelStart() + SelLength(), {}, true);
            else if (caret_ > 0)
                Replace(PreviousPosition(caret_), caret_, {}, true);
            break;
        case Qt::Key_Delete:
            if (SelLength() > 0)
                Replace(SelStart(), SelStart() + SelLength(), {}, true);
            else if (caret_ < store_.Size())
                Replace(caret_, NextPosition(caret_), {}, true);
            break;
        case Qt::Key_Return:
        case Qt::Key_Enter:
            Replace(SelStart(), SelStart() + SelLength(), "\r\n", true);
            break;
        default: {
            const QString text = event->text();
            const bool typed = !text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) {
                return c.isPrint() && c.unicode() <= 0xFF;
            });
            if (!typed || control) {
                if (!text.isEmpty() && !control && text[0].isPrint())
                    QApplication::beep();
                event->ignore();
                return;
            }
            Replace(SelStart(), SelStart() + SelLength(), text.toLatin1(), true);
        }
        }
    }
    event->accept();
}

void TMemo::inputMethodEvent(QInputMethodEvent* event)
{
    const QString text = event->commitString();
    if (!text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; }))
        Replace(SelStart(), SelStart() + SelLength(), text.toLatin1(), true);
    event->accept();
}

QVariant TMemo::inputMethodQuery(Qt::InputMethodQuery query) const
{
    if (query == Qt::ImCursorRectangle)
        return CaretRect();
    if (query == Qt::ImEnabled)
        return true;
    return QAbstractScrollArea::inputMethodQuery(query);
}

void TMemo::mousePressEvent(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        MoveCaret(PositionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
}

void TMemo::mouseMoveEvent(QMouseEvent* event)
{
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    if (point.y() < 0)
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (point.y() > viewport()->height())
        verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    MoveCaret(PositionAt(point), true);
}

void TMemo::mouseReleaseEvent(QMouseEvent* event)
{
    event->setAccepted(event->button() == Qt::LeftButton);
}

void TMemo::mouseDoubleClickEvent(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    const qint64 position = PositionAt(event->position().toPoint());
    Select(WordStart(position), WordEnd(position));
}

void TMemo::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu menu(this);
    const bool selected = SelLength() > 0;
    const auto removeSelection = [this] { Replace(SelStart(), SelStart() + SelLength(), {}, true); };
    menu.addAction(tr("Cu&t"), this, [this, removeSelection] {
            Copy();
            removeSelection();
        })->setEnabled(selected);
    menu.addAction(tr("&Copy"), this, &TMemo::Copy)->setEnabled(selected);
    menu.addAction(tr("&Paste"), this, &TMemo::Paste)
        ->setEnabled(!QGuiApplication::clipboard()->text().isEmpty());
    menu.addAction(tr("&Delete"), this, removeSelection)->setEnabled(selected);
    menu.addSeparator();
    menu.addAction(tr("Select &All"), this, [this] { Select(0, store_.Size()); })
        ->setEnabled(store_.Size() > 0);
    if (!actions().isEmpty()) {
        menu.addSeparator();
        menu.addActions(actions());
    }
    menu.exec(event->globalPos());
}

void TMemo::focusInEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusInEvent(event);
    caretShown_ = true;
    blink_.start(QApplication::cursorFlashTime() / 2);
    viewport()->update();
}

void TMemo::focusOutEvent(QFocusEvent* event)
{
    QAbstractScrollArea::focusOutEvent(event);
    blink_.stop();
    viewport()->update();
}

void TMemo::scrollContentsBy(int, int)
{
    viewport()->update();
}

void TMemo::resizeEvent(QResizeEvent* event)
{
    if (event)
        QAbstractScrollArea::resizeEvent(event);
    const int columns = std::max(1, (viewport()->width() - 2 * kMargin) / charWidth_);
    if (columns != columns_ || rowStarts_.empty()) {
        const qint64 top = rowStarts_.empty() ? 0 : Row(FirstVisibleRow()).begin;
        columns_ = columns;
        Relayout(0);
        UpdateScrollBar();
        verticalScrollBar()->setValue(int(std::min<qint64>(RowOf(top), INT_MAX)));
    } else {
        UpdateScrollBar();
    }
    viewport()->update();
}

void TMemo::paintEvent(QPaintEvent*)
{
    QPainter painter(viewport());
    const QPalette& colors = palette();
    const qint64 first = FirstVisibleRow();
    const qint64 rows = RowCount();
    const qint64 selectionStart = SelStart();
    const qint64 selectionEnd = SelStart() + SelLength();
    const char* data = store_.Data();
    const int ascent = QFontMetrics(font()).ascent();
    for (qint64 row = first; row < rows && (row - first) * lineHeight_ < viewport()->height(); ++row) {
        const RowSpan span = Row(row);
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
            qint64 position = span.begin;
            while (position < span.end) {
                const int x = kMargin + int(position - span.begin) * charWidth_;
                if (!PlainGlyph(uchar(data[position]))) {
                    painter.drawText(QRect(x, top, charWidth_, lineHeight_), Qt::AlignCenter,
                                     QString(Glyph(uchar(data[position]))));
                    ++position;
                    continue;
                }
                qint64 end = position;
                while (end < span.end && PlainGlyph(uchar(data[end])))
                    ++end;
                painter.drawText(x, top + ascent, QString::fromLatin1(data + position, end - position));
                position = end;
            }
            painter.setClipping(false);
        }
    }
    if (hasFocus() && caretShown_ && SelLength() == 0)
        painter.fillRect(CaretRect(), colors.color(QPalette::Text));
}
