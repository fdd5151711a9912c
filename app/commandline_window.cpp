#include "commandline.h"

#include "form1.h"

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
    form.Action_listen->setChecked(commandLine.listen);
    form.Action_reconnect->setChecked(commandLine.reconnect);
}

void StartSession(TForm1& form, const TCommandLine& commandLine)
{
    form.History->Open(!commandLine.noHistory);
    if (commandLine.commandsFile)
        form.LoadCommands(*commandLine.commandsFile);
}
