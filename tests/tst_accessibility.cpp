// What a screen reader is told about the window, read in-process through
// Qt's accessibility interfaces as the platform bridge reads them.
#include "windowfixture.h"

#include "announce.h"
#include "sendprogress.h"

#include <QAccessible>
#include <QLabel>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

using namespace window;

namespace {

// A copy of what the tests compare later. The event itself is gone once the handler returns, and
// its object may be renamed or destroyed afterwards, so object serves only as an address to match
// against.
struct SeenEvent {
    QAccessible::Event type;
    QObject* object;
    QString name;  // the object's accessible name when the event was sent
    // True when the object was a TAnnouncement as the event came. This is settled in the handler
    // because a cast made later could meet an object that no longer exists.
    bool announcement;
};

// Filled by Record and read by the helpers below. It keeps growing through a test, so a test that
// wants only the events of one step clears it just before that step.
QList<SeenEvent> seen;

void Record(QAccessibleEvent* event)
{
    // An object being destroyed is not asked for anything.
    QAccessibleInterface* iface =
        event->type() == QAccessible::ObjectDestroyed ? nullptr : event->accessibleInterface();
    // An object without an interface is still recorded, with an empty name, so the event is not
    // lost to a test that counts kinds.
    seen.append({event->type(), event->object(), iface ? iface->text(QAccessible::Name) : QString(),
                 qobject_cast<TAnnouncement*>(event->object()) != nullptr});
}

// Qt caches the interface and owns it: callers must not delete it, and two queries for one object
// give the same pointer, which the pointer comparisons below rely on. The result is null for an
// object Qt has no interface for, and the callers here do not test for that.
QAccessibleInterface* Accessible(QObject* object)
{
    return QAccessible::queryAccessibleInterface(object);
}

// The name at this moment, unlike NamesAt, which gives the names recorded when events came.
QString Name(QObject* object)
{
    return Accessible(object)->text(QAccessible::Name);
}

// The names an object had at each of its events of one kind.
QStringList NamesAt(QObject* object, QAccessible::Event type)
{
    // Matches the object by address and the event by its exact type. The list stays in the order
    // of sending, and is empty when nothing matched, which some tests assert.
    QStringList names;
    for (const SeenEvent& event : seen)
        if (event.object == object && event.type == type)
            names << event.name;
    return names;
}

// The words of the notifications shown, in order: each status is one.
QStringList Announced()
{
    // Both conditions count: a status panel or any other widget that is merely shown also sends
    // ObjectShow, but is not a TAnnouncement and so is left out.
    QStringList names;
    for (const SeenEvent& event : seen)
        if (event.type == QAccessible::ObjectShow && event.announcement)
            names << event.name;
    return names;
}

}  // namespace

// The handler is installed once for all tests, while each test gets a form of its own from init
// and gives it up in cleanup. Form1 and the widgets under it must therefore not be kept from one
// test to the next.
class TstAccessibility : public QObject {
    Q_OBJECT

private slots:
    void initTestCase()
    {
        StartApplication();
        // Offscreen, events reach the handler only while the platform's
        // accessibility is on, as a running screen reader turns it on.
        QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
        // The next line calls through this pointer, and a platform plugin may have no
        // accessibility object at all. QVERIFY returns from initTestCase here when it is null.
        QVERIFY(platform);
        platform->setActive(true);
        // With a handler installed, Qt hands it the events instead of passing them to the
        // platform's bridge, so the tests see them without a screen reader running.
        QAccessible::installUpdateHandler(Record);
        QVERIFY(QAccessible::isActive());
    }
    void init()
    {
        QVERIFY(OpenForm());
        // Opening the form sends events of its own. Clearing after it leaves each test with only
        // the events it causes.
        seen.clear();
    }
    void cleanup() { CloseForm(); }

    void windowIsAWindowNamedByItsCaption()
    {
        QAccessibleInterface* form = Accessible(Form1);
        QCOMPARE(form->role(), QAccessible::Window);
        QCOMPARE(form->text(QAccessible::Name), QStringLiteral("SOCKET Connection"));
        // indexOfChild gives -1 for an object that is not a child. The tree is checked from both
        // ends, since a reader walks down by children and up by parent.
        QVERIFY(form->indexOfChild(Accessible(Form1->Edit_adresa)) >= 0);
        QCOMPARE(Accessible(Form1->Edit_adresa)->parent(), form);
    }

