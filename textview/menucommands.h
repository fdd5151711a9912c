// The commands a widget offers in its context menu besides the menu's own
// items. Chosen there, a command runs only once the menu has closed and the
// key or click that chose it has been handled, so that a box or dialog it
// opens starts from the program's own loop, not from inside the menu's
// handling of that key or click, which would go on to reach the box.
#pragma once

#include <QList>

#include <QKeySequence>
#include <QString>

class QAction;
class QMenu;

void AddMenuCommands(QMenu* menu, const QList<QAction*>& commands);

// An item's text with its shortcut after a tab, as Qt's own items carry
// it: the menu shows it in its column, and a screen reader speaks it with
// the item's name.
QString MenuText(const QString& text, const QKeySequence& shortcut);
