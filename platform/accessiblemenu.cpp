/*
 * Describes a QMenu to screen readers as a parent whose children stand for its actions. The
 * factory at the end makes the menu's interface, which gets its children from ItemOf; that returns
 * the interface already registered for an action or registers a new one. An item leads up to its
 * menu and down to its submenu, and a submenu names that item as its parent, so walks in both
 * directions agree. Texts and states are read from the action and menu at each query, not stored.
 */
#include "accessiblemenu.h"

#include <QAccessibleWidget>
#include <QAction>
#include <QMenu>
#include <QPointer>

namespace {

// The text without its access-key marks, "&&" read as "&".
QString WithoutAccessKey(const QString& text)
{
    QString plain;
    plain.reserve(text.size());
    for (qsizetype i = 0; i < text.size(); ++i) {
        // Skips the mark and copies the next character unexamined, so "&Save && exit" becomes
        // "Save & exit". A single "&" at the very end has nothing to mark and is kept.
        if (text[i] == u'&' && i + 1 < text.size())
            ++i;
        plain += text[i];
    }
    return plain;
}

QAccessibleInterface* ItemOf(QMenu* menu, QAction* action);

// One action of one menu. Apart from isValid, the methods use the two pointers unchecked, so they
// may be called only while isValid holds.
class TMenuItemAccessible : public QAccessibleInterface, public QAccessibleActionInterface {
public:
    TMenuItemAccessible(QMenu* menu, QAction* action) : menu_(menu), action_(action) {}

    bool isValid() const override { return action_ && menu_; }
    QObject* object() const override { return action_; }
    QAccessibleInterface* parent() const override { return QAccessible::queryAccessibleInterface(menu_.data()); }
    QAccessibleInterface* child(int index) const override
    {
        // The submenu's popup is the item's single child, so index 0 is the one valid index.
        return index == 0 && action_->menu() ? QAccessible::queryAccessibleInterface(action_->menu()) : nullptr;
    }
    int childCount() const override { return action_->menu() ? 1 : 0; }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // Compares the objects behind the interfaces, not the interface pointers.
        return child && action_->menu() && child->object() == action_->menu() ? 0 : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        QAccessibleInterface* sub = child(0);
        return sub && sub->rect().contains(x, y) ? sub : nullptr;
    }

    QString text(QAccessible::Text t) const override
    {
        // A submenu's item is otherwise a plain item: nothing said that
        // Right opens it.
        if (t == QAccessible::Name) {
            // A stored full text is used as it stands, while the action's own text loses its marks
            // first: "&Recent" with a submenu is told as "Recent", then a tab and the hint.
            const QVariant full = action_->property(kFullMenuText);
            return (full.isValid() ? full.toString() : WithoutAccessKey(action_->text())) +
                   (action_->menu() ? QStringLiteral("\tsubmenu, Right opens") : QString());
        }
        if (t == QAccessible::Accelerator)
            return action_->shortcut().toString(QKeySequence::NativeText);
        return {};
    }
    void setText(QAccessible::Text, const QString&) override {}

    QAccessible::Role role() const override
    {
        // Tested first, so that a separator stays one even if it is checkable.
        if (action_->isSeparator())
            return QAccessible::Separator;
        return action_->isCheckable() ? QAccessible::CheckBox : QAccessible::MenuItem;
    }
    QAccessible::State state() const override
    {
        QAccessible::State s;
        // Every item of a closed menu counts as invisible, whatever its action says.
        s.invisible = !menu_->isVisible() || !action_->isVisible();
        s.focused = menu_->activeAction() == action_;
        s.focusable = true;
        s.disabled = action_->isSeparator() || !action_->isEnabled();
        s.checkable = action_->isCheckable();
        s.checked = action_->isChecked();
        return s;
    }
    QRect rect() const override
    {
        const QRect local = menu_->actionGeometry(action_);
        // actionGeometry counts from the menu's corner, but accessibility works in screen
        // coordinates: an item at (0, 24) in a menu at (200, 100) is reported at (200, 124).
        return local.translated(menu_->mapToGlobal(QPoint(0, 0)));
    }