    void statusPanelsAreNamedByTheirText()
    {
        QAccessibleInterface* bar = Accessible(Form1->StatusBar1);
        QCOMPARE(bar->role(), QAccessible::StatusBar);
        // Two panels, the size grip, a send's progress bar, which is
        // invisible, and so not read, until a send has lasted a while, the
        // end of a send, shown for a while after one, the capture's file,
        // invisible while nothing is captured, the four modes, each
        // invisible while it is off, where datagrams go, invisible unless
        // connected over UDP, the counts of the reply rules and the
        // messages, invisible while there are none, and the count of
        // datagrams the system dropped, invisible until it drops one.
        QCOMPARE(bar->childCount(), 14);
        // Nine of the 14 children are checked in this loop. The two panels, the size grip, the
        // progress bar and the capture label make up the other five. A hidden child keeps its
        // place in the tree and is told apart by its invisible state alone, so the total does not
        // depend on what is showing.
        for (QWidget* shown :
             std::initializer_list<QWidget*>{Form1->Label_sent, Form1->Label_listen, Form1->Label_reconnect,
                                             Form1->Label_tls, Form1->Label_udp, Form1->Label_datagrams,
                                             Form1->Label_rules, Form1->Label_messages, Form1->Label_dropped}) {
            QVERIFY(bar->indexOfChild(Accessible(shown)) >= 0);
            QVERIFY(Accessible(shown)->state().invisible);
        }
        QAccessibleInterface* progress = Accessible(Form1->ProgressBar_send);
        QVERIFY(bar->indexOfChild(progress) >= 0);
        QCOMPARE(progress->role(), QAccessible::ProgressBar);
        QVERIFY(progress->state().invisible);
        QAccessibleInterface* capture = Accessible(Form1->Label_capture);
        QVERIFY(bar->indexOfChild(capture) >= 0);
        QVERIFY(capture->state().invisible);
        QCOMPARE(bar->child(0)->object(), Form1->StatusBar1->Panel(0));
        // The panel's name is its text, and no status has been set yet in a fresh form.
        QCOMPARE(bar->child(0)->text(QAccessible::Name), QString());
        // The kind of object whose showing a screen reader speaks unasked.
        QCOMPARE(bar->child(0)->role(), QAccessible::Notification);
        QCOMPARE(bar->child(1)->text(QAccessible::Name), Form1->StatusBar1->Panel(1)->text());
        QVERIFY(!Form1->StatusBar1->Panel(1)->text().isEmpty());

        Peer peer;
        QVERIFY(ConnectTo(peer));
        // The statuses arrive while the event loop runs, so the test waits for the last of them.
        // Only then are the recorded lists complete enough to compare whole.
        QTRY_COMPARE(Status(), QStringLiteral("LAN Write"));
        QCOMPARE(Name(Form1->StatusBar1->Panel(0)), QStringLiteral("LAN Write"));
        // All three names appear although the panel now holds just the last, because each was read
        // as its event came.
        QCOMPARE(NamesAt(Form1->StatusBar1->Panel(0), QAccessible::NameChanged),
                 (QStringList{"Connecting with 127.0.0.1", "Connected", "LAN Write"}));
        QCOMPARE(Announced(), (QStringList{"Connecting with 127.0.0.1", "Connected", "LAN Write"}));
        Click(Form1->Button_disconnect);
        QCOMPARE(NamesAt(Form1->StatusBar1->Panel(0), QAccessible::NameChanged).last(), QStringLiteral("Disconnected"));
        QCOMPARE(Announced().last(), QStringLiteral("Disconnected"));
        // Spoken by the notifications alone, not a second time by the panel.
        QVERIFY(NamesAt(Form1->StatusBar1->Panel(0), QAccessible::ObjectShow).isEmpty());
        QCOMPARE(Name(Form1->StatusBar1->Panel(0)), QStringLiteral("Disconnected"));
        QVERIFY(NamesAt(Form1->StatusBar1->Panel(1), QAccessible::ObjectShow).isEmpty());

        // The same status again is no news: nothing is spoken.
        seen.clear();
        // Calls the disconnect handler a second time by hand, when the status already reads
        // "Disconnected". The text is set to what it was, and no notification may be shown for it.
        Form1->CSDisconnect(Form1->CS, Form1->CS->Socket());
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
        QVERIFY(Announced().isEmpty());
    }

