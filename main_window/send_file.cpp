// The end of a Send File, and stopping one.
#include "form1.h"

#include "announce.h"
#include "application.h"
#include "bytecount.h"
#include "sendprogress.h"

// FileStream is null when no file is being sent. The window is not reset here but in
// FileStreamFinished, once the stream reports its end.
void TForm1::Action_stopSendingExecute(TObject*)
{
    if (FileStream)
        FileStream->Stop();
}

// Seen for a few seconds where the progress bar was, as a screen reader
// hears it; shorter where the status bar has little room.
void TForm1::ShowSent(qint64 sent, const QString& name)
{
    const QString count = ByteCount(sent);
    Label_sent->SetForms({QStringLiteral("Sent %1 from %2").arg(count, name), QStringLiteral("Sent %1").arg(count),
                          QStringLiteral("Sent")});
    Label_sent->show();
    SentTimer->start();
}

void TForm1::SentTimerTimer(TObject*)
{
    Label_sent->hide();
}

void TForm1::FileStreamFinished(const TFileStream::TResult& result)
{
    FileStream->deleteLater();
    FileStream = nullptr;
    Action_stopSending->setEnabled(false);
    ProgressBar_send->Finish();
    Btn_sendFile->setEnabled(true);
    const QString name = FileStreamName;
    // The session log keeps a file's bytes as counts: it names the file here.
    const auto tell = [this](const QString& text) {
        SessionTap->Note(text);
        ShowMessage(text);
    };
    // A connection that ended has told already what it left unsent.
    switch (result.end) {
    case TFileStream::TEnd::Stopped:
        tell(QStringLiteral("Sending stopped: %1 of the file's %2 were sent.")
                 .arg(GroupedCount(result.sent), ByteCount(result.sizeAtEnd)));
        break;
    case TFileStream::TEnd::ReadFailed:
        tell(QStringLiteral("The file could not be read: %1. %2 of its %3 were sent.")
                 .arg(result.error, GroupedCount(result.sent), ByteCount(result.sizeAtEnd)));
        break;
    case TFileStream::TEnd::Complete: {
        const QString sent = QStringLiteral("sent %1 from %2").arg(ByteCount(result.sent), name);
        SessionTap->Note(sent);
        Announce(Btn_sendFile, sent);
        ShowSent(result.sent, name);
        if (result.sizeAtEnd != result.sizeAtStart)
            tell(QStringLiteral("The file changed size while it was sent: %1 at the start, %2 at the "
                                "end. %3 were sent, the file's as read.")
                     .arg(ByteCount(result.sizeAtStart), GroupedCount(result.sizeAtEnd), ByteCount(result.sent)));
        break;
    }
    case TFileStream::TEnd::Running:
    case TFileStream::TEnd::ConnectionEnded:
        break;
    }
}
