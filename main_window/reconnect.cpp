// Trying again by itself after the device closed or reset the connection or
// a connect failed, with waits that double from 1 s up to half a minute,
// until the connection is back, the user presses Disconnect or turns the
// item off. The view is kept across tries, and only the user's own Connect
// shows a box when it fails.
#include "form1.h"

#include "application.h"
#include "backoff.h"
#include "sysutils.h"

void TForm1::CreateReconnect()
{
    Action_reconnect = AddCheckItem("Action_reconnect", QStringLiteral("&Reconnect when the connection ends"),
                                    &TForm1::Action_reconnectExecute);
    ReconnectTimer = new QTimer(this);
    ReconnectTimer->setObjectName(QStringLiteral("ReconnectTimer"));
    ReconnectTimer->setSingleShot(true);
    ReconnectTimer->setTimerType(Qt::PreciseTimer);
    connect(ReconnectTimer, &QTimer::timeout, this, [this] { Dispatch([this] { ReconnectTimerTimer(this); }); });
}

void TForm1::Action_reconnectExecute(TObject*)
{
    CS->SetKeepListening(Action_reconnect->isChecked());
    if (!Action_reconnect->isChecked() && StopReconnecting())
        SetStatus(QStringLiteral("Disconnected"));
}

void TForm1::ReconnectTimerTimer(TObject*)
{
    ReconnectAutomatic = true;
    try {
        CS->SetActive(true);
    } catch (const Exception&) {
        // A try that cannot even start is no reason to stop trying; its
        // OnDisconnect may have scheduled the next one already.
        if (!ReconnectTimer->isActive())
            ScheduleReconnect();
    }
}

bool TForm1::ReconnectWanted() const
{
    // A device that dialled in is listened for again by the socket itself,
    // whether or not listening is still ticked for the next Connect.
    return Action_reconnect->isChecked() && ReconnectArmed && !CS->ListenMode() && !CS->Socket()->Listening();
}

void TForm1::ScheduleReconnect()
{
    ++ReconnectTry;
    const int seconds = ReconnectDelaySeconds(ReconnectTry);
    SetStatus(QStringLiteral("Reconnecting in %1 s (try %2)").arg(seconds).arg(ReconnectTry));
    ReconnectTimer->start(seconds * 1000);
}

bool TForm1::RestartReconnecting()
{
    ReconnectAutomatic = false;
    ReconnectTry = 0;
    const bool waiting = ReconnectTimer->isActive();
    ReconnectTimer->stop();
    return waiting;
}

bool TForm1::StopReconnecting()
{
    ReconnectArmed = false;
    return RestartReconnecting();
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
    const bool usersOwn = !ReconnectAutomatic;
    SetStatus(QStringLiteral("LAN Error"));
    // Scheduled before the box, which waits for the user: the tries go on
    // meanwhile.
    ScheduleReconnect();
    if (usersOwn)
        ShowMessage(message, Socket->ErrorReason());
    return true;
}