    // Each row pairs a label's object name with that of the control it names; the test looks both
    // up in the form by those names.
    void labelsNameTheirControls_data()
    {
        QTest::addColumn<QString>("label");
        QTest::addColumn<QString>("control");
        QTest::newRow("address") << "Label1"
                                 << "Edit_adresa";
        QTest::newRow("port") << "Label2"
                              << "Edit_port";
        QTest::newRow("view") << "Label4"
                              << "Memo1";
    }
    void labelsNameTheirControls()
    {
        QFETCH(QString, label);
        QFETCH(QString, control);
        auto* labelWidget = Form1->findChild<QLabel*>(label);
        auto* controlWidget = Form1->findChild<QWidget*>(control);
        QAccessibleInterface* labelIface = Accessible(labelWidget);
        QAccessibleInterface* controlIface = Accessible(controlWidget);
        // Comparing with the raw caption works only while the caption has no "&", since an
        // accessible name leaves the access key mark out. The last check of this test holds the
        // captions to that.
        QCOMPARE(controlIface->text(QAccessible::Name), labelWidget->text());

        // Each relation is a pair whose first part is the related interface. The size is compared
        // before the element is read, and QCOMPARE leaves the test on a mismatch, so index 0 is
        // not read from an empty list.
        const auto labelledBy = controlIface->relations(QAccessible::Label);
        QCOMPARE(labelledBy.size(), 1);
        QCOMPARE(labelledBy[0].first, labelIface);
        // The link must also be found from the label's side: Label leads from the control to its
        // label, Labelled from the label back to its control.
        const auto labels = labelIface->relations(QAccessible::Labelled);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels[0].first, controlIface);
        // No access key comes with it: the captions carry none.
        QCOMPARE(QKeySequence::mnemonic(labelWidget->text()), QKeySequence());
    }

    void controlsWithoutALabelAreDescribedByTheirHint_data()
    {
        QTest::addColumn<QString>("control");
        QTest::addColumn<QString>("hint");
        QTest::newRow("text to send") << "Edit_write"
                                      << "Text odosielany pomocou SOCKETu";
        QTest::newRow("write") << "Button_write"
                               << "Odoslanie textu z EditBoxu pomocou SOCKETu";
        QTest::newRow("ESC") << "CheckBox_esc"
                             << "Na zaciatku textu sa odosle znak ESC";
    }
    void controlsWithoutALabelAreDescribedByTheirHint()
    {
        QFETCH(QString, control);
        QFETCH(QString, hint);
        QAccessibleInterface* iface = Accessible(Form1->findChild<QWidget*>(control));
        // These controls have no label to take a name from, so the hint is what tells the user
        // their purpose. It must arrive as the description, and no label relation may be made up
        // for them.
        QCOMPARE(iface->text(QAccessible::Description), hint);
        QVERIFY(iface->relations(QAccessible::Label).isEmpty());
    }

    void editBoxRunsCoverTheText_data()
    {
        QTest::addColumn<QString>("edit");
        QTest::addColumn<QString>("text");
        // A null text tells the test to leave the box as the form filled it. The "empty" row below
        // differs: its text is empty but not null, so the box really is emptied.
        for (const char* edit : {"Edit_adresa", "Edit_port", "Edit_write", "Edit_host", "Edit_File"})
            QTest::newRow(edit) << edit << QString();
        QTest::newRow("empty") << "Edit_write"
                               << "";
        QTest::newRow("one character") << "Edit_write"
                                       << "T";
        QTest::newRow("accented") << "Edit_write" << QString::fromLatin1("\xe9\xe8 ab\xff");
    }
    void editBoxRunsCoverTheText()
    {
        QFETCH(QString, edit);
        QFETCH(QString, text);
        auto* box = Form1->findChild<TEdit*>(edit);
        if (!text.isNull())
            box->setText(text);
        const QString shown = box->text();
        QAccessibleTextInterface* iface = Accessible(box)->textInterface();
        QVERIFY(iface);
        QCOMPARE(iface->characterCount(), shown.size());
        // The start, the middle, the last character and the place after it, where the caret stands
        // after typing. For "T" these are 0, 0, 0 and 1; for an empty box 0, 0, -1 and 0, and the
        // -1 is skipped.
        for (int offset : {0, int(shown.size()) / 2, int(shown.size()) - 1, int(shown.size())}) {
            if (offset < 0)
                continue;
            // Starting from -9, a value no correct answer has, shows that the call really set both
            // numbers.
            int start = -9, end = -9;
            iface->attributes(offset, &start, &end);
            QCOMPARE(start, 0);
            QCOMPARE(end, shown.size());
            // What a reader speaks on focus: the line at the caret, whole.
            QCOMPARE(iface->text(start, end), shown);
            QCOMPARE(iface->textAtOffset(offset, QAccessible::LineBoundary, &start, &end), shown);
        }
        int start = 0, end = 0;
        // One past the place after the last character is outside the text, and is answered with a
        // start of -1 rather than with a run.
        iface->attributes(int(shown.size()) + 1, &start, &end);
        QCOMPARE(start, -1);
    }

    void editBoxKeepsWhatQtsInterfaceDoes()
    {
        TEdit* box = Form1->Edit_write;
        QAccessibleInterface* iface = Accessible(box);
        QCOMPARE(iface->role(), QAccessible::EditableText);
        QCOMPARE(iface->text(QAccessible::Value), box->text());
        QVERIFY(iface->state().editable);
        QVERIFY(iface->state().focusable);
        QVERIFY(iface->state().selectableText);
        QVERIFY(!iface->state().readOnly);
        QVERIFY(Accessible(Form1->Edit_host)->state().disabled);

        iface->setText(QAccessible::Value, QStringLiteral("hello world"));
        QCOMPARE(box->text(), QStringLiteral("hello world"));
        QAccessibleEditableTextInterface* editable = iface->editableTextInterface();
        QVERIFY(editable);
        // Traced: "hello world" becomes "hello, world" with the comma at 5, then "Hello, world",
        // then loses the space at 6 and ends as "Hello,world". The end offsets are exclusive. The
        // offsets used further down count in this final text.
        editable->insertText(5, QStringLiteral(","));
        editable->replaceText(0, 1, QStringLiteral("H"));
        editable->deleteText(6, 7);
        QCOMPARE(box->text(), QStringLiteral("Hello,world"));

        QAccessibleTextInterface* text = iface->textInterface();
        text->setCursorPosition(3);
        QCOMPARE(box->cursorPosition(), 3);
        QCOMPARE(text->cursorPosition(), 3);
        int start = 0, end = 0;
        // Offset -2 stands for the caret, which was just put at 3, inside "Hello".
        QCOMPARE(text->textAtOffset(-2, QAccessible::WordBoundary, &start, &end), QStringLiteral("Hello"));
        QCOMPARE(text->textAfterOffset(0, QAccessible::CharBoundary, &start, &end), QStringLiteral("e"));
        QCOMPARE(text->textBeforeOffset(2, QAccessible::CharBoundary, &start, &end), QStringLiteral("e"));
        // A line edit has one selection at most, so index 0 is the only one. Offsets 6 to 11 cover
        // "world", the end again being exclusive.
        text->setSelection(0, 6, 11);
        QCOMPARE(box->selectedText(), QStringLiteral("world"));
        QCOMPARE(text->selectionCount(), 1);
        text->selection(0, &start, &end);
        QCOMPARE(start, 6);
        QCOMPARE(end, 11);
        text->removeSelection(0);
        QCOMPARE(text->selectionCount(), 0);
        text->addSelection(1, 3);
        QCOMPARE(box->selectedText(), QStringLiteral("el"));

        // Each character's rectangle lies on the box, left to right, and
        // pointing into it finds the character again.
        const QRect onScreen(box->mapToGlobal(QPoint(0, 0)), box->size());
        int previousRight = onScreen.left();
        for (int i = 0; i < text->characterCount(); ++i) {
            const QRect r = text->characterRect(i);
            QVERIFY2(onScreen.contains(r.center()), qPrintable(QString::number(i)));
            // Neighbouring rectangles may share one pixel through rounding; any larger step back
            // to the left fails.
            QVERIFY2(r.left() >= previousRight - 1,
                     qPrintable(
                         QStringLiteral("%1: %2..%3 after %4").arg(i).arg(r.left()).arg(r.right()).arg(previousRight)));
            previousRight = r.right();
            // The point lies a quarter of the width left of the centre, within the character's
            // left half. In the right half the nearest caret place would be the one after the
            // character, giving i + 1.
            QCOMPARE(text->offsetAtPoint(r.center() - QPoint(r.width() / 4, 0)), i);
        }
        QCOMPARE(text->characterRect(text->characterCount()), QRect());

        box->setEchoMode(QLineEdit::Password);
        // The text still has 11 characters, so the value shows 11 stars, while the text interface
        // gives nothing away. The length can be told but not the words.
        QCOMPARE(iface->text(QAccessible::Value), QString(11, u'*'));
        QCOMPARE(text->text(0, 5), QString());
        QVERIFY(iface->state().passwordEdit);
    }

    void typingIsSentAsTextEvents()
    {
        TEdit* box = Form1->Edit_port;
        box->setFocus();
        // Moves the caret to the end without selecting. A selection left by the focus change would
        // be replaced by the typed key, and a removal would come before the insertion.
        box->end(false);
        seen.clear();
        QTest::keyClicks(box, QStringLiteral("7"));
        QTest::keyClick(box, Qt::Key_Backspace);
        QStringList kinds;
        // Caret moves and other events come between these two kinds, so only insertions and
        // removals are compared, in their order.
        for (const SeenEvent& event : seen)
            if (event.object == box &&
                (event.type == QAccessible::TextInserted || event.type == QAccessible::TextRemoved))
                kinds << (event.type == QAccessible::TextInserted ? "insert" : "remove");
        QCOMPARE(kinds, (QStringList{"insert", "remove"}));
    }

    void aRecalledTextIsTold()
    {
        TEdit* box = Form1->Edit_write;
        // Puts an entry in the history for the Up key to recall. The box gets other text first, so
        // that the recall is a real change of text.
        Form1->History->Record(QStringLiteral("*IDN?"));
        box->setText(QStringLiteral("typed"));
        seen.clear();
        QTest::keyClick(box, Qt::Key_Up);
        QCOMPARE(box->text(), QStringLiteral("*IDN?"));
        QVERIFY(!NamesAt(box, QAccessible::TextUpdated).isEmpty());
        QCOMPARE(Accessible(box)->text(QAccessible::Value), QStringLiteral("*IDN?"));
    }

    void accessKeysPressTheirButton_data()
    {
        QTest::addColumn<Qt::Key>("key");
        QTest::addColumn<QString>("disabled");
        QTest::addColumn<QString>("pressed");
        // "&Connect" and "&Clear" share C: the first in the form's order is pressed.
        QTest::newRow("Alt+C") << Qt::Key_C << QString() << "Button_connect";
        // With Connect disabled the shared key must go on to Clear, instead of being swallowed by
        // a button that cannot be pressed.
        QTest::newRow("Alt+C, Connect greyed") << Qt::Key_C << "Button_connect"
                                               << "Button_clear";
        QTest::newRow("Alt+D") << Qt::Key_D << QString() << "Button_disconnect";
        QTest::newRow("Alt+W") << Qt::Key_W << QString() << "Button_write";
        QTest::newRow("Alt+S") << Qt::Key_S << QString() << "Btn_sendFile";
    }
    void accessKeysPressTheirButton()
    {
        QFETCH(Qt::Key, key);
        QFETCH(QString, disabled);
        QFETCH(QString, pressed);
        QStringList clicks;
        for (TButton* button : Form1->findChildren<TButton*>()) {
            button->setEnabled(button->objectName() != disabled);
            // Replaces the form's own handlers, so a key press connects, sends or clears nothing
            // and only the name of the pressed button is noted.
            button->OnClick = [&clicks](TObject* sender) { clicks << sender->objectName(); };
        }
        // Qt matches access keys only in the active window, so the key is not sent until the
        // window is active.
        QApplication::setActiveWindow(Form1);
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        Form1->Edit_write->setFocus();
        QTest::keyClick(Form1->Edit_write, key, Qt::AltModifier);
        QTRY_COMPARE(clicks, QStringList{pressed});
        QCOMPARE(QApplication::focusWidget(), Form1->Edit_write);
        // Leaves time for a second button sharing the key to be pressed as well; the list must
        // still hold just the one.
        QTest::qWait(50);
        QCOMPARE(clicks, QStringList{pressed});
        QCOMPARE(Form1->Button_clear->text(), QStringLiteral("&Clear"));
    }

    void altCConnects()
    {
        Peer peer;
        // The form's own handlers run in this test, so the port must be that of a peer that really
        // listens.
        Form1->Edit_port->setText(peer.portText());
        QApplication::setActiveWindow(Form1);
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        Form1->Memo1->SetSelText("kept");
        QTest::keyClick(Form1->Edit_port, Qt::Key_C, Qt::AltModifier);
        // Both ends are checked: the form's socket becomes active, and the peer counts exactly one
        // connection, so the key did not connect twice.
        QTRY_VERIFY(Form1->CS->Active());
        QTRY_COMPARE(peer.connectionCount(), 1);
    }
};

QTEST_MAIN(TstAccessibility)
#include "tst_accessibility.moc"
