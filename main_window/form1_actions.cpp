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
    Action_writeCrLf = AddWriteAction(TWriteKind::CrLf, &TForm1::Action_writeCrLfExecute);
    Action_writeLf = AddWriteAction(TWriteKind::Lf, &TForm1::Action_writeLfExecute);
    Action_writeHex = AddWriteAction(TWriteKind::Hex, &TForm1::Action_writeHexExecute);
    Action_writeEscapes = AddWriteAction(TWriteKind::Escapes, &TForm1::Action_writeEscapesExecute);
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

QAction* TForm1::AddWriteAction(TWriteKind kind, void (TForm1::*handler)(TObject*))
{
    const TWriteKindShape& shape = WriteKind(kind);
    return AddAction(Edit_write, shape.action, QString::fromUtf16(shape.menuText), {shape.keys[0], shape.keys[1]},
                     Qt::WidgetShortcut, handler);
}

// Makes a command that belongs to `owner` and is deleted with it; callers keep the returned
// pointer but must not delete it. The handler gets the action itself as Sender.
QAction* TForm1::AddAction(QWidget* owner, const char* name, const QString& text, const QList<QKeySequence>& keys,
                           Qt::ShortcutContext context, void (TForm1::*handler)(TObject*))
{
    auto* action = new QAction(text, owner);
    action->setObjectName(QString::fromLatin1(name));
    action->setShortcuts(keys);
    action->setShortcutContext(context);
    // The outer lambda copies `action` and `handler`, because it runs long after this call has
    // returned. The inner one holds references, so Dispatch has to run it before returning.
    connect(action, &QAction::triggered, this,
            [this, action, handler] { Dispatch([&] { (this->*handler)(action); }); });
    // Being the action's parent is not enough: a shortcut works through the widgets the action has
    // been added to.
    owner->addAction(action);
    return action;
}
