// A capture that never stops: from "Capture to file..." or --capture until
// it is stopped, every byte of the session goes to a file as it passes the
// socket. A disk slower than the device holds reading and the file being
// sent, so that nothing is dropped; a disk that fails stops the capture
// with its reason and the session goes on.
#include "form1.h"

#include "announce.h"
#include "application.h"
#include "sysutils.h"
#include "bytecount.h"
#include "capturefile.h"
#include "sendprogress.h"

#include <QFileInfo>

namespace {

// A long file name shows as its ends where the bar has little room.
constexpr int kShortNameChars = 12;

}  // namespace

void TForm1::CreateCaptureActions()
{
    Action_capture = AddAction(Memo1, "Action_capture", QStringLiteral("&Capture to file..."), {}, Qt::WindowShortcut,
                               &TForm1::Action_captureExecute);
    Action_capture->setCheckable(true);
    CaptureDialog = new TSaveDialog(this);
    CaptureDialog->setObjectName(QStringLiteral("CaptureDialog"));
    CaptureDialog->Suggested = QStringLiteral("capture.pcapng");
    CaptureDialog->Title = QStringLiteral("Capture to file (.pcapng for Wireshark, any other name: received bytes)");
    Label_capture = new TFittedLabel(StatusBar1);
    Label_capture->setObjectName(QStringLiteral("Label_capture"));
    Label_capture->setContextMenuPolicy(Qt::ActionsContextMenu);
    Label_capture->addAction(Action_capture);
    Label_capture->hide();
    StatusBar1->AddRight(Label_capture);
    CaptureTimer = new QTimer(this);
    CaptureTimer->setObjectName(QStringLiteral("CaptureTimer"));
    CaptureTimer->setInterval(1000);
    connect(CaptureTimer, &QTimer::timeout, this, [this] { Dispatch([&] { CaptureTimerTimer(CaptureTimer); }); });
}

void TForm1::CaptureTimerTimer(TObject*)
{
    if (!Capture)
        return;
    const qint64 written = Capture->Written();
    const QString name = QFileInfo(Capture->Path()).fileName();
    const QString amount = TSendProgress::Amount(written, written);
    // Shorter forms for a bar with little room; the count shows in each.
    QStringList forms{QStringLiteral("Capturing to %1: %2").arg(name, amount)};
    const QFontMetrics metrics = Label_capture->fontMetrics();
    const QString shortName = metrics.elidedText(name, Qt::ElideMiddle, metrics.averageCharWidth() * kShortNameChars);
    if (shortName != name)
        forms << QStringLiteral("Capturing to %1: %2").arg(shortName, amount);
    forms << QStringLiteral("Capture: %1").arg(amount) << amount;
    Label_capture->SetForms(forms);
    Label_capture->setToolTip(QStringLiteral("Capturing to %1: %2 written%3")
                                  .arg(Capture->Path(), ByteCount(written),
                                       Capture->Behind() ? QStringLiteral(", the disk is behind") : QString()));
}

void TForm1::Action_captureExecute(TObject*)
{
    // The item is ticked or cleared before this runs; it shows the capture
    // as it is once this is done.
    if (Capture) {
        StopCapture();
        return;
    }
    Action_capture->setChecked(false);
    if (CaptureDialog->Execute())
        StartCapture(CaptureDialog->FileName());
}

bool TForm1::StartCapture(const QString& path)
{
    StopCapture();
    auto* capture = new TCaptureFile(path, this);
    if (!capture->Valid()) {
        const QString reason = capture->ErrorText();
        delete capture;
        ShowMessage(WithFullStop(QStringLiteral("The capture to \"%1\" could not start: %2").arg(path, reason)));
        return false;
    }
    Capture = capture;
    Capture->setObjectName(QStringLiteral("Capture"));
    connect(Capture, &TCaptureFile::Failed, this,
            [this](const QString& reason) { Dispatch([&] { CaptureFailed(reason); }); });
    SessionTap->Attach(Capture);
    Action_capture->setChecked(true);
    CaptureTimerTimer(CaptureTimer);
    Label_capture->show();
    CaptureTimer->start();
    Announce(Memo1, QStringLiteral("capturing to %1").arg(QFileInfo(path).fileName()));
    return true;
}

void TForm1::StopCapture()
{
    if (!Capture)
        return;
    SessionTap->Detach(Capture);
    const QString path = Capture->Path();
    const QString error = Capture->Close();
    const qint64 written = Capture->Written();
    const bool removed = Capture->Removed();
    // Its own signal may be what brought us here.
    Capture->deleteLater();
    Capture = nullptr;
    Action_capture->setChecked(false);
    CaptureTimer->stop();
    Label_capture->hide();
    if (!error.isEmpty()) {
        const QString kept = removed ? QStringLiteral("the %1 written went with it")
                                     : QStringLiteral("the file holds the %1 written before");
        ShowMessage(WithFullStop(QStringLiteral("The capture to \"%1\" has stopped: %2. The session goes on; %3")
                                     .arg(path, error, kept.arg(ByteCount(written)))));
        return;
    }
    Announce(Memo1, QStringLiteral("capture stopped, %1 in %2").arg(ByteCount(written), QFileInfo(path).fileName()));
}

void TForm1::CaptureFailed(const QString&)
{
    StopCapture();
}
