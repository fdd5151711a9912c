// Trying again by itself after the device closed or reset the connection or
// a connect failed, with waits that double from 1 s up to half a minute,
// until the connection is back, the user presses Disconnect or turns the
// item off. The view is kept across tries, and only the user's own Connect
// shows a box when it fails.
#include "form1.h"

#include "announce.h"
#include "application.h"
#include "reconnect.h"
#include "sysutils.h"

#include <QRegularExpression>

void TForm1::CreateReconnect()
{
    Action_reconnect = AddCheckItem("Action_reconnect", QStringLiteral("&Reconnect when the connection ends"),
                                    &TForm1::Action_reconnectExecute);
    Reconnect = new TReconnect(this);
    ReconnectTimer = Reconnect->Timer();
    Reconnect->OnTry = [this] { ReconnectTimerTimer(this); };
    Reconnect->OnTick = [this] { ShowReconnectWait(); };
}

void TForm1::Action_reconnectExecute(TObject*)
{
    CS->SetKeepListening(Action_reconnect->isChecked());
    if (!Action_reconnect->isChecked() && Reconnect->Stop())
        SetStatus(QStringLiteral("Disconnected"));
}

void TForm1::ReconnectTimerTimer(TObject*)
{
    try {
        CS->SetActive(true);
    } catch (const Exception&) {
        // A try that cannot even start is no reason to stop trying; its
        // OnDisconnect may have scheduled the next one already.
        if (!Reconnect->Waiting())
            ScheduleReconnect(QStringLiteral("could not start"));
    }
}

bool TForm1::ReconnectWanted() const
{
    // A device that dialled in is listened for again by the socket itself,
    // whether or not listening is still ticked for the next Connect.
    return Action_reconnect->isChecked() && Reconnect->Armed() && !CS->ListenMode() && !CS->Socket()->Listening();
}

void TForm1::ScheduleReconnect(const QString& why)
{
    const int seconds = Reconnect->Schedule();
    ShowReconnectWait();
    // One line per try, with its reason: the statuses of a try that failed
    // by itself are shown, not spoken.
    Announce(this, Reconnect->Try() > 1
                       ? QStringLiteral("try %1 %2, next in %3 s").arg(Reconnect->Try() - 1).arg(why).arg(seconds)
                       : QStringLiteral("%1, try 1 in %2 s").arg(why).arg(seconds));
}

void TForm1::ShowReconnectWait()
{
    ShowStatus(QStringLiteral("Reconnecting in %1 s (try %2)").arg(Reconnect->SecondsLeft()).arg(Reconnect->Try()));
}

bool TForm1::ReconnectOnError(TCustomWinSocket* Socket, TErrorEvent ErrorEvent, const QString& message)
{
    if (!Action_reconnect->isChecked())
        return false;
    if (ErrorEvent == eeDisconnect) {
        // A reset ends the connection as the device's close does, so that
        // the next try, or the next device, can follow.
        Socket->EndConnection();
        return true;
    }
    if (ErrorEvent != eeConnect || !ReconnectWanted())
        return false;
    const bool usersOwn = !Reconnect->Automatic();
    if (usersOwn)
        SetStatus(QStringLiteral("LAN Error"));
    else
        ShowStatus(QStringLiteral("LAN Error"));
    // Scheduled before the box, which waits for the user: the tries go on
    // meanwhile.
    // Spoken: the system's words without its number.
    QString why = QString(Socket->ErrorReason()).remove(QRegularExpression(QStringLiteral(" \\([0-9]+\\)$")));
    if (!why.isEmpty())
        why[0] = why[0].toLower();
    ScheduleReconnect(why);
    if (usersOwn)
        ShowMessage(message, Socket->ErrorReason());
    return true;
}
