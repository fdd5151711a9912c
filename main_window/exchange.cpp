// Sending a text, sending a file, showing received data, clearing the view.
#include "form1.h"

#include "announce.h"
#include "arrival_clock.h"
#include "application.h"
#include "bytecount.h"
#include "fileio.h"
#include "messagelog.h"
#include "received_speech.h"
#include "sendprogress.h"
#include "sysutils.h"

#include <QDeadlineTimer>
#include <QFileInfo>
#include <cstring>

namespace {

const QString kNoConnection = QStringLiteral("Nie je vytvorene aktivne spojenie s RemoteHost");
constexpr qsizetype kReceivePerEvent = 4 << 20;
// Memory touched for the first time can be many times slower than memory
// reused, so the bytes alone do not bound how long an event takes.
constexpr int kReceiveMsPerEvent = 4;

QString MiB(qint64 bytes)
{
    return QString::number(double(bytes) / (1 << 20), 'f', 1);
}

// Puts received bytes into the view where they belong; returns how many
// line feeds they hold, and sets `at` to where they went; `time` is when
// they arrived, `kind` what of a datagram they are.
qint64 ShowReceived(TMemo* view, bool inOrder, const QByteArray& bytes, qint64 time, TPieceKind kind, qint64* at)
{
    const TTextBuffer& text = view->Store();
    // The line feeds come from the view's own count, which it keeps anyway:
    // counting them again would cost the stream a pass over every byte.
    const qint64 replaced =
        inOrder ? 0 : text.LineOf(view->SelStart() + view->SelLength()) - text.LineOf(view->SelStart());
    const qint64 before = text.LineCount() - replaced;
    // Replaces a selection, as typing would: data lands where the user has
    // put the caret, which is how the view always behaved, unless the user
    // keeps it in the order it came.
    *at = view->Receive(bytes, inOrder, time, kind);
    return text.LineCount() - before;
}

QString SentWords(qsizetype bytes)
{
    return QStringLiteral("sent ") + ByteCount(bytes);
}

TPieceKind PieceKind(const TDatagramPiece& piece)
{
    return !piece.first ? TPieceKind::Stream : piece.cut ? TPieceKind::CutDatagram : TPieceKind::Datagram;
}

void ReportUnlessAbort(const Exception& e)
{
    if (!e.ClassNameIs("EAbort"))
        ShowMessage(e.Message());
}

}  // namespace

void TForm1::Button_writeClick(TObject*)
{
    WriteVariant([this] { return BoxPayload(TWriteKind::Write); });
}

bool TForm1::RequireConnection()
{
    if (CS->Active())
        return true;
    // The box runs its own event loop, in which a pending connect or TLS
    // handshake may complete: what the user was told holds all the same.
    ShowMessage(kNoConnection);
    return false;
}

void TForm1::WriteVariant(const std::function<QByteArray()>& payload)
{
    if (!RequireConnection())
        return;
    try {
        // Nothing else tells a blind user that it went: only a reply would.
        Announce(this, SentWords(SendWithEscape(payload())));
        History->Record(Edit_write->Text());
    } catch (const Exception& e) {
        ReportUnlessAbort(e);
    }
}

QByteArray TForm1::WithEscape(const QByteArray& bytes) const
{
    return CheckBox_esc->Checked() ? '\x1b' + bytes : bytes;
}

qsizetype TForm1::SendWithEscape(const QByteArray& text)
{
    const QByteArray bytes = WithEscape(text);
    // The window's fixed buffer stays the way a text goes out, zero byte
    // after it included; only what cannot fit takes the unbounded path.
    if (bytes.size() < qsizetype(sizeof SendBuffer)) {
        std::memcpy(SendBuffer, bytes.constData(), static_cast<size_t>(bytes.size()) + 1);
        CS->Socket()->SendBuf(SendBuffer, bytes.size());
    } else {
        // Longer than the buffer: sent whole, never cut short.
        CS->Socket()->SendBytes(bytes);
    }
    return bytes.size();
}

void TForm1::Button1Click(TObject*)
{
    if (!OpenDialog1->Execute())
        return;
    Edit_File->setText(OpenDialog1->FileName());
    Announce(Button1, QStringLiteral("chose %1").arg(QFileInfo(OpenDialog1->FileName()).fileName()));
}

