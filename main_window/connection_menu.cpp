// The "Connection" submenu of the address box's context menu: the choices
// of how to reach the device, which change what Connect does rather than
// the window, and the TLS session's own reports.
#include "form1.h"

#include "announce.h"
#include "application.h"
#include "certificatedialog.h"
#include "sessionnotes.h"
#include "tlscontext.h"
#include "transports.h"

#include <QMenu>

void TForm1::CreateConnectionMenu()
{
    Menu_connection = new QMenu(QStringLiteral("Connection"), Edit_adresa);
    Menu_connection->setObjectName(QStringLiteral("Menu_connection"));
    Edit_adresa->addAction(Menu_connection->menuAction());
    Action_listen =
        AddCheckItem("Action_listen", QStringLiteral("&Listen for the device"), &TForm1::Action_listenExecute);
    CreateReconnect();
    Action_useTls = new QAction(QString::fromLatin1(FindTransport(u"tls")->menuText), Menu_connection);
    Action_useTls->setObjectName(QStringLiteral("Action_useTls"));
    Action_useTls->setCheckable(true);
    connect(Action_useTls, &QAction::triggered, this,
            [this] { Dispatch([this] { Action_useTlsExecute(Action_useTls); }); });
    Menu_connection->addAction(Action_useTls);
    CreateUdpItem();
    // The menu closes as an item is ticked, before a screen reader could
    // say the item's new state; only the user's own ticks are told.
    for (QAction* action : Menu_connection->actions())
        connect(action, &QAction::triggered, this, [this, action] { SayChecked(action); });
}

void TForm1::SayChecked(const QAction* action)
{
    Announce(Edit_adresa, action->iconText() + (action->isChecked() ? QStringLiteral(" on") : QStringLiteral(" off")));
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

void TForm1::Action_useTlsExecute(TObject*)
{
    // The system's trust store, unless the command line said otherwise;
    // made when first needed, as reading it takes a moment.
    if (Action_useTls->isChecked() && !TlsContext) {
        Action_useTls->setChecked(false);
        TlsContext = std::make_shared<TTlsContext>(TTlsOptions{});
        Action_useTls->setChecked(true);
    }
    CS->SetTls(Action_useTls->isChecked() ? TlsContext : nullptr);
    if (Action_useTls->isChecked())
        Action_useUdp->setChecked(false);
}

void TForm1::UseTls(std::shared_ptr<TTlsContext> context)
{
    TlsContext = std::move(context);
    Action_useTls->setChecked(TlsContext != nullptr);
    CS->SetTls(TlsContext);
    if (TlsContext)
        Action_useUdp->setChecked(false);
}

void TForm1::CSCertificate(TObject*, TCustomWinSocket*, const TCertificate& Certificate, bool& Trust)
{
    Trust =
        TCertificateDialog::Execute(Certificate, QStringLiteral("%1 port %2").arg(CS->Address()).arg(CS->Port()), this);
    CertificateRefused = !Trust;
}

void TForm1::CSSession(TObject*, TCustomWinSocket* Socket)
{
    const QString session = SessionText(Socket->TlsSession(), Socket->Renegotiations());
    ShowTlsSession(session);
    if (Socket->Renegotiations() == 0)
        Announce(this, QStringLiteral("Connected over %1").arg(session.section(u',', 0, 0)));
}

// The status texts stay as they are: the session shows in the status bar's
// tip, and screen readers get it as the bar's description.
void TForm1::ShowTlsSession(const QString& session)
{
    const QString tip = session.isEmpty() ? QString() : QStringLiteral("TLS session: %1").arg(session);
    StatusBar1->setToolTip(tip);
    StatusBar1->setStatusTip(tip);
    StatusBar1->setAccessibleDescription(tip);
}
