// Repeat write: the dialog's Start takes the box's text as it is then and
// sends it on a timer until the count is reached, Stop, the dialog closes
// or the connection ends.
#include "form1.h"

#include "application.h"
#include "repeat_dialog.h"

void TForm1::Action_repeatWriteExecute(TObject*)
{
    if (!RepeatDialog) {
        RepeatDialog = new TRepeatDialog(this);
        RepeatDialog->OnStart = [this] { RepeatStartClick(); };
        RepeatDialog->OnStop = [this] { RepeatWrite->Stop(); };
        connect(RepeatWrite, &TRepeatWrite::Progress, RepeatDialog,
                [this](qint64 sent) { RepeatDialog->ShowProgress(sent, RepeatWrite->Count()); });
        connect(RepeatWrite, &TRepeatWrite::Stopped, RepeatDialog, [this](const QString& message) {
            RepeatDialog->ShowRunning(false);
            if (!message.isEmpty())
                ShowMessage(message);
            else
                RepeatDialog->ShowEnd(RepeatWrite->Sent(), RepeatWrite->Count());
        });
    }
    RepeatDialog->show();
    RepeatDialog->raise();
    RepeatDialog->activateWindow();
}

void TForm1::RepeatStartClick()
{
    if (!RequireConnection())
        return;
    const QByteArray bytes = WithEscape(BoxPayload(RepeatDialog->Kind()));
    const int count = RepeatDialog->Edit_count->value();
    History->Record(Edit_write->Text());
    RepeatDialog->ShowProgress(0, count);
    RepeatDialog->ShowRunning(true);
    RepeatWrite->Start(CS->Socket(), bytes, RepeatDialog->Edit_interval->value(), count);
}
