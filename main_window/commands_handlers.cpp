// Commands at hand: a file of named texts, loaded from the command line or
// the box's menu, sent from the "Commands" submenu or with F1 to F12.
#include "form1.h"

#include "application.h"
#include "commandsfile.h"
#include "userfile.h"

#include <QMenu>
#include <algorithm>

namespace {

// Enough for thousands of commands; anything larger is not a commands file.
constexpr qint64 kLargestFile = 1 << 20;
// A box lists this many faulty lines at most.
constexpr qsizetype kErrorsShown = 20;

}  // namespace

void TForm1::CreateCommandsMenu()
{
    Action_loadCommands = AddAction(Edit_write, "Action_loadCommands", QStringLiteral("&Load commands..."), {},
                                    Qt::WidgetShortcut, &TForm1::Action_loadCommandsExecute);
    Menu_commands = new QMenu(QStringLiteral("Commands"), Edit_write);
    Menu_commands->setObjectName(QStringLiteral("Menu_commands"));
    Menu_commands->menuAction()->setEnabled(false);
    Edit_write->addAction(Menu_commands->menuAction());
    CommandsDialog = new TOpenDialog(this);
    CommandsDialog->setObjectName(QStringLiteral("CommandsDialog"));
}

void TForm1::Action_loadCommandsExecute(TObject*)
{
    if (CommandsDialog->Execute())
        LoadCommands(CommandsDialog->FileName());
}

void TForm1::LoadCommands(const QString& path)
{
    const TUserFile file = ReadUserFile(path, {kLargestFile, false});
    if (!file.error.isEmpty()) {
        ShowMessage(QStringLiteral("The commands file %1 cannot be read: %2. It is not loaded.").arg(path, file.error));
        return;
    }
    const TCommandsFile parsed = ParseCommandsFile(file.bytes);
    SetCommands(parsed.commands);
    if (parsed.errors.isEmpty())
        return;
    QStringList shown = parsed.errors.mid(0, kErrorsShown);
    if (parsed.errors.size() > kErrorsShown)
        shown << QStringLiteral("... and %1 more lines.").arg(parsed.errors.size() - kErrorsShown);
    ShowMessage(QStringLiteral("%1 of the lines of %2 were left out; the other %3 commands are loaded.\n\n%4")
                    .arg(parsed.errors.size())
                    .arg(path)
                    .arg(parsed.commands.size())
                    .arg(shown.join(u'\n')));
}

void TForm1::SetCommands(const QList<TCommand>& commands)
{
    for (QAction* action : Menu_commands->actions()) {
        removeAction(action);
        delete action;
    }
    for (const TCommand& command : commands) {
        auto* action = new QAction(QString(command.name).replace(u'&', QStringLiteral("&&")), Menu_commands);
        if (command.key) {
            action->setShortcut(QKeySequence(Qt::Key_F1 + command.key - 1));
            // While the window has the focus, wherever it is.
            action->setShortcutContext(Qt::WindowShortcut);
            addAction(action);
        }
        const QByteArray bytes = command.bytes;
        connect(action, &QAction::triggered, this, [this, bytes] { Dispatch([&] { SendCommand(bytes); }); });
        Menu_commands->addAction(action);
    }
    Menu_commands->menuAction()->setEnabled(!commands.isEmpty());
    // A command the user bound to F6 takes it; Shift+F6 still moves.
    if (Action_nextArea)
        Action_nextArea->setEnabled(
            std::none_of(commands.begin(), commands.end(), [](const TCommand& command) { return command.key == 6; }));
}

void TForm1::SendCommand(const QByteArray& bytes)
{
    if (RequireConnection())
        SendWithEscape(bytes);
}
