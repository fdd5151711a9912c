// The record of the session, from the program's start, and the window that
// shows it.
#include "form1.h"

#include "arrival_clock.h"
#include "messagelog.h"
#include "received_speech.h"
#include "sessionlogwindow.h"

void TForm1::CreateSessionLog()
{
    // A share of the view's budget: the log is for looking back, the view
    // for what came.
    SessionRecord = new TSessionRecord(ReceiveBudget / 4);
    // Through the framing, which passes everything but received bytes as
    // it came.
    MessageLog = new TMessageLog(SessionRecord, this);
    SessionTap->Attach(MessageLog);
    // The view's arrival times come from the same stamps as the log's.
    ArrivalClock = new TArrivalClock(Memo1);
    SessionTap->Attach(ArrivalClock);
    Action_sessionLog =
        AddAction(Memo1, "Action_sessionLog", QStringLiteral("Session &log..."), {QKeySequence(Qt::CTRL | Qt::Key_L)},
                  Qt::WindowShortcut, &TForm1::Action_sessionLogExecute);
}

void TForm1::SessionRecordShares(qint64 at, qint64 count, const char* read)
{
    // The view keeps the bytes just received: the record reads them there
    // rather than holding a second copy, also when its rows are messages
    // cut from them.
    const char* bytes = nullptr;
    std::shared_ptr<const char> memory = Memo1->Store().Share(at, count, &bytes);
    if (read)
        SessionRecord->ReferRead(std::move(memory), TTextBuffer::kShareBytes, bytes, read, count);
    else
        SessionRecord->Refer(std::move(memory), TTextBuffer::kShareBytes, bytes, count);
}

void TForm1::Action_sessionLogExecute(TObject*)
{
    if (!SessionLog)
        SessionLog = new TSessionLogWindow(SessionRecord, this);
    ReceivedSpeech->QuietWhileActive(SessionLog);
    SessionLog->show();
    SessionLog->raise();
    SessionLog->activateWindow();
}
