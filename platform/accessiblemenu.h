// What a screen reader is told of a popup menu's items. Qt's own items are
// all plain menu items: a check item that is not ticked says nothing of it,
// since Qt does not pass on that it can be ticked. Here a check item is a
// check box, which a screen reader speaks as "checked" or "not checked".
#pragma once

// A menu item whose text is shortened to fit on the screen keeps its whole
// text in this property of its action; a screen reader is told that.
inline constexpr char kFullMenuText[] = "fullMenuText";

class QAccessibleInterface;
class QObject;
class QString;

// For QAccessible::installFactory: the interface of a QMenu.
QAccessibleInterface* MenuAccessibleFactory(const QString& className, QObject* object);
