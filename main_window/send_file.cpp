// The end of a Send File, and stopping one.
#include "form1.h"

#include "announce.h"
#include "application.h"
#include "sendprogress.h"

// FileStream is null when no file is being sent. The window is not reset here but in
// FileStreamFinished, once the stream reports its end.
void TForm1::Action_stopSendingExecute(TObject*)
{
    if (FileStream)
        FileStream->Stop();
}

// Puts the window back into its idle state first and reports afterwards, because a message box
// waits for the user and the controls must be right by then.
void TForm1::FileStreamFinished(const TFileStream::TResult& result)
{
    // Deleted only once control is back in the event loop, so the stream outlives this call even
    // if the call came from it.
    FileStream->deleteLater();
    FileStream = nullptr;
    Action_stopSending->setEnabled(false);
    // Stops the bar's timers and lets go of the stream.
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
        tell(QStringLiteral("Sending stopped: %1 of the file's %2 bytes were sent.")
                 .arg(result.sent)
                 .arg(result.sizeAtEnd));
        break;
    case TFileStream::TEnd::ReadFailed:
        tell(QStringLiteral("The file could not be read: %1. %2 of its %3 bytes were sent.")
                 .arg(result.error)
                 .arg(result.sent)
                 .arg(result.sizeAtEnd));
        break;
    // A complete send is noted and announced without a box; only a file whose size changed
    // meanwhile brings one up.
    case TFileStream::TEnd::Complete: {
        const QString sent = result.sent == 1 ? QStringLiteral("sent 1 byte from %1").arg(name)
                                              : QStringLiteral("sent %1 bytes from %2").arg(result.sent).arg(name);
        SessionTap->Note(sent);
        Announce(Btn_sendFile, sent);
        if (result.sizeAtEnd != result.sizeAtStart)
            tell(QStringLiteral("The file changed size while it was sent: %1 bytes at the start, %2 at the "
                                "end. %3 bytes were sent, the file's as read.")
                     .arg(result.sizeAtStart)
                     .arg(result.sizeAtEnd)
                     .arg(result.sent));
        break;
    }
    // Listed by name instead of a default, so that a compiler can warn when an end is added and
    // not handled.
    case TFileStream::TEnd::Running:
    case TFileStream::TEnd::ConnectionEnded:
        break;
    }
}
