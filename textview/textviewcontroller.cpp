/*
 * Turns key, mouse, input method and menu events into calls on the view, and keeps no state but
 * the reference to it: caret, selection, mode and rows are read from the view anew for each event.
 * Keys go through Key() to Typed(), which tries shortcuts first, then caret moves, then edits, and
 * last plain text. Distances are asked of the rows shown, so the same keys work in any mode. Edits
 * and copies run inside Guarded(), so what they throw does not travel up through Qt's event
 * handling; the menu wraps those items one by one.
 */
#include "textviewcontroller.h"

#include "findbar.h"
#include "menucommands.h"
#include "pausedialog.h"
#include "textview.h"

#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QKeyEvent>
#include <QActionGroup>
#include <QMenu>
#include <QScrollBar>
#include <algorithm>

bool TTextViewController::MenuKey(QEvent* event)
{
    // The Menu key and Shift+F10 open the menu at the caret; Qt itself
    // would do so for the Menu key only, and only for a key left unused.
    if (event->type() != QEvent::KeyPress)
        return false;
    // The cast holds only because the type was checked above. Modifiers must match exactly, so
    // Ctrl+Shift+F10 is left to others.
    auto* key = static_cast<QKeyEvent*>(event);
    if ((key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) ||
        (key->key() == Qt::Key_Menu && key->modifiers() == Qt::NoModifier)) {
        ShowMenu(view_.viewport()->mapToGlobal(view_.CaretRect().center()));
        return true;
    }
    return false;
}

void TTextViewController::Key(QKeyEvent* event)
{
    // The lambda holds a pointer to an event that lives only as long as this call, so the action
    // has to run before Guarded() returns.
    view_.Guarded([this, event] { Typed(event); });
}

void TTextViewController::Typed(QKeyEvent* event)
{
    const bool control = event->modifiers() & Qt::ControlModifier;
    // Accepted up front for all the branches; only the last one takes it back, for a key that
    // means nothing here.
    event->accept();
    // The order matters: shortcuts must be tried before the text branch at the end. SwitchKey()
    // and MoveKey() do their work while being asked, which is why their branches are empty.
    if (event == QKeySequence::Copy) {
        view_.Copy();
    } else if (event->key() == Qt::Key_C && event->modifiers() == (Qt::ControlModifier | Qt::ShiftModifier)) {
        view_.CopyAsHex();
    } else if (SwitchKey(event)) {
    } else if (event->key() == Qt::Key_T && event->modifiers() == Qt::ControlModifier) {
        view_.ShowTimes(!view_.TimesShown());
    } else if (event == QKeySequence::Find) {
        view_.OpenFind();
    } else if (event->key() == Qt::Key_F3 && !(event->modifiers() & ~Qt::ShiftModifier)) {
        // Shift alone is let through by the test above, and turns the search backwards.
        view_.FindBar()->Step(event->modifiers() & Qt::ShiftModifier ? TFindSearch::Direction::Previous
                                                                     : TFindSearch::Direction::Next);
    } else if (event == QKeySequence::Cut) {
        view_.Cut();
    } else if (event == QKeySequence::Paste) {
        view_.Paste();
    } else if (event == QKeySequence::SelectAll) {
        view_.Select(0, view_.Buffer().Size());
    } else if (MoveKey(event)) {
    } else if (event->key() == Qt::Key_Backspace) {
        // A selection is removed whole; otherwise the rows say how far back one step goes, which
        // need not be one byte. At position 0 nothing happens, but the key still counts as used.
        if (view_.SelectionEnd() > view_.SelectionStart())
            view_.UserRemoveSelection();
        else if (view_.CaretPosition() > 0)
            view_.UserReplace(view_.Rows().StepBack(view_.CaretPosition()), view_.CaretPosition(), {});
    } else if (event->key() == Qt::Key_Delete) {
        // The mirror of Backspace: one step on from the caret, and nothing at the end of the
        // bytes.
        if (view_.SelectionEnd() > view_.SelectionStart())
            view_.UserRemoveSelection();
        else if (view_.CaretPosition() < view_.Buffer().Size())
            view_.UserReplace(view_.CaretPosition(), view_.Rows().StepOn(view_.CaretPosition()), {});
    } else if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        // Enter puts in two bytes, CR and LF, in place of the selection.
        view_.UserReplace(view_.SelectionStart(), view_.SelectionEnd(), "\r\n");
    } else {
        const QString text = event->text();
        // Each character must fit one byte, as toLatin1() below could not keep others. "é"
        // (U+00E9) passes and becomes the byte E9; "€" (U+20AC) does not. One misfit refuses the
        // whole text.
        const bool typed = !text.isEmpty() && std::all_of(text.begin(), text.end(),
                                                          [](QChar c) { return c.isPrint() && c.unicode() <= 0xFF; });
        if (!typed || control) {
            // Beeps only for a printable character that cannot be stored. Escape, say, carries an
            // unprintable text and passes in silence.
            if (!text.isEmpty() && !control && text[0].isPrint())
                QApplication::beep();
            // Undoes the accept() above, so that Qt offers the key to the parent widget.
            event->ignore();
            return;
        }
        // With nothing selected both ends are the caret, so this is a plain insert.
        view_.UserReplace(view_.SelectionStart(), view_.SelectionEnd(), text.toLatin1());
    }
}

