#include "menucommands.h"

#include <QAction>
#include <QMenu>
#include <QPointer>

QString MenuText(const QString& text, const QKeySequence& shortcut)
{
    if (shortcut.isEmpty())
        return text;
    return text + QLatin1Char('\t') + shortcut.toString(QKeySequence::NativeText);
}

void AddMenuCommands(QMenu* menu, const QList<QAction*>& commands)
{
    for (QAction* command : commands) {
        if (command->isSeparator()) {
            menu->addSeparator();
            continue;
        }
        // A submenu is rebuilt the same way, so its commands wait for the
        // menu to close too.
        if (QMenu* commands = command->menu()) {
            QMenu* sub = menu->addMenu(commands->icon(), commands->title());
            sub->menuAction()->setEnabled(command->isEnabled());
            AddMenuCommands(sub, commands->actions());
            continue;
        }
        // The menu's item stands for the command and goes with the menu.
        QAction* item = menu->addAction(command->icon(), MenuText(command->text(), command->shortcut()));
        item->setShortcuts(command->shortcuts());
        item->setShortcutContext(Qt::WidgetShortcut);
        item->setEnabled(command->isEnabled());
        item->setCheckable(command->isCheckable());
        item->setChecked(command->isChecked());
        item->setToolTip(command->toolTip());
        QObject::connect(item, &QAction::triggered, command, [target = QPointer<QAction>(command)] {
            if (target)
                QMetaObject::invokeMethod(target, &QAction::trigger, Qt::QueuedConnection);
        });
    }
}
