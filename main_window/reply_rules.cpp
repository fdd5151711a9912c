// Answering as a device would: reply rules from a file, matched against
// what arrives, whole messages when a framing cuts them, the stream when
// not; and the framing itself, for the log, the speech and the rules.
#include "form1.h"

#include "announce.h"
#include "application.h"
#include "bytecount.h"
#include "messagelog.h"
#include "received_speech.h"
#include "responder.h"
#include "rulesfile.h"
#include "userfile.h"

#include <QInputDialog>
#include <QLocale>

namespace {

// Thousands of rules; anything larger is not a rules file.
constexpr qint64 kLargestFile = qint64(4) << 20;
// A box lists this many faulty lines at most.
constexpr qsizetype kErrorsShown = 20;
// Milliseconds between refreshes of the count labels, so two a second.
constexpr int kCountsMs = 500;

// Digits are grouped the English way whatever the system's language: 1234567 reads 1,234,567.
QString Count(qint64 count)
{
    return QLocale(QLocale::English).toString(count);
}

}  // namespace

// Needs the MessageLog that CreateSessionLog makes, and hangs its callbacks there. Received data
// comes in through them to the speech and the responder; the responder's answers and notes leave
// through the functions it is given here.
void TForm1::CreateRules()
{
    Action_replyRules = AddAction(Edit_write, "Action_replyRules", QStringLiteral("Repl&y rules..."), {},
                                  Qt::WidgetShortcut, &TForm1::Action_replyRulesExecute);
    Action_rulesOn = AddAction(Edit_write, "Action_rulesOn", QStringLiteral("Reply rules on"), {}, Qt::WidgetShortcut,
                               &TForm1::Action_rulesOnExecute);
    Action_rulesOn->setCheckable(true);
    // Greyed until LoadRules finds that the responder has rules to switch.
    Action_rulesOn->setEnabled(false);
    RulesDialog = new TOpenDialog(this);
    RulesDialog->setObjectName(QStringLiteral("RulesDialog"));
    Action_messages = AddAction(Memo1, "Action_messages", QStringLiteral("&Messages..."), {}, Qt::WindowShortcut,
                                &TForm1::Action_messagesExecute);
    // Replies go from the responder's timer, never from inside a read.
    Responder = new TResponder({[this] { return CS->Active(); },
                                [this](const QByteArray& bytes) { CS->Socket()->SendBytes(bytes); },
                                [this](const QString& text) { SessionTap->Note(text); }},
                               this);
    // Both ways in are connected once and stay so when the framing changes; the flag given to
    // SetRules tells the responder whether messages are being cut.
    MessageLog->onMessage = [this](const TMessage& message, TCheckResult) { MessageReceived(message); };
    MessageLog->onStream = [this](QByteArrayView bytes) { Responder->Stream(bytes); };
    MessageLog->onConnection = [this] { Responder->Reset(); };
    // The loop runs over the addresses of the two members, so that the assignment sets the members
    // themselves. Both begin hidden, and ShowRuleCounts decides when they show.
    for (QLabel** label : {&Label_rules, &Label_messages}) {
        *label = new QLabel(StatusBar1);
        (*label)->hide();
        StatusBar1->AddRight(*label);
    }
    Label_rules->setObjectName(QStringLiteral("Label_rules"));
    Label_rules->setContextMenuPolicy(Qt::ActionsContextMenu);
    Label_rules->addActions({Action_rulesOn, Action_replyRules});
    Label_messages->setObjectName(QStringLiteral("Label_messages"));
    Label_messages->setContextMenuPolicy(Qt::ActionsContextMenu);
    Label_messages->addAction(Action_messages);
    // Counted as they pass, shown a few times a second: a flood of messages
    // must not cost a label's layout each.
    CountsTimer = new QTimer(this);
    CountsTimer->setObjectName(QStringLiteral("CountsTimer"));
    // Set but not started: ShowRuleCounts starts the timer once a label is in view.
    CountsTimer->setInterval(kCountsMs);
    connect(CountsTimer, &QTimer::timeout, this, [this] { Dispatch([&] { ShowRuleCounts(); }); });
}

void TForm1::MessageReceived(const TMessage& message)
{
    if (ReceivedSpeech->On())
        ReceivedSpeech->Add(message.bytes, message.bytes.count('\n'));
    // A message that is not whole may still be spoken, but is not given to the rules to answer.
    if (message.whole)
        Responder->Message(message.bytes);
}

