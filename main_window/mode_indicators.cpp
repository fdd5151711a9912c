// The modes of the Connection submenu that are on, shown at the status
// bar's right: what Connect will do is seen without opening the menu. Each
// is named in full for a screen reader and in its tip, and its context
// menu holds its item, so that it can be turned off where it is seen.
#include "form1.h"

namespace {

TFittedLabel* ModeIndicator(TStatusBar* bar, QAction* mode, const char* name, const QStringList& forms,
                            const QString& spoken)
{
    auto* label = new TFittedLabel(bar);
    label->setObjectName(QString::fromLatin1(name));
    label->setFrameStyle(QFrame::Panel | QFrame::Sunken);
    label->setAlignment(Qt::AlignCenter);
    label->SetForms(forms, spoken);
    label->setContextMenuPolicy(Qt::ActionsContextMenu);
    label->addAction(mode);
    label->setVisible(mode->isChecked());
    QObject::connect(mode, &QAction::toggled, label, &QWidget::setVisible);
    bar->AddRight(label);
    return label;
}

}  // namespace

void TForm1::CreateModeIndicators()
{
    Label_tls =
        ModeIndicator(StatusBar1, Action_useTls, "Label_tls", {QStringLiteral("TLS")}, QStringLiteral("Use TLS: on"));
    Label_udp =
        ModeIndicator(StatusBar1, Action_useUdp, "Label_udp", {QStringLiteral("UDP")}, QStringLiteral("Use UDP: on"));
    Label_reconnect = ModeIndicator(StatusBar1, Action_reconnect, "Label_reconnect",
                                    {QStringLiteral("Reconnect"), QStringLiteral("R")},
                                    QStringLiteral("Reconnect when the connection ends: on"));
    Label_listen =
        ModeIndicator(StatusBar1, Action_listen, "Label_listen", {QStringLiteral("Listen"), QStringLiteral("L")},
                      QStringLiteral("Listen for the device: on"));
}
