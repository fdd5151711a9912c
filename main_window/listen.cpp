// Waiting for a device that dials in: Connect listens instead of dialling
// out, and the device's connection is then handled as an outgoing one.
#include "form1.h"

void TForm1::Action_listenExecute(TObject*)
{
    CS->SetListenMode(Action_listen->isChecked());
}

void TForm1::CSListen(TObject*, TCustomWinSocket* Socket)
{
    SetStatus(QStringLiteral("Listening on ") + Socket->ListenEndpoint());
}