bool TTextViewController::SwitchKey(QKeyEvent* event)
{
    // Key and modifiers together, to be compared whole with the keys of each mode's switch. A mode
    // without a switch gives null and is passed over.
    const QKeySequence pressed(event->keyCombination());
    for (const TViewMode mode : view_.Modes()) {
        const TModeSwitch* toggle = view_.RowsOf(mode).Switch();
        if (toggle && pressed == toggle->keys) {
            // The same keys lead in and out: pressed in the mode they stand for, they go back to
            // Text.
            view_.SetMode(view_.Mode() == mode ? TViewMode::Text : mode);
            return true;
        }
    }
    return false;
}

// Moves the caret for a navigation key and returns false for any other, so that Typed() goes on.
// Shift extends the selection in every case.
bool TTextViewController::MoveKey(QKeyEvent* event)
{
    const bool shift = event->modifiers() & Qt::ShiftModifier;
    const bool control = event->modifiers() & Qt::ControlModifier;
    const TViewRows& rows = view_.Rows();
    const qint64 caret = view_.CaretPosition();
    const qint64 row = rows.RowOf(caret);
    const TViewRows::Span span = rows.Row(row);
    // Counted in bytes from the row's start and worked out anew at each key. From column 40, Up
    // onto a row of 10 bytes lands at its end, and the next Up starts from column 10.
    const qint64 column = caret - span.begin;
    // Takes a row number out of range to the nearest row: Page Up from row 3 with 20 rows visible
    // asks for -17 and gets row 0. There must be at least one row, or the clamp has no valid
    // range.
    const auto rowPosition = [&](qint64 target) {
        const TViewRows::Span to = rows.Row(std::clamp<qint64>(target, 0, rows.RowCount() - 1));
        return std::min(to.begin + column, to.end);
    };
    switch (event->key()) {
    case Qt::Key_Left:
        // With Ctrl the step comes before the word search, so the search starts behind the caret
        // and not at it.
        view_.MoveCaret(control ? view_.WordStart(rows.StepBack(caret)) : rows.StepBack(caret), shift);
        return true;
    case Qt::Key_Right:
        view_.MoveCaret(control ? view_.WordEnd(rows.StepOn(caret)) : rows.StepOn(caret), shift);
        return true;
    case Qt::Key_Up:
        // On the first row Up goes to the very start, and Down on the last row to the very end,
        // where the page keys keep the column.
        view_.MoveCaret(row > 0 ? rowPosition(row - 1) : 0, shift);
        return true;
    case Qt::Key_Down:
        view_.MoveCaret(row + 1 < rows.RowCount() ? rowPosition(row + 1) : view_.Buffer().Size(), shift);
        return true;
    case Qt::Key_PageUp:
        view_.MoveCaret(rowPosition(row - view_.VisibleRows()), shift);
        return true;
    case Qt::Key_PageDown:
        view_.MoveCaret(rowPosition(row + view_.VisibleRows()), shift);
        return true;
    case Qt::Key_Home:
        view_.MoveCaret(control ? 0 : span.begin, shift);
        return true;
    case Qt::Key_End:
        view_.MoveCaret(control ? view_.Buffer().Size() : span.end, shift);
        return true;
    default:
        return false;
    }
}

