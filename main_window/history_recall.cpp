#include "history_recall.h"

#include "application.h"

#include <QKeyEvent>
#include <QTimer>

THistoryRecall::THistoryRecall(QLineEdit* edit, QObject* parent) : QObject(parent), edit_(edit)
{
    setObjectName(QStringLiteral("History"));
    edit_->installEventFilter(this);
    connect(&writer_, &THistoryWriter::Failed, this,
            [this](const QString& error, bool lasting) { Dispatch([&] { WriteFailed(error, lasting); }); });
}

void THistoryRecall::Open(bool allowed)
{
    if (!allowed || file_.TurnedOff())
        return;
    THistoryFile::TTrouble trouble;
    QStringList entries = file_.Load(&trouble);
    if (trouble.lasting) {
        // After the window has come up: a message box while it is being
        // made would stand without it.
        QTimer::singleShot(0, this, [this, trouble] { Dispatch([&] { StopForThisRun(trouble.error); }); });
        return;
    }
    entries += history_.Entries();
    history_.SetEntries(entries);
    remembering_ = true;
    emit RememberingChanged(true);
    if (!trouble.error.isEmpty()) {
        QTimer::singleShot(0, this, [this, trouble] {
            Dispatch([&] {
                Report(QStringLiteral("The sent texts kept in %1 could not be read (%2). They are ignored, and the "
                                      "file will hold the texts sent from now on.")
                           .arg(file_.Path(), trouble.error));
            });
        });
    }
}

void THistoryRecall::SetRemembering(bool on)
{
    if (on == remembering_)
        return;
    // A write still to come would bring back the file that turning off deletes.
    if (!on)
        writer_.Drop();
    const QString error = file_.SetTurnedOff(!on);
    if (on) {
        // Asked anew, the user hears anew what stands in the way.
        told_.clear();
        const QStringList session = history_.Entries();
        Open(true);
        if (remembering_)
            writer_.Append(session);
    } else {
        remembering_ = false;
        emit RememberingChanged(false);
    }
    if (!error.isEmpty())
        ShowMessage(QStringLiteral("The setting for keeping sent texts could not be stored in %1: %2")
                        .arg(file_.Path(), error));
}

void THistoryRecall::Record(const QString& text)
{
    if (history_.Add(text) && remembering_)
        writer_.Append({text});
}

bool THistoryRecall::eventFilter(QObject* watched, QEvent* event)
{
    if (watched != edit_ || event->type() != QEvent::KeyPress)
        return false;
    const auto* key = static_cast<QKeyEvent*>(event);
    // Arrows on the keypad carry KeypadModifier and still count as plain; with Shift, Ctrl or Alt
    // the key is left to the box.
    if ((key->modifiers() & ~Qt::KeypadModifier) != Qt::NoModifier)
        return false;
    if (key->key() == Qt::Key_Up) {
        Recall(history_.Older(edit_->text()));
        // The key is used up even when there was no text to recall.
        return true;
    }
    if (key->key() == Qt::Key_Down) {
        Recall(history_.Newer());
        return true;
    }
    return false;
}

// No value leaves the box as it is, whereas an empty text would clear it.
void THistoryRecall::Recall(const std::optional<QString>& text)
{
    // The box tells a screen reader of the new text itself.
    if (text)
        edit_->setText(*text);
}

void THistoryRecall::WriteFailed(const QString& error, bool lasting)
{
    if (lasting) {
        StopForThisRun(error);
        return;
    }
    Report(QStringLiteral("The sent texts could not be kept in %1 (%2). They are still at hand with Up and Down "
                          "until the program ends.")
               .arg(file_.Path(), error));
}

void THistoryRecall::StopForThisRun(const QString& error)
{
    if (remembering_)
        writer_.Drop();
    remembering_ = false;
    // Also when the user has just ticked it: the tick would say otherwise.
    emit RememberingChanged(false);
    Report(QStringLiteral("The sent texts cannot be kept in %1: %2. It is neither read nor written in this run; the "
                          "texts sent are at hand with Up and Down until the program ends.")
               .arg(file_.Path(), error));
}

void THistoryRecall::Report(const QString& message)
{
    if (told_.contains(message))
        return;
    told_ << message;
    ShowMessage(message);
}