void TForm1::Btn_sendFileClick(TObject*)
{
    if (!CS->Active()) {
        ShowMessage(kNoConnection);
        return;
    }
    TFileHandle file = TFileHandle::OpenRead(Edit_File->Text());
    if (!file.Valid()) {
        Application->MessageBox(QStringLiteral("Nemozno otvorit subor."), QStringLiteral("File Error"),
                                QMessageBox::Ok | QMessageBox::Cancel, file.ErrorText());
        return;
    }
    // Sent as the connection drains, a piece at a time, so that a file of
    // any size takes little memory and the window goes on meanwhile; the
    // button stays grey until the end of the send.
    Btn_sendFile->SetEnabledKeepingFocus(false);
    FileStream = new TFileStream(std::move(file), CS->Socket(), this);
    connect(FileStream, &TFileStream::Finished, this,
            [this](const TFileStream::TResult& result) { Dispatch([&] { FileStreamFinished(result); }); });
    Action_stopSending->setEnabled(true);
    FileStreamName = QFileInfo(Edit_File->Text()).fileName();
    SentTimerTimer(SentTimer);
    ProgressBar_send->Watch(FileStream, FileStreamName, Btn_sendFile);
}

void TForm1::CSRead(TObject*, TCustomWinSocket* Socket)
{
    // Every byte the system holds goes to the view, in order, a buffer at a
    // time: a read stops short at an urgent byte, so only the system saying
    // "nothing more" ends the event. An endless stream is taken a few
    // megabytes or milliseconds per event, so the window keeps answering.
    const QDeadlineTimer slice(kReceiveMsPerEvent, Qt::PreciseTimer);
    for (qsizetype taken = 0; taken < kReceivePerEvent && !slice.hasExpired();) {
        if (Memo1->MemoryBytes() + Memo1->MostMemoryFor(qint64(sizeof ReceiveBuffer)) > ReceiveBudget) {
            HoldReceiving(Socket);
            return;
        }
        const qsizetype received = Socket->ReceiveBuf(ReceiveBuffer, sizeof ReceiveBuffer);
        if (received <= 0)
            break;
        const QByteArray bytes = QByteArray::fromRawData(ReceiveBuffer, received);
        const TPieceKind piece = PieceKind(Socket->LastPiece());
        qint64 lines = 0;
        qint64 at = 0;
        try {
            lines = ShowReceived(Memo1, Action_keepOrder->isChecked(), bytes, ArrivalClock->Received(), piece, &at);
        } catch (const std::bad_alloc&) {
            // The log's rows keep their own copies of these bytes: the view
            // does not hold them.
            SessionRecord->Refer(nullptr, 0, nullptr, 0);
            // Reading on would only fail again, the same report each time.
            ViewHold = Socket->HoldReading();
            throw EOutOfMemory(QStringLiteral("Out of memory: %1 received could not be shown and reading "
                                              "from the device has stopped. Clear empties the view and reading "
                                              "goes on")
                                   .arg(ByteCount(received)));
        }
        // Framed, the log's rows are messages, which the reads need not line
        // up with, and each message is spoken whole once it has come.
        if (MessageLog->Framing().Framed()) {
            SessionRecordShares(at, received, ReceiveBuffer);
        } else {
            SessionRecordShares(at, received, nullptr);
            ReceivedSpeech->Add(bytes, lines, piece == TPieceKind::CutDatagram);
        }
        taken += received;
    }
    // A listening link answers the sender heard last, who may have changed.
    if (CS->Udp())
        ShowDatagramPeer();
}

void TForm1::Button_clearClick(TObject*)
{
    Memo1->Clear();
    Memo1->AddLine(CS->Socket()->ReceiveText());
    // What was waiting is the first of what the device sent since: the
    // caret after it puts the rest behind it, as it came.
    Memo1->SetSelStart(Memo1->Store().Size());
    Memo1->SetSelLength(0);
    ViewHold.Release();
    Announce(Memo1, QStringLiteral("view cleared"));
}

void TForm1::HoldReceiving(TCustomWinSocket* Socket)
{
    // The device waits under TCP flow control, so nothing is lost; an
    // endless stream would otherwise take all the memory there is.
    ViewHold = Socket->HoldReading();
    // What was received and what it takes differ: the view keeps its bytes
    // in pieces, with an index of its lines beside them.
    ShowMessage(QStringLiteral("The received data fills the memory set aside for it: the view holds %1 received, "
                               "which take %2 MiB of memory, and the view may take %3 MiB (half of the machine's "
                               "memory, less what the program used when it started). Reading from the device has "
                               "stopped: it waits, and nothing it sends is lost. Clear empties the view and reading "
                               "goes on.")
                    .arg(ByteCount(Memo1->Store().Size()), MiB(Memo1->MemoryBytes()), MiB(ReceiveBudget)));
}