void TTextViewController::InputMethod(QInputMethodEvent* event)
{
    // Only committed text is used, not text still being composed. Text with a character above
    // U+00FF is dropped whole, yet the event is accepted either way.
    const QString text = event->commitString();
    if (!text.isEmpty() && std::all_of(text.begin(), text.end(), [](QChar c) { return c.unicode() <= 0xFF; }))
        view_.Guarded(
            [this, &text] { view_.UserReplace(view_.SelectionStart(), view_.SelectionEnd(), text.toLatin1()); });
    event->accept();
}

void TTextViewController::MousePress(QMouseEvent* event)
{
    if (event->button() == Qt::LeftButton)
        view_.Guarded([this, event] {
            view_.MoveCaret(view_.PositionAt(event->position().toPoint()), event->modifiers() & Qt::ShiftModifier);
        });
}

void TTextViewController::MouseMove(QMouseEvent* event)
{
    // A move event names no button of its own; buttons() tells which are held down.
    if (!(event->buttons() & Qt::LeftButton))
        return;
    const QPoint point = event->position().toPoint();
    // Scrolls one step for each move event outside the viewport. This comes before PositionAt(),
    // so the selection is extended by the rows as they stand after the scroll.
    if (point.y() < 0)
        view_.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepSub);
    else if (point.y() > view_.viewport()->height())
        view_.verticalScrollBar()->triggerAction(QAbstractSlider::SliderSingleStepAdd);
    view_.Guarded([this, &point] { view_.MoveCaret(view_.PositionAt(point), true); });
}

void TTextViewController::MouseRelease(QMouseEvent* event)
{
    // Nothing is left to do on release; other buttons are ignored so that Qt passes them on to the
    // parent.
    event->setAccepted(event->button() == Qt::LeftButton);
}

void TTextViewController::MouseDoubleClick(QMouseEvent* event)
{
    if (event->button() != Qt::LeftButton)
        return;
    view_.Guarded([this, event] {
        const qint64 position = view_.PositionAt(event->position().toPoint());
        // The anchor goes to the word's start and the caret to its end, so a later Shift+arrow
        // extends from the end.
        view_.Select(view_.WordStart(position), view_.WordEnd(position));
    });
}

void TTextViewController::ContextMenu(QContextMenuEvent* event)
{
    // A menu not asked for by the mouse has no useful pointer position, so it opens at the caret.
    ShowMenu(event->reason() == QContextMenuEvent::Mouse ? event->globalPos()
                                                         : view_.viewport()->mapToGlobal(view_.CaretRect().center()));
}

