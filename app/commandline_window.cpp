/*
 * Carries a parsed TCommandLine over to the form. ApplyCommandLine sets boxes, menu ticks and view
 * settings, UseTlsOptions loads the TLS files, and StartSession opens the history, commands,
 * capture and rules; main calls them in that order. Unset options are skipped, so the form keeps
 * its own defaults for them.
 */
#include "commandline.h"

#include "application.h"
#include "form1.h"
#include "received_speech.h"
#include "responder.h"
#include "sysutils.h"
#include "tlscontext.h"

#include <QInputDialog>

void FillEditBoxes(TForm1& form, const TCommandLine& commandLine)
{
    if (commandLine.address)
        form.Edit_adresa->setText(*commandLine.address);
    if (commandLine.port)
        form.Edit_port->setText(*commandLine.port);
}

void ApplyCommandLine(TForm1& form, const TCommandLine& commandLine)
{
    FillEditBoxes(form, commandLine);
    if (commandLine.connectTimeout)
        form.CS->SetConnectTimeout(*commandLine.connectTimeout);
    // Plain switches are applied even when false, so the command line's value replaces whatever
    // tick the form was created with.
    form.Action_listen->setChecked(commandLine.listen);
    form.Action_reconnect->setChecked(commandLine.reconnect);
    form.Memo1->ShowTimes(commandLine.times);
    if (commandLine.breakAtPause) {
        form.Memo1->SetPause(*commandLine.breakAtPause);
        form.Memo1->BreakAtPauses(true);
    }
    if (commandLine.terminalRows)
        form.Memo1->SetTerminalRows(*commandLine.terminalRows);
    form.Action_datagramLines->setChecked(commandLine.datagramLines);
    form.Memo1->SetDatagramRows(commandLine.datagramLines);
    // The optional itself is passed on, not its value, and only when one of the two switches was
    // given.
    if (commandLine.announce)
        form.ReceivedSpeech->SetChoice(commandLine.announce);
    form.Action_keepOrder->setChecked(commandLine.append);
    if (commandLine.rulesRate)
        form.Responder->SetRate(*commandLine.rulesRate);
    if (commandLine.frame)
        form.SetFraming(*commandLine.frame);
    if (commandLine.udp)
        form.UseUdp(*commandLine.udp);
}

void StartSession(TForm1& form, const TCommandLine& commandLine)
{
    // Called either way: --no-history turns into the argument false instead of skipping the call.
    form.History->Open(!commandLine.noHistory);
    if (commandLine.commandsFile)
        form.LoadCommands(*commandLine.commandsFile);
    if (commandLine.captureFile)
        form.StartCapture(*commandLine.captureFile);
    if (commandLine.rulesFile)
        form.LoadRules(*commandLine.rulesFile);
}

void UseTlsOptions(TForm1& form, const TCommandLine& commandLine, const TTlsPassphrase& passphrase)
{
    if (!commandLine.tls)
        return;
    // Remembers whether the user was asked for a passphrase. The wrapper sets it before passing
    // the question on, and the handler below reads it to choose between an error box and the
    // terminal alone.
    bool asked = false;
    const TTlsPassphrase asking = [&](const QString& keyFile, int attempt) {
        asked = true;
        return passphrase(keyFile, attempt);
    };
    try {
        form.UseTls(std::make_shared<TTlsContext>(*commandLine.tls, asking));
    } catch (const ESocketError& e) {
        if (asked)
            ShowMessage(QStringLiteral("%1. Without the key, testsocket cannot show its client certificate: it "
                                       "ends now. Start it again to type the passphrase once more.")
                            .arg(e.Message()));
        // Rethrown with or without the box, so that main can print the message and end with the
        // usage status.
        throw;
    }
}

// Cancelling gives nullopt, while confirming an empty box gives an empty passphrase, so the caller
// can tell the two apart. Attempts count from 1: the first shows the bare question, the second
// says that the last one was wrong and that this is try 2.
std::optional<QByteArray> AskPassphrase(const QString& keyFile, int attempt)
{
    const QString question = QStringLiteral("Passphrase of the key file %1:").arg(keyFile);
    bool given = false;
    QString text = QInputDialog::getText(nullptr, QStringLiteral("Passphrase"),
                                         attempt == 1 ? question
                                                      : QStringLiteral("That passphrase was wrong; try %1 of %2.\n%3")
                                                            .arg(attempt)
                                                            .arg(kPassphraseTries)
                                                            .arg(question),
                                         QLineEdit::Password, QString(), &given);
    if (!given)
        return std::nullopt;
    const QByteArray passphrase = text.toUtf8();
    // The reader wipes its copy once the key is open; this one goes now.
    text.fill(QChar(0));
    return passphrase;
}
