// Menus as a user opens them: the texts of their items, and one picked.
#pragma once

#include "windowfixture.h"

#include <QApplication>
#include <QContextMenuEvent>
#include <QMenu>
#include <QTimer>
#include <algorithm>
#include <functional>

namespace window {

// Opens a menu with `open` and returns the texts of its items, or of the
// items of its submenu titled `submenu` when one is given; `pick`, when
// given, is triggered once the menu has closed, before this returns.
inline QStringList MenuOpenedBy(const std::function<void()>& open, const QString& pick = {},
                                const QString& submenu = {})
{
    QStringList texts;
    QTimer::singleShot(0, [&texts, pick, submenu] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        QList<QAction*> items = menu->actions();
        if (!submenu.isEmpty()) {
            const auto titled = std::find_if(items.begin(), items.end(), [&submenu](QAction* action) {
                return action->menu() && action->text() == submenu;
            });
            items = titled == items.end() ? QList<QAction*>() : (*titled)->menu()->actions();
        }
        QAction* chosen = nullptr;
        for (QAction* action : items) {
            texts << (action->isSeparator() ? QStringLiteral("-") : action->text());
            // Found by its text, or by the text before its shortcut.
            if (action->text() == pick || action->text().section(u'\t', 0, 0) == pick)
                chosen = action;
        }
        menu->close();
        // An empty list tells a missing submenu from one whose items differ.
        if (texts.isEmpty())
            texts << QString();
        if (chosen)
            chosen->trigger();
    });
    QTimer::singleShot(5000, [] {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
    open();
    WaitFor([&texts] { return !texts.isEmpty(); }, 5000);
    // A command chosen in a menu runs from the loop once the menu has
    // closed: it runs here, before the test goes on.
    QCoreApplication::sendPostedEvents();
    return texts;
}

// The context menu of `receiver` as a right click opens it, or its submenu
// titled `submenu`.
inline QStringList ContextMenu(QWidget* receiver, const QString& pick = {}, const QString& submenu = {})
{
    return MenuOpenedBy(
        [receiver] {
            const QPoint at(5, 5);
            QContextMenuEvent event(QContextMenuEvent::Mouse, at, receiver->mapToGlobal(at));
            QApplication::sendEvent(receiver, &event);
        },
        pick, submenu);
}

}  // namespace window
