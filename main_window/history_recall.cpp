/*
 * Lets Up and Down in the edit box walk through the sent texts and keeps those texts in a file.
 * Record() adds a text to history_ and, while remembering_ is set, passes the whole list to
 * writer_. Open() joins the file's texts with the session's, and SetRemembering() switches the
 * keeping on or off. Key presses arrive through an event filter, so the box needs no class of its
 * own.
 */
#include "history_recall.h"

#include "application.h"

#include <QKeyEvent>
#include <QTimer>

THistoryRecall::THistoryRecall(QLineEdit* edit, QObject* parent) : QObject(parent), edit_(edit)
{
    setObjectName(QStringLiteral("History"));
    edit_->installEventFilter(this);
    connect(&writer_, &THistoryWriter::Failed, this, [this](const QString& error) {
        Dispatch([&] {
            Report(QStringLiteral("The sent texts could not be kept in %1 (%2). They are still at hand with Up "
                                  "and Down until the program ends.")
                       .arg(file_.Path(), error));
        });
    });
}

void THistoryRecall::Open(bool allowed)
{
    if (!allowed || file_.TurnedOff())
        return;
    QString error;
    QStringList entries = file_.Load(&error);
    // The session's texts go after the kept ones, so they count as the later: a file with a, b and
    // a session with c give a, b, c.
    entries += history_.Entries();
    history_.SetEntries(entries);
    remembering_ = true;
    emit RememberingChanged(true);
    if (!error.isEmpty()) {
        // After the window has come up: a message box while it is being
        // made would stand without it.
        QTimer::singleShot(0, this, [this, error] {
            Dispatch([&] {
                Report(QStringLiteral("The sent texts kept in %1 could not be read (%2). They are ignored, and the "
                                      "file will hold the texts sent from now on.")
                           .arg(file_.Path(), error));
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
    // Has to come before Open(), which returns at once while the file counts as turned off.
    const QString error = file_.SetTurnedOff(!on);
    if (on) {
        Open(true);
        Save();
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
    // Add() stands first so that a text joins the history even when nothing is written to the
    // file.
    if (history_.Add(text) && remembering_)
        Save();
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

void THistoryRecall::Save()
{
    writer_.Save(history_.Entries());
}

void THistoryRecall::Report(const QString& message)
{
    // Reading and writing share this flag, so whichever fails first is the only one told.
    if (!std::exchange(reported_, true))
        ShowMessage(message);
}
