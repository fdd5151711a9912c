// Commands at hand: a file of named texts, loaded from the command line or
// the box's menu, sent from the "Commands" submenu or with F1 to F12.
#include "form1.h"

#include "accessiblemenu.h"
#include "announce.h"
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
// A command's item is at most about this many characters wide, so that a
// long name leaves the submenu on the screen; its tip shows up to about
// four times as much, and a screen reader is told the whole name.
constexpr int kMenuTextChars = 60;
constexpr int kToolTipChars = 4 * kMenuTextChars;

// The name with its middle left out where it is wider than the characters
// given. Eliding lays out the text, so of a very long name only the ends
// that can show are laid out.
QString Elided(const QFontMetrics& metrics, const QString& name, int chars)
{
    const qsizetype kept = 4 * chars;
    const QString ends = name.size() > 2 * kept ? name.left(kept) + name.right(kept) : name;
    const QString shown = metrics.elidedText(ends, Qt::ElideMiddle, metrics.averageCharWidth() * chars);
    return shown == ends ? name : shown;
}

}  // namespace

void TForm1::CreateCommandsMenu()
{
    Action_loadCommands = AddAction(Edit_write, "Action_loadCommands", QStringLiteral("&Load commands..."), {},
                                    Qt::WidgetShortcut, &TForm1::Action_loadCommandsExecute);
    Menu_commands = new QMenu(QStringLiteral("Commands"), Edit_write);
    Menu_commands->setObjectName(QStringLiteral("Menu_commands"));
    // The whole of a name shortened on its item.
    Menu_commands->setToolTipsVisible(true);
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
        const QString shown = Elided(Menu_commands->fontMetrics(), command.name, kMenuTextChars);
        auto* action = new QAction(QString(shown).replace(u'&', QStringLiteral("&&")), Menu_commands);
        if (shown != command.name) {
            action->setProperty(kFullMenuText, command.name);
            action->setToolTip(Elided(Menu_commands->fontMetrics(), command.name, kToolTipChars));
        }
        if (command.key) {
            action->setShortcut(QKeySequence(Qt::Key_F1 + command.key - 1));
            // While the window has the focus, wherever it is.
            action->setShortcutContext(Qt::WindowShortcut);
            addAction(action);
        }
        connect(action, &QAction::triggered, this, [this, command] { Dispatch([&] { SendCommand(command); }); });
        Menu_commands->addAction(action);
    }
    Menu_commands->menuAction()->setEnabled(!commands.isEmpty());
    // A command the user bound to F6 takes it; Shift+F6 still moves.
    if (Action_nextArea)
        Action_nextArea->setEnabled(
            std::none_of(commands.begin(), commands.end(), [](const TCommand& command) { return command.key == 6; }));
}

void TForm1::SendCommand(const TCommand& command)
{
    if (!RequireConnection())
        return;
    SendWithEscape(command.bytes);
    Announce(this, QStringLiteral("sent %1").arg(command.name));
}
