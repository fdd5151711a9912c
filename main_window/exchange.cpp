// Sending a text, sending a file, showing received data, clearing the view.
#include "form1.h"

#include "../platform/application.h"
#include "../platform/fileio.h"
#include "../platform/sysutils.h"

#include <algorithm>
#include <cstring>

namespace {

const QString kNoConnection = QStringLiteral("Nie je vytvorene aktivne spojenie s RemoteHost");
constexpr qsizetype kReceivePerEvent = 4 << 20;

void ReportUnlessAbort(const Exception& e)
{
    if (!e.ClassNameIs("EAbort"))
        ShowMessage(e.Message());
}

}  // namespace

void TForm1::Button_writeClick(TObject*)
{
    if (!CS->Active()) {
        ShowMessage(kNoConnection);
        return;
    }
    try {
        const QByteArray text = ToAnsiString(Edit_write->Text());
        const qsizetype escape = CheckBox_esc->Checked() ? 1 : 0;
        if (escape + text.size() < qsizetype(sizeof SendBuffer)) {
            if (escape)
                SendBuffer[0] = '\x1b';
            std::memcpy(SendBuffer + escape, text.constData(), static_cast<size_t>(text.size()) + 1);
            CS->Socket()->SendBuf(SendBuffer, escape + text.size());
        } else {
            // Longer than the buffer: sent whole, never cut short.
            CS->Socket()->SendBytes((escape ? QByteArray("\x1b") : QByteArray()) + text);
        }
    } catch (const Exception& e) {
        ReportUnlessAbort(e);
    }
}

void TForm1::Button1Click(TObject*)
{
    if (OpenDialog1->Execute())
        Edit_File->setText(OpenDialog1->FileName());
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
                                QMessageBox::Ok | QMessageBox::Cancel);
        return;
    }
    try {
        Btn_sendFile->setEnabled(false);
        repaint();
        const qint64 length = file.SeekEnd();
        if (length > 0) {
            file.Rewind();
            QByteArray buffer = AllocBuffer(length);
            const qint64 read = file.Read(buffer.data(), length);
            file.Close();
            if (read != length)
                throw EInOutError(QStringLiteral("The file changed while it was read (%1 of %2 bytes); nothing was sent")
                                      .arg(read)
                                      .arg(length));
            CS->Socket()->SendBytes(buffer);
        } else {
            file.Close();
        }
    } catch (const Exception& e) {
        ReportUnlessAbort(e);
    }
    Btn_sendFile->setEnabled(true);
}

void TForm1::CSRead(TObject*, TCustomWinSocket* Socket)
{
    // Every byte the system holds goes to the view, in order, a buffer at a
    // time: a read stops short at an urgent byte, so only the system saying
    // "nothing more" ends the event. An endless stream is taken a few
    // megabytes per event, so the window keeps answering.
    for (qsizetype taken = 0; taken < kReceivePerEvent;) {
        const qsizetype received = Socket->ReceiveBuf(ReceiveBuffer, sizeof ReceiveBuffer);
        if (received <= 0)
            break;
        Memo1->SetSelText(QByteArray::fromRawData(ReceiveBuffer, received));
        taken += received;
    }
}

void TForm1::Button_clearClick(TObject*)
{
    Memo1->Clear();
    Memo1->AddLine(CS->Socket()->ReceiveText());
    Memo1->SetSelStart(0);
    Memo1->SetSelLength(0);
}
