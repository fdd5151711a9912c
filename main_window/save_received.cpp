// Keeping what was received: the view's bytes exactly, whatever they are,
// written in the background so that a large view does not stop the window.
#include "form1.h"

#include "../platform/application.h"

void TForm1::Action_saveReceivedExecute(TObject*)
{
    if (ReceivedSave->Busy() || !SaveDialog1->Execute())
        return;
    // The view at this moment; data arriving meanwhile is not in the file.
    const TByteSnapshot snapshot = Memo1->Store().Snapshot();
    Action_saveReceived->setEnabled(false);
    ReceivedSave->Start(SaveDialog1->FileName(), snapshot.Size(),
                        [snapshot](qint64 position, qint64* length) { return snapshot.Piece(position, length); });
}

void TForm1::ReceivedSaveFinished(const QString& path, const QString& error)
{
    Action_saveReceived->setEnabled(true);
    if (!error.isEmpty())
        ShowMessage(WithFullStop(QStringLiteral("The received data was not saved to \"%1\": %2").arg(path, error)));
}