    void* interface_cast(QAccessible::InterfaceType type) override
    {
        // The cast matters because the result is a void pointer: the action interface is the
        // second base and lies at another address than the object's start.
        return type == QAccessible::ActionInterface ? static_cast<QAccessibleActionInterface*>(this) : nullptr;
    }
    QStringList actionNames() const override
    {
        if (action_->isSeparator())
            return {};
        return {action_->menu() ? showMenuAction() : pressAction()};
    }
    void doAction(const QString& name) override
    {
        if (!action_->isEnabled())
            return;
        if (name == pressAction())
            action_->trigger();
        else if (name == showMenuAction())
            menu_->setActiveAction(action_);
    }
    QStringList keyBindingsForAction(const QString&) const override { return {}; }

private:
    // Both turn null when their object is destroyed, which is how isValid notices that the item is
    // gone.
    QPointer<QMenu> menu_;
    QPointer<QAction> action_;
};

// As Qt's own, but its items are the ones above, each made once and kept
// with its action.
class TMenuAccessible : public QAccessibleWidget {
public:
    explicit TMenuAccessible(QMenu* menu) : QAccessibleWidget(menu, QAccessible::PopupMenu) {}

    int childCount() const override { return int(Menu()->actions().size()); }
    QAccessibleInterface* child(int index) const override
    {
        // Indexes run over all actions, separators and hidden ones included, as in childCount and
        // indexOfChild; the three must keep counting alike.
        const QList<QAction*> actions = Menu()->actions();
        return index >= 0 && index < actions.size() ? ItemOf(Menu(), actions[index]) : nullptr;
    }
    int indexOfChild(const QAccessibleInterface* child) const override
    {
        // An object that is no action casts to null, which is not in the list, so the answer is
        // -1.
        return child ? int(Menu()->actions().indexOf(qobject_cast<QAction*>(child->object()))) : -1;
    }
    QAccessibleInterface* childAt(int x, int y) const override
    {
        QAction* action = Menu()->actionAt(Menu()->mapFromGlobal(QPoint(x, y)));
        return action && !action->isSeparator() ? ItemOf(Menu(), action) : nullptr;
    }
    QString text(QAccessible::Text t) const override
    {
        const QString text = QAccessibleWidget::text(t);
        return text.isEmpty() && t == QAccessible::Name ? Menu()->windowTitle() : text;
    }
    // A submenu belongs to its item in the menu that opens it.
    QAccessibleInterface* parent() const override
    {
        auto* opener = qobject_cast<QMenu*>(Menu()->parentWidget());
        // Having a menu as parent widget is not enough: the opener must also list this menu's
        // action, or the default parent is used.
        if (opener && opener->actions().contains(Menu()->menuAction()))
            return ItemOf(opener, Menu()->menuAction());
        return QAccessibleWidget::parent();
    }

private:
    QMenu* Menu() const { return static_cast<QMenu*>(widget()); }
};

QAccessibleInterface* ItemOf(QMenu* menu, QAction* action)
{
    // Looking up first keeps one interface per action, so repeated queries return the same object.
    if (QAccessibleInterface* known = QAccessible::queryAccessibleInterface(action))
        return known;
    QAccessibleInterface* item = new TMenuItemAccessible(menu, action);
    // Hands the new item to Qt's cache, which finds it for later lookups and deletes it with the
    // action.
    QAccessible::registerAccessibleInterface(item);
    return item;
}

}  // namespace

QAccessibleInterface* MenuAccessibleFactory(const QString& className, QObject* object)
{
    // Qt asks with each class name up the inheritance chain, so classes derived from QMenu get
    // here too. Null leaves the object to other factories.
    if (className == u"QMenu" && object && object->isWidgetType())
        return new TMenuAccessible(static_cast<QMenu*>(object));
    return nullptr;
}
