// Keeping what was received: the view's bytes exactly, whatever they are,
// written in the background so that a large view does not stop the window.
#include "form1.h"

#include "announce.h"
#include "application.h"
#include "sysutils.h"
#include "bytecount.h"
#include "sessionlogwindow.h"
#include "waitwindow.h"

#include <QFileInfo>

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
    if (!error.isEmpty()) {
        ShowMessage(WithFullStop(QStringLiteral("The received data was not saved to \"%1\": %2").arg(path, error)));
        return;
    }
    const QString name = QFileInfo(path).fileName();
    const qint64 size = ReceivedSave->Size();
    Announce(Memo1, QStringLiteral("saved %1 to %2").arg(ByteCount(size), name));
}

// The user asked for the file: a save still running when the window closes
// is finished first. Sharing the view's memory, it is mostly quick; a slow
// disk shows a small window that can cancel it, and a cancelled save says so.
void TForm1::FormClose(TObject*)
{
    DisconnectOnClose();
    if (SessionLog)
        SessionLog->FinishSaving();
    const TWaitResult result = WaitWithWindow({
        .name = QStringLiteral("SaveProgress"),
        .text = [this] { return QStringLiteral("Saving received data to \"%1\"...").arg(ReceivedSave->Path()); },
        .done = [this] { return !ReceivedSave->Busy(); },
        .owner = this,
    });
    if (result == TWaitResult::Done)
        return;
    ReceivedSave->Cancel();
    WaitWithWindow({
        .name = QStringLiteral("SaveProgress"),
        .text = [] { return QStringLiteral("Cancelling the save..."); },
        .done = [this] { return !ReceivedSave->Busy(); },
        .owner = this,
    });
}
