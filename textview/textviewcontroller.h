// What the user does to a TTextView with the keys, the mouse and its
// context menu, turned into the view's commands. The view hands its input
// events here; whatever a command throws goes to the view's edit failure
// handler.
#pragma once

class QContextMenuEvent;
class QEvent;
class QInputMethodEvent;
class QKeyEvent;
class QMenu;
class QMouseEvent;
class QPoint;
class TTextView;

class TTextViewController {
public:
    explicit TTextViewController(TTextView& view) : view_(view) {}

    // Takes the keys that open the menu, before Qt's own handling of keys;
    // true when it did.
    bool MenuKey(QEvent* event);
    void Key(QKeyEvent* event);
    void InputMethod(QInputMethodEvent* event);
    void MousePress(QMouseEvent* event);
    void MouseMove(QMouseEvent* event);
    void MouseRelease(QMouseEvent* event);
    void MouseDoubleClick(QMouseEvent* event);
    void ContextMenu(QContextMenuEvent* event);

private:
    void Typed(QKeyEvent* event);
    bool MoveKey(QKeyEvent* event);
    bool SwitchKey(QKeyEvent* event);
    void ShowMenu(const QPoint& globalPosition);
    void AddTimesMenu(QMenu* menu, bool selected);

    TTextView& view_;
};
