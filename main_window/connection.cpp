// Opening and closing the connection, the status text, the endpoint display
// and the socket error report.
#include "form1.h"

#include "reconnect.h"
#include "sessionnotes.h"

#include "announce.h"
#include "application.h"
#include "bytecount.h"
#include "sysutils.h"

#include <utility>

void TForm1::Button_connectClick(TObject*)
{
    Reconnect->Restart();
    CS->SetPort(StrToInt(Edit_port->Text()));
    CS->SetAddress(Edit_adresa->Text());
    bool opened = true;
    QString why;
    try {
        CS->SetActive(true);
        Button_disconnect->setEnabled(true);
        Button_write->setEnabled(true);
    } catch (const Exception& e) {
        opened = false;
        why = e.Message();
    } catch (...) {
        opened = false;
    }
    // Emptied before the box: it leaves the window usable, and closing it
    // late must not erase what a newer connection has received meanwhile.
    Memo1->Clear();
    // The short phrase is the body and the long sentence the title, the
    // reverse of the usual: users know the box by it, so it stays.
    if (!opened)
        SystemMessageBox(nullptr, QStringLiteral("Chyba pripojenia"),
                         QStringLiteral("Nepodarilo sa pripojenie k danemu zariadeniu"), QMessageBox::Ok,
                         QMessageBox::NoIcon, why);
}

void TForm1::Button_disconnectClick(TObject*)
{
    // Waiting for the next try, nothing is open that the close could end.
    if (Reconnect->Stop())
        SetStatus(QStringLiteral("Disconnected"));
    CS->SetActive(false);
    ResetRemoteLabels();
    Button_disconnect->setEnabled(false);
    Button_write->setEnabled(false);
}

// Quitting while connected ends the connection as Disconnect does: what was
// never handed to the system is counted and told, and what it took goes on
// to the device after the window has gone, which the program waits for.
void TForm1::DisconnectOnClose()
{
    if (CS->Active())
        Button_disconnectClick(Button_disconnect);
}

void TForm1::CSConnecting(TObject*, TCustomWinSocket*)
{
    const QString status = QStringLiteral("Connecting with ") + Edit_adresa->Text();
    if (Reconnect->Automatic())
        ShowStatus(status);
    else
        SetStatus(status);
    Reconnect->Arm();
    CertificateRefused = false;
}

void TForm1::CSConnect(TObject*, TCustomWinSocket*)
{
    TCustomWinSocket* socket = CS->Socket();
    SetStatus(QStringLiteral("Connected"));
    Reconnect->Connected();
    Edit_host->setText(socket->LocalHost());
    L_rhost->SetCaption(QString());
    socket->LookupRemoteHost([this](const QString& name) { L_rhost->SetCaption(name); });
    L_rport->SetCaption(QString::number(socket->RemotePort()));
    L_radress->SetCaption(socket->RemoteAddress());
    DatagramNotice.clear();
    ShowDatagramPeer();
    Label_dropped->setVisible(false);
    DroppedTimer->stop();
    DroppedSpoken = 0;
}

void TForm1::CSDisconnect(TObject*, TCustomWinSocket* Socket)
{
    RepeatWrite->Stop();
    ResetRemoteLabels();
    ShowDatagramPeer();
    SetStatus(QStringLiteral("Disconnected"));
    ShowTlsSession(QString());
    if (ReconnectWanted())
        ScheduleReconnect(QStringLiteral("connection ended"));
    // Whatever the connection had not yet handed to the system is lost with
    // it; the user must know the device did not get everything.
    if (const qint64 unsent = Socket->PendingBytes(); unsent > 0)
        ShowMessage(UnsentText(unsent));
    if (const qint64 unread = Socket->UnreadBytes(); unread > 0)
        ShowMessage(UnreadText(unread));
}

void TForm1::CSWrite(TObject*, TCustomWinSocket*)
{
    SetStatus(QStringLiteral("LAN Write"));
}

void TForm1::CSError(TObject*, TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode)
{
    const QString message = ErrorKindText(TErrorKind(ErrorEvent));
    if (ReconnectOnError(Socket, ErrorEvent, message)) {
        ErrorCode = 0;
        return;
    }
    // The user's own Cancel: told in words, not by a second box that needs
    // its own key press.
    if (std::exchange(CertificateRefused, false) && ErrorEvent == eeConnect) {
        ShowStatus(QStringLiteral("LAN Error"));
        Announce(this, Socket->ErrorReason());
        ErrorCode = 0;
        return;
    }
    // The fixed text tells what failed; the system's reason below it tells why.
    ShowMessage(message, Socket->ErrorReason());
    // A connection that ended first, or while the box was open, keeps the
    // status its end gave it: it is over, not in error.
    if (Socket->Connected() || (ErrorEvent != eeSend && ErrorEvent != eeReceive && ErrorEvent != eeDisconnect))
        SetStatus(QStringLiteral("LAN Error"));
    ErrorCode = 0;
}
