// The commands that live in context menus and shortcuts, so that the
// window's buttons, texts and layout stay as they are.
#include "form1.h"

#include "application.h"
#include "sendprogress.h"

namespace {

// How long the end of a send stays on the status bar: long enough to be
// seen after a glance elsewhere, short enough not to be taken for news.
constexpr int kSentShownMs = 5000;

}  // namespace

void TForm1::CreateActions()
{
    Action_writeCrLf = AddAction(Edit_write, "Action_writeCrLf", QStringLiteral("Write + CR LF"),
                                 {Qt::CTRL | Qt::Key_Return, Qt::CTRL | Qt::Key_Enter}, Qt::WidgetShortcut,
                                 &TForm1::Action_writeCrLfExecute);
    Action_writeLf = AddAction(Edit_write, "Action_writeLf", QStringLiteral("Write + LF"),
                               {Qt::SHIFT | Qt::Key_Return, Qt::SHIFT | Qt::Key_Enter}, Qt::WidgetShortcut,
                               &TForm1::Action_writeLfExecute);
    Action_writeHex = AddAction(Edit_write, "Action_writeHex", QStringLiteral("Write as hex bytes"),
                                {Qt::CTRL | Qt::SHIFT | Qt::Key_Return, Qt::CTRL | Qt::SHIFT | Qt::Key_Enter},
                                Qt::WidgetShortcut, &TForm1::Action_writeHexExecute);
    Action_writeEscapes = AddAction(Edit_write, "Action_writeEscapes", QStringLiteral("Write with &escapes"),
                                    {Qt::ALT | Qt::Key_Return, Qt::ALT | Qt::Key_Enter}, Qt::WidgetShortcut,
                                    &TForm1::Action_writeEscapesExecute);
    Action_repeatWrite = AddAction(Edit_write, "Action_repeatWrite", QStringLiteral("Repeat &write..."), {},
                                   Qt::WidgetShortcut, &TForm1::Action_repeatWriteExecute);
    RepeatWrite = new TRepeatWrite(this);
    CreateCommandsMenu();
    History = new THistoryRecall(Edit_write, this);
    Action_rememberSent = AddAction(Edit_write, "Action_rememberSent", QStringLiteral("Remember sent texts"), {},
                                    Qt::WidgetShortcut, &TForm1::Action_rememberSentExecute);
    Action_rememberSent->setCheckable(true);
    connect(History, &THistoryRecall::RememberingChanged, Action_rememberSent, &QAction::setChecked);
    // Anywhere in the window, as saving is in any program.
    Action_saveReceived =
        AddAction(Memo1, "Action_saveReceived", QStringLiteral("Save received data..."),
                  {QKeySequence(Qt::CTRL | Qt::Key_S)}, Qt::WindowShortcut, &TForm1::Action_saveReceivedExecute);

    // Esc anywhere in the window, but only while a file is being sent.
    Action_stopSending =
        AddAction(this, "Action_stopSending", QStringLiteral("Stop sending"), {QKeySequence(Qt::Key_Escape)},
                  Qt::WindowShortcut, &TForm1::Action_stopSendingExecute);
    Action_stopSending->setEnabled(false);
    ProgressBar_send = new TSendProgress(StatusBar1);
    ProgressBar_send->setObjectName(QStringLiteral("ProgressBar_send"));
    ProgressBar_send->addAction(Action_stopSending);
    StatusBar1->AddRight(ProgressBar_send);
    Label_sent = new TFittedLabel(StatusBar1);
    Label_sent->setObjectName(QStringLiteral("Label_sent"));
    Label_sent->hide();
    StatusBar1->AddRight(Label_sent);
    SentTimer = new QTimer(this);
    SentTimer->setObjectName(QStringLiteral("SentTimer"));
    SentTimer->setSingleShot(true);
    SentTimer->setInterval(kSentShownMs);
    connect(SentTimer, &QTimer::timeout, this, [this] { Dispatch([&] { SentTimerTimer(SentTimer); }); });

    SaveDialog1 = new TSaveDialog(this);
    SaveDialog1->setObjectName(QStringLiteral("SaveDialog1"));
    SaveDialog1->Title = QStringLiteral("Save received data");
    SaveDialog1->Suggested = QStringLiteral("received.bin");
    ReceivedSave = new TBackgroundSave(this);
    ReceivedSave->setObjectName(QStringLiteral("ReceivedSave"));
    connect(ReceivedSave, &TBackgroundSave::Finished, this, [this](const QString& path, const QString& error) {
        Dispatch([&] { ReceivedSaveFinished(path, error); });
    });
}

QAction* TForm1::AddAction(QWidget* owner, const char* name, const QString& text, const QList<QKeySequence>& keys,
                           Qt::ShortcutContext context, void (TForm1::*handler)(TObject*))
{
    auto* action = new QAction(text, owner);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcuts(keys);
    action->setShortcutContext(context);
    connect(action, &QAction::triggered, this,
            [this, action, handler] { Dispatch([&] { (this->*handler)(action); }); });
    owner->addAction(action);
    return action;
}
