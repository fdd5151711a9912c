// What the window offers a screen-reader user beyond its controls: received
// data spoken as it arrives and kept in the order it came if asked, names
// for the boxes that have no label, and F6 between the working areas.
#include "form1.h"

#include "announce.h"
#include "received_speech.h"

#include <QApplication>
#include <algorithm>

// Needs Memo1 and the edit boxes to exist already, as it hangs actions on them and names them.
void TForm1::CreateSpeechActions()
{
    ReceivedSpeech = new TReceivedSpeech(Memo1, this);
    Action_announce = AddAction(Memo1, "Action_announce", QStringLiteral("&Announce received data"),
                                {QKeySequence(Qt::CTRL | Qt::SHIFT | Qt::Key_A)}, Qt::WindowShortcut,
                                &TForm1::Action_announceExecute);
    Action_announce->setCheckable(true);
    // The check mark starts from the speech object's own state and then follows OnChanged, so a
    // change made elsewhere shows in the menu too.
    Action_announce->setChecked(ReceivedSpeech->On());
    connect(ReceivedSpeech, &TReceivedSpeech::OnChanged, Action_announce, &QAction::setChecked);
    Action_keepOrder = AddAction(Memo1, "Action_keepOrder", QStringLiteral("Keep received data in &order"), {},
                                 Qt::WindowShortcut, &TForm1::Action_keepOrderExecute);
    Action_keepOrder->setCheckable(true);

    // Copied once: a tooltip changed later does not change the name.
    Edit_write->setAccessibleName(Edit_write->toolTip());
    Edit_host->setAccessibleName(QStringLiteral("This computer's host name"));
    Edit_File->setAccessibleName(QStringLiteral("File to send"));
    Action_nextArea = AddAction(this, "Action_nextArea", QStringLiteral("Next area"), {QKeySequence(Qt::Key_F6)},
                                Qt::WindowShortcut, &TForm1::Action_nextAreaExecute);
    Action_previousArea =
        AddAction(this, "Action_previousArea", QStringLiteral("Previous area"), {QKeySequence(Qt::SHIFT | Qt::Key_F6)},
                  Qt::WindowShortcut, &TForm1::Action_previousAreaExecute);
}

void TForm1::Action_announceExecute(TObject*)
{
    // The choice is stored before the confirmation is spoken.
    ReceivedSpeech->SetChoice(Action_announce->isChecked());
    Announce(Memo1, Action_announce->isChecked() ? QStringLiteral("received data announced")
                                                 : QStringLiteral("received data not announced"));
}

// Only tells the new state; the setting itself is the action's check mark.
void TForm1::Action_keepOrderExecute(TObject*)
{
    Announce(Memo1, Action_keepOrder->isChecked() ? QStringLiteral("received data kept in order, at the end")
                                                  : QStringLiteral("received data lands at the caret"));
}

void TForm1::Action_nextAreaExecute(TObject*)
{
    MoveToArea(1);
}

void TForm1::Action_previousAreaExecute(TObject*)
{
    MoveToArea(-1);
}

// Moves the focus one area on or back, wrapping at both ends. When no area has the focus, a step
// forward goes to the first and a step back to the last.
void TForm1::MoveToArea(int step)
{
    // Where the user types the device's address, what is sent, and what came.
    const QList<QWidget*> areas{Edit_adresa, Edit_write, Memo1};
    const QWidget* focused = QApplication::focusWidget();
    // The focus may be on a child inside an area, which counts as the area itself.
    const auto holds = [focused](QWidget* area) { return area == focused || area->isAncestorOf(focused); };
    const qsizetype at = std::find_if(areas.begin(), areas.end(), holds) - areas.begin();
    const qsizetype count = areas.size();
    // `at` equals `count` when nothing was found. Adding `count` keeps the sum from going
    // negative, as % would keep the sign: back from area 0 is (0 - 1 + 3) % 3 = 2, forward from
    // area 2 is (2 + 1 + 3) % 3 = 0.
    const qsizetype next = at == count ? (step > 0 ? 0 : count - 1) : (at + step + count) % count;
    areas[next]->setFocus(Qt::ShortcutFocusReason);
}