void TTextViewController::AddTimesMenu(QMenu* menu, bool selected)
{
    // addAction() connects to triggered(), which setChecked() does not emit, so ticking an item
    // while the menu is built runs no command.
    QAction* shown = menu->addAction(MenuText(TTextView::tr("Show arrival &times"), QKeySequence(Qt::CTRL | Qt::Key_T)),
                                     &view_, [this](bool on) { view_.ShowTimes(on); });
    shown->setCheckable(true);
    shown->setChecked(view_.TimesShown());
    menu->addSeparator();
    // A QActionGroup is exclusive by default, so one form is ticked at a time. The menu owns it.
    auto* forms = new QActionGroup(menu);
    const std::pair<const char*, TTimeForm> choices[] = {{"Time of &day", TTimeForm::OfDay},
                                                         {"Since &connect", TTimeForm::SinceConnect},
                                                         {"Since the &previous row", TTimeForm::SincePreviousRow}};
    for (const auto& [caption, form] : choices) {
        QAction* item =
            menu->addAction(TTextView::tr(caption), &view_, [this, form = form] { view_.SetTimeForm(form); });
        item->setCheckable(true);
        item->setChecked(view_.TimeForm() == form);
        forms->addAction(item);
    }
    menu->addSeparator();
    QAction* breaks =
        menu->addAction(TTextView::tr("&Break rows at pauses"), &view_, [this](bool on) { view_.BreakAtPauses(on); });
    breaks->setCheckable(true);
    breaks->setChecked(view_.BreaksAtPauses());
    // Without a value from the dialog the pause stays as it was.
    menu->addAction(TTextView::tr("Pause le&ngth..."), &view_, [this] {
        if (const std::optional<qint64> pause = AskPause(&view_, view_.Pause()))
            view_.SetPause(*pause);
    });
    menu->addSeparator();
    menu->addAction(TTextView::tr("Copy &with times"), &view_,
                    [this] { view_.Guarded([this] { view_.CopyWithTimes(); }); })
        ->setEnabled(selected);
}

void TTextViewController::ShowMenu(const QPoint& globalPosition)
{
    // Lives on the stack: exec() returns once the menu has closed, and the submenu and items go
    // with it.
    QMenu menu(&view_);
    // These states are taken once, as the menu opens, and only grey items out. The commands take
    // no range from here, so they act on the selection at the time of the choice.
    const bool selected = view_.SelectionEnd() > view_.SelectionStart();
    const bool editable = view_.Rows().Editable();
    // The action is captured by copy, since the parameter it came in is gone by the time an item
    // is chosen.
    const auto guarded = [this](const std::function<void()>& action) {
        return [this, action] { view_.Guarded(action); };
    };
    const auto text = [](const char* caption, const QKeySequence& keys) {
        return MenuText(TTextView::tr(caption), keys);
    };
    menu.addAction(text("Cu&t", QKeySequence::Cut), &view_, guarded([this] { view_.Cut(); }))
        ->setEnabled(selected && editable);
    menu.addAction(text("&Copy", QKeySequence::Copy), &view_, guarded([this] { view_.Copy(); }))->setEnabled(selected);
    menu.addAction(text("&Paste", QKeySequence::Paste), &view_, guarded([this] { view_.Paste(); }))
        ->setEnabled(editable && !QGuiApplication::clipboard()->text().isEmpty());
    menu.addAction(text("&Delete", QKeySequence::Delete), &view_, guarded([this] { view_.UserRemoveSelection(); }))
        ->setEnabled(selected && editable);
    menu.addSeparator();
    // Its access key is L: A is the screen-reader items' own.
    menu.addAction(text("Se&lect All", QKeySequence::SelectAll), &view_,
                   [this] { view_.Select(0, view_.Buffer().Size()); })
        ->setEnabled(view_.Buffer().Size() > 0);
    menu.addSeparator();
    QAction* copyHex = menu.addAction(text("Copy as he&x", QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_C)), &view_,
                                      guarded([this] { view_.CopyAsHex(); }));
    copyHex->setEnabled(selected);
    menu.addAction(text("&Find...", QKeySequence::Find), &view_, [this] { view_.OpenFind(); });
    AddTimesMenu(menu.addMenu(TTextView::tr("Arri&val times")), selected);
    // One tickable item for each mode that has a switch; unticking returns to Text, as SwitchKey()
    // does.
    for (const TViewMode mode : view_.Modes()) {
        const TModeSwitch* toggle = view_.RowsOf(mode).Switch();
        if (!toggle)
            continue;
        QAction* item = menu.addAction(text(toggle->caption, toggle->keys), &view_,
                                       [this, mode](bool on) { view_.SetMode(on ? mode : TViewMode::Text); });
        item->setCheckable(true);
        item->setChecked(view_.Mode() == mode);
    }
    // Actions added to the view widget from outside follow after the view's own.
    if (!view_.actions().isEmpty()) {
        menu.addSeparator();
        AddMenuCommands(&menu, view_.actions());
    }
    menu.exec(globalPosition);
}
