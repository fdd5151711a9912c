// Datagrams over UDP: the Connection submenu's choice, and at the status
// bar's right the device a write goes to (the sender heard last, when
// listening) with what the link told in words, such as datagrams the
// system dropped.
#include "form1.h"

#include "announce.h"
#include "bytecount.h"
#include "transports.h"

void TForm1::CreateUdpItem()
{
    Action_useUdp = AddCheckItem("Action_useUdp", QString::fromLatin1(FindTransport(u"udp")->menuText),
                                 &TForm1::Action_useUdpExecute);
    Label_datagrams = new TFittedLabel(StatusBar1);
    Label_datagrams->setObjectName(QStringLiteral("Label_datagrams"));
    Label_datagrams->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Label_datagrams->setVisible(false);
    StatusBar1->AddRight(Label_datagrams);
}

void TForm1::Action_useUdpExecute(TObject*)
{
    // TLS runs over a stream: one choice turns the other off.
    if (Action_useUdp->isChecked() && Action_useTls->isChecked()) {
        Action_useTls->setChecked(false);
        CS->SetTls(nullptr);
    }
    CS->SetUdp(Action_useUdp->isChecked() ? std::optional(UdpOptions) : std::nullopt);
}

namespace {

// A flood reports drops many times a second; one count in so long is what
// a listener can take in.
constexpr int kDroppedSaidMs = 5000;

}  // namespace

void TForm1::CreateDatagramActions()
{
    // Off, the view shows the bytes as they came, as for a stream.
    Action_datagramLines = AddAction(Memo1, "Action_datagramLines", QStringLiteral("Data&gram per line"), {},
                                     Qt::WindowShortcut, &TForm1::Action_datagramLinesExecute);
    Action_datagramLines->setCheckable(true);
    Label_dropped = new TFittedLabel(StatusBar1);
    Label_dropped->setObjectName(QStringLiteral("Label_dropped"));
    Label_dropped->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    Label_dropped->setAlignment(Qt::AlignCenter);
    Label_dropped->setVisible(false);
    StatusBar1->AddRight(Label_dropped);
    DroppedTimer = new QTimer(this);
    DroppedTimer->setObjectName(QStringLiteral("DroppedTimer"));
    DroppedTimer->setSingleShot(true);
    DroppedTimer->setInterval(kDroppedSaidMs);
    connect(DroppedTimer, &QTimer::timeout, this, &TForm1::SayDropped);
}

void TForm1::ShowDropped()
{
    // Kept once the connection ends, until the next one: the count is what
    // the user needs to judge what was received.
    const qint64 dropped = CS->Socket()->Dropped();
    if (dropped == 0)
        return;
    const QString count = GroupedCount(dropped);
    const QString full = QStringLiteral("Dropped %1 datagrams").arg(count);
    Label_dropped->SetForms({full, QStringLiteral("Dropped %1").arg(count), count},
                            QStringLiteral("Datagrams the system dropped: %1").arg(count));
    Label_dropped->setToolTip(
        QStringLiteral("%1: they came faster than they were taken, and the system had no room left for them")
            .arg(full));
    Label_dropped->setVisible(true);
    if (!DroppedTimer->isActive())
        SayDropped();
}

void TForm1::SayDropped()
{
    const qint64 dropped = CS->Socket()->Dropped();
    if (dropped <= DroppedSpoken)
        return;
    DroppedSpoken = dropped;
    Announce(this,
             QStringLiteral("dropped %1 %2")
                 .arg(GroupedCount(dropped), dropped == 1 ? QStringLiteral("datagram") : QStringLiteral("datagrams")));
    DroppedTimer->start();
}

void TForm1::Action_datagramLinesExecute(TObject*)
{
    Memo1->SetDatagramRows(Action_datagramLines->isChecked());
}

void TForm1::UseUdp(const TUdpOptions& options)
{
    UdpOptions = options;
    Action_useUdp->setChecked(true);
    CS->SetUdp(UdpOptions);
}

void TForm1::ShowDatagramPeer(const QString& notice)
{
    TCustomWinSocket* socket = CS->Socket();
    if (!CS->Udp() || !socket->Connected()) {
        Label_datagrams->setVisible(false);
        return;
    }
    const QString address = socket->RemoteAddress();
    const QString to = address.contains(u':') ? QStringLiteral("[%1]:%2").arg(address).arg(socket->RemotePort())
                                              : QStringLiteral("%1:%2").arg(address).arg(socket->RemotePort());
    if (!notice.isEmpty())
        DatagramNotice = notice;
    QStringList forms{QStringLiteral("Writes go to %1").arg(to), to};
    if (!DatagramNotice.isEmpty())
        forms.prepend(QStringLiteral("Writes go to %1; %2").arg(to, DatagramNotice));
    Label_datagrams->SetForms(forms);
    Label_datagrams->setToolTip(forms.first());
    Label_datagrams->setVisible(true);
    if (L_radress->text() != socket->RemoteAddress() || L_rport->text() != QString::number(socket->RemotePort())) {
        L_radress->SetCaption(address);
        L_rport->SetCaption(QString::number(socket->RemotePort()));
        L_rhost->SetCaption(QString());
    }
}

void TForm1::CSNotice(TObject*, const QString& Text)
{
    ShowDatagramPeer(Text);
    ShowDropped();
}
