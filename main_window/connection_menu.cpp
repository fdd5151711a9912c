// The "Connection" submenu of the address box's context menu: the choices
// of how to reach the device, which change what Connect does rather than
// the window.
#include "form1.h"

#include "../platform/application.h"

#include <QMenu>

void TForm1::CreateConnectionMenu()
{
    Menu_connection = new QMenu(QStringLiteral("Connection"), Edit_adresa);
    Menu_connection->setObjectName(QStringLiteral("Menu_connection"));
    Edit_adresa->addAction(Menu_connection->menuAction());
    Action_listen = AddCheckItem("Action_listen", QStringLiteral("&Listen for the device"),
                                 &TForm1::Action_listenExecute);
    CreateReconnect();
}

QAction* TForm1::AddCheckItem(const char* name, const QString& text, void (TForm1::*handler)(TObject*))
{
    auto* action = Menu_connection->addAction(text);
    action->setObjectName(QString::fromLatin1(name));
    action->setCheckable(true);
    // Toggled, not triggered: the command line ticks items too.
    connect(action, &QAction::toggled, this, [this, action, handler] { Dispatch([&] { (this->*handler)(action); }); });
    return action;
}