// Runs at each tick, and directly after a change of rules, switch or framing so that the labels do
// not lag behind it.
void TForm1::ShowRuleCounts()
{
    Label_rules->setVisible(Responder->Loaded());
    Label_messages->setVisible(MessageLog->Framing().Framed());
    CountsTimer->setInterval(kCountsMs);
    // With neither label in view there is nothing to refresh: the timer rests until a later call
    // finds one visible.
    if (Label_rules->isVisible() || Label_messages->isVisible())
        CountsTimer->start();
    else
        CountsTimer->stop();
    // With the rules off, 1204 answers and 3 held back, the label reads "Rules off: 1,204
    // answered, 3 held back"; the last part is left out at zero.
    QString rules = QStringLiteral("Rules%1: %2 answered")
                        .arg(Responder->On() ? QString() : QStringLiteral(" off"), Count(Responder->Answered()));
    if (Responder->HeldBack())
        rules += QStringLiteral(", %1 held back").arg(Count(Responder->HeldBack()));
    Label_rules->setText(rules);
    QString messages = QStringLiteral("Messages: %1").arg(Count(MessageLog->Messages()));
    if (MessageLog->Framing().check)
        messages += QStringLiteral(", %1 failed the checksum").arg(Count(MessageLog->Failed()));
    Label_messages->setText(messages);
    Label_messages->setToolTip(
        QStringLiteral("Received bytes cut into messages by %1").arg(MessageLog->Framing().text));
}

void TForm1::Action_replyRulesExecute(TObject*)
{
    if (RulesDialog->Execute())
        LoadRules(RulesDialog->FileName());
}

// A faulty line costs only itself: the rules that parsed are in force before the user is told of
// the rest. A file that cannot be read changes nothing.
void TForm1::LoadRules(const QString& path)
{
    const TUserFile file = ReadUserFile(path, {kLargestFile, false});
    if (!file.error.isEmpty()) {
        ShowMessage(QStringLiteral("The rules file %1 cannot be read: %2. It is not loaded.").arg(path, file.error));
        return;
    }
    const TRulesFile parsed = ParseRulesFile(file.bytes);
    Responder->SetRules(parsed.rules, MessageLog->Framing().Framed());
    Responder->SetOn(true);
    // Follows what the responder holds, not the SetOn above, so that a file without one usable
    // rule does not leave a ticked item.
    Action_rulesOn->setEnabled(Responder->Loaded());
    Action_rulesOn->setChecked(Responder->Loaded());
    ShowRuleCounts();
    SessionTap->Note(QStringLiteral("%1 reply rules loaded from %2").arg(parsed.rules.size()).arg(path));
    if (parsed.errors.isEmpty()) {
        Announce(this, QStringLiteral("%1 reply rules loaded").arg(parsed.rules.size()));
        return;
    }
    // With 23 faulty lines the box lists 20 and ends with "... and 3 more lines."; with 20 or
    // fewer it lists them all.
    QStringList shown = parsed.errors.mid(0, kErrorsShown);
    if (parsed.errors.size() > kErrorsShown)
        shown << QStringLiteral("... and %1 more lines.").arg(parsed.errors.size() - kErrorsShown);
    ShowMessage(QStringLiteral("%1 of the lines of %2 were left out; the other %3 rules are loaded.\n\n%4")
                    .arg(parsed.errors.size())
                    .arg(path)
                    .arg(parsed.rules.size())
                    .arg(shown.join(u'\n')));
}

void TForm1::Action_rulesOnExecute(TObject*)
{
    // Qt flips a checkable action before it reports the trigger, so this is already the state the
    // user chose.
    Responder->SetOn(Action_rulesOn->isChecked());
    Announce(this, Responder->On() ? QStringLiteral("reply rules on") : QStringLiteral("reply rules off"));
    ShowRuleCounts();
}

void TForm1::Action_messagesExecute(TObject*)
{
    // Tells Cancel from an emptied box: both give an empty text, but only the second asks for the
    // cutting to end.
    bool ok = false;
    const QString framing = QInputDialog::getText(
        this, QStringLiteral("Messages"),
        QStringLiteral("Cut received bytes into messages by (empty: not at all):\n"
                       "delimiter:TEXT (escapes, as \\r\\n), length:OFFSET:SIZE[:be|le][:after|all][:+N|-N], "
                       "modbus-tcp, mqtt, size:N, gap:MS;\n"
                       "then ,check:NAME[:SKIP][:be|le] for a checksum at each message's end."),
        QLineEdit::Normal, MessageLog->Framing().text, &ok);
    if (ok)
        SetFraming(framing);
}

// True once the new framing is in force; on a parse error the user is told, and the log and the
// responder keep the old one.
bool TForm1::SetFraming(const QString& framing)
{
    const TFramingParse parsed = ParseFraming(framing);
    if (!parsed.error.isEmpty()) {
        ShowMessage(parsed.error + QStringLiteral(" The framing stays as it was."));
        return false;
    }
    // Before ShowRuleCounts, which reads the framing back from the log to choose what the labels
    // show.
    MessageLog->SetSpec(parsed.framing);
    // The rules themselves are unchanged: they are handed over again because the responder takes
    // the framed flag only together with them.
    Responder->SetRules(Responder->Rules(), parsed.framing.Framed());
    ShowRuleCounts();
    SessionTap->Note(parsed.framing.Framed() ? QStringLiteral("received bytes cut into messages by %1").arg(framing)
                                             : QStringLiteral("received bytes no longer cut into messages"));
    Announce(this,
             parsed.framing.Framed() ? QStringLiteral("messages by %1").arg(framing) : QStringLiteral("no messages"));
    return true;
}
