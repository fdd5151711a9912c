// What a blind user hears without asking: received data, each status, and
// the words each command answers with, read in-process through Qt's
// accessibility events as the platform bridge receives them.
#include "commandline.h"
#include "filebytes.h"
#include "dialogs.h"
#include "menus.h"
#include "received_speech.h"
#include "repeat_dialog.h"
#include "sendprogress.h"
#include "tlscontext.h"
#include "tlspeer.h"
#include "windowfixture.h"
#include "bytecount.h"
#include "hostaddress.h"

#include "announce.h"
#include "memo.h"

#include <QAbstractItemView>
#include <QClipboard>
#include <QComboBox>
#include <QElapsedTimer>
#include <QRegularExpression>
#include <QFile>
#include <QFileDialog>
#include <QMenu>

#include <QAccessible>
#include <QTcpServer>
#include <QTemporaryDir>
#include <algorithm>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

using namespace window;

namespace {

// What one accessibility event said, copied while it was being delivered. The name and the
// announcement mark are taken then, so they outlive the object. The pointer keeps nothing alive:
// use it to compare addresses, and follow it only where the object is known to exist still.
struct HeardEvent {
    QAccessible::Event type;
    QObject* object;
    QString name;
    QAccessible::State changed;  // of a state change
    bool announcement;           // shown by an announcement object
};

// Filled by Record() and read by the helpers below. It grows until someone clears it, so a test
// clears it just before the step whose events it wants to judge. An append may move the elements,
// so an iterator into it holds only until the next event.
QList<HeardEvent> heard;

// Runs inside the call that reports the event, so what a widget tells during a key press is in the
// list when the press returns.
void Record(QAccessibleEvent* event)
{
    // An object being destroyed must not be asked for its interface, which would reach into
    // something half gone. Such an event is kept with an empty name.
    QAccessibleInterface* iface =
        event->type() == QAccessible::ObjectDestroyed ? nullptr : event->accessibleInterface();
    QAccessible::State changed;
    // The cast is valid only for this type of event. For others the changed states stay blank.
    if (event->type() == QAccessible::StateChanged)
        changed = static_cast<QAccessibleStateChangeEvent*>(event)->changedStates();
    // The values go in the order of the struct's fields. The name is read now, as a screen reader
    // would read it, so a later change of the object's name does not alter what was heard.
    heard.append({event->type(), event->object(), iface ? iface->text(QAccessible::Name) : QString(), changed,
                  qobject_cast<TAnnouncement*>(event->object()) != nullptr});
}

// What was announced, in order: the notifications shown, each by its own
// object with its own words.
QStringList Announced()
{
    QStringList words;
    // Both tests are needed: ordinary widgets send ObjectShow as well, and an announcement object
    // may send events of other types.
    for (const HeardEvent& event : heard)
        if (event.type == QAccessible::ObjectShow && event.announcement)
            words << event.name;
    return words;
}

// Compares whole announcements, not parts of them: "heard" is not found in "unheard". Words
// already in the list count too, so clear it first if the same words may have come earlier. The
// wait is long for slow machines and ends as soon as the words are there.
bool WasAnnounced(const QString& words)
{
    if (WaitFor([&words] { return Announced().contains(words); }, 30000))
        return true;
    qWarning() << "announced:" << Announced();
    return false;
}

// The line feeds the summaries announced tell of, in all.
qint64 LinesAnnounced()
{
    qint64 lines = 0;
    for (const QString& words : Announced()) {
        // In "received 64 KiB, 1,024 lines" the part up to the first comma takes "64 KiB" and the
        // group takes "1,024", which becomes 1024 once its comma is removed. Announcements of
        // another form add nothing.
        const QRegularExpressionMatch summary =
            QRegularExpression(QStringLiteral("^received [^,]+, ([0-9,]+) lines?$")).match(words);
        if (summary.hasMatch())
            lines += summary.captured(1).remove(u',').toLongLong();
    }
    return lines;
}

// The status panel's texts, in the order shown, each as the platform was
// told of it.
QStringList StatusesShown()
{
    QStringList texts;
    // Goes by the recorded events and not by the panel's present text, so a status that was
    // replaced at once is still in the list.
    for (const HeardEvent& event : heard)
        if (event.type == QAccessible::NameChanged && event.object == Form1->StatusBar1->Panel(0))
            texts << event.name;
    return texts;
}

// Whether `wanted` occurs in `seen` in its order, other items between.
bool InOrder(const QStringList& seen, const QStringList& wanted)
{
    // The index of the next text to find. With A, X, B seen and A, B wanted it goes to 1 at A,
    // stays at X and reaches 2 at B, which is a yes. One item seen serves at most one item wanted.
    qsizetype next = 0;
    for (const QString& text : seen)
        if (next < wanted.size() && text == wanted[next])
            ++next;
    return next == wanted.size();
}

// Counts since the last clear, by the object's address; the object itself is not touched.
int Count(QObject* object, QAccessible::Event type)
{
    return int(std::count_if(heard.begin(), heard.end(),
                             [&](const HeardEvent& event) { return event.object == object && event.type == type; }));
}

// Runs `inspect` on the popup menu that `open` opens, then closes it.
void WithMenu(const std::function<void()>& open, const std::function<void(QMenu*)>& inspect)
{
    // The timer is set before the menu opens because a menu may run an event loop of its own and
    // hold up open() until it closes; the timer then fires inside that loop. With no popup active,
    // inspect is not called, so a caller should also check something that inspect gathers.
    bool done = false;
    QTimer::singleShot(0, [&] {
        if (auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget())) {
            inspect(menu);
            menu->close();
        }
        done = true;
    });
    open();
    // If open() came back before the timer fired, the lambda still has references to this
    // function's locals, so the function waits for it.
    WaitFor([&done] { return done; }, 30000);
}

// Each line has `length` bytes with its CR LF counted, so length must be at least 2. Lines(1024,
// 64) makes 1024 lines of 62 letters and a line end, 65,536 bytes in all.
QByteArray Lines(int count, int length)
{
    QByteArray lines;
    for (int i = 0; i < count; ++i)
        lines += QByteArray(length - 2, char('a' + i % 26)) + "\r\n";
    return lines;
}

}  // namespace

// Runs the real window, Form1, and judges it by the events that Record() gathers. The usual course
// of a test is to bring the window to a known state, clear the list, act, wait for the words, and
// then compare the whole list, so that an announcement too many fails as well as one missing.
class TstHearing : public QObject {
    Q_OBJECT

private slots:
    // Runs once, before the first test; the handler then stays in place for the whole run.
    void initTestCase()
    {
        StartApplication();
        // Offscreen, events reach the handler only while the platform's
        // accessibility is on, as a running screen reader turns it on.
        QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
        QVERIFY(platform);
        platform->setActive(true);
        QAccessible::installUpdateHandler(Record);
    }
    void init()
    {
        // The window is new for each test and each data row. The list is cleared after it has
        // opened, so that the events of opening are not taken for the test's own.
        QVERIFY(OpenForm());
        heard.clear();
    }
    // Runs also after a test that failed and returned halfway, so the tests need not close the
    // window themselves.
    void cleanup() { CloseForm(); }

    void eachStatusIsAnnouncedInOrder()
    {
        Peer peer;
        QVERIFY(ConnectTo(peer));
        // The last status to come; once it shows, the two before it have been set and the list can
        // be compared without waiting.
        QTRY_COMPARE(Status(), QStringLiteral("LAN Write"));
        const QStringList expected{"Connecting with 127.0.0.1", "Connected", "LAN Write"};
        QCOMPARE(Announced(), expected);
        // One object each, so that a client that drops an object's older
        // events for its newer ones still has every status to speak.
        QSet<QObject*> objects;
        for (const HeardEvent& event : heard)
            if (event.type == QAccessible::ObjectShow && event.announcement)
                objects.insert(event.object);
        QCOMPARE(objects.size(), expected.size());
        // The panel itself still shows and names the status.
        QCOMPARE(QAccessible::queryAccessibleInterface(Form1->StatusBar1->Panel(0))->text(QAccessible::Name),
                 QStringLiteral("LAN Write"));
        // Here the recorded addresses are followed, which needs the announcement objects to be
        // alive. Nothing between the wait above and this loop runs the event loop, where they
        // could be deleted; keep it so.
        for (QObject* object : objects) {
            QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(object);
            QCOMPARE(iface->role(), QAccessible::Notification);
            QVERIFY(!iface->state().invisible);
            QCOMPARE(iface->parent()->object(), Form1);
        }
    }

    void receivedDataIsAnnouncedWhereverTheFocusIs_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QString>("words");
        // The line end is not spoken in the text view, while control characters inside a frame are
        // given by name. In the hex view the line end is data like the rest, so 0D 0A is read out.
        QTest::newRow("a line") << false << QByteArray("ALARM 1\r\n") << "ALARM 1";
        // The escape \x02 ends at Q, which is no hex digit; a letter from A to F in its place
        // would be taken into the number.
        QTest::newRow("a frame") << false << QByteArray("\x02QPW\x03") << "STX QPW ETX";
        QTest::newRow("hex view") << true << QByteArray("+OK\r\n") << "2B 4F 4B 0D 0A";
    }
    void receivedDataIsAnnouncedWhereverTheFocusIs()
    {
        QFETCH(bool, hex);
        QFETCH(QByteArray, bytes);
        QFETCH(QString, words);
        QVERIFY(Form1->Action_announce->isChecked());
        Form1->Memo1->SetHexMode(hex);
        Peer peer;
        QVERIFY(ConnectTo(peer));
        QTRY_COMPARE(Status(), QStringLiteral("LAN Write"));
        // Away from the view, so that the announcement is what has to carry the data.
        Form1->Button_connect->setFocus();
        // Cleared once the connection stands, or its statuses would be in the list compared below.
        heard.clear();
        peer.send(bytes);
        QVERIFY2(WasAnnounced(words), qPrintable(Announced().join(u'|')));
        QCOMPARE(Announced(), QStringList{words});
    }

    void bytesCloseTogetherAreOneAnnouncement()
    {
        // Both come before the loop runs again, as reads within half a
        // second of each other do.
        Form1->ReceivedSpeech->Add("+PO", 0);
        Form1->ReceivedSpeech->Add("NG\r\n", 1);
        QVERIFY(WasAnnounced(QStringLiteral("+PONG")));
        QCOMPARE(Announced(), QStringList{"+PONG"});
    }

    void aFloodIsSummarised()
    {
        Peer peer;
        QVERIFY(ConnectTo(peer));
        heard.clear();
        // 65,536 bytes, the 64 KiB of the summary.
        const QByteArray flood = Lines(1024, 64);
        // The first 1000 bytes hold 15 whole lines of 64, 960 bytes, and part of the next. The
        // other 1009 line feeds come with the rest, which makes 1024.
        Form1->ReceivedSpeech->Add(flood.left(1000), 15);
        Form1->ReceivedSpeech->Add(flood.mid(1000), 1009);
        QVERIFY(WasAnnounced(QStringLiteral("received 64 KiB, 1,024 lines")));
        // Through the socket the lines are counted as they land, also over
        // a selection that held line feeds of its own.
        heard.clear();
        // Five bytes with two line feeds, all of them selected, which the arriving data replaces.
        // Counting by how much the view's lines grew would come out two short.
        Form1->Memo1->SetSelText("a\nb\nc");
        Form1->Memo1->Select(0, 5);
        peer.send(flood);
        QTRY_COMPARE(Form1->Memo1->Bytes(), flood);
        // However the reads fall: one summary, or a few on a slow machine.
        QVERIFY2(WaitFor([] { return LinesAnnounced() == 1024; }, 30000), qPrintable(Announced().join(u'|')));
    }

    void announcingCanBeTurnedOff()
    {
        Peer peer;
        QVERIFY(ConnectTo(peer));
        // A shortcut works only in the active window, so the test must not go on before the window
        // is that.
        QApplication::setActiveWindow(Form1);
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        Form1->Button_connect->setFocus();
        heard.clear();
        // Sent to a button and not to the view: the shortcut has to work wherever the focus is.
        QTest::keyClick(Form1->Button_connect, Qt::Key_A, Qt::ControlModifier | Qt::ShiftModifier);
        QTRY_VERIFY(!Form1->Action_announce->isChecked());
        QVERIFY(WasAnnounced(QStringLiteral("received data not announced")));
        peer.send("unheard");
        // The data still reaches the view; only the speaking of it is off.
        QTRY_COMPARE(Form1->Memo1->Bytes(), QByteArray("unheard"));
        // ContextMenu() chooses the item by its text and gives back the texts of the items, here
        // with the shortcut after a tab. Choosing it turns announcing on again.
        QVERIFY(ContextMenu(Form1->Memo1->viewport(), QStringLiteral("&Announce received data"))
                    .contains(QStringLiteral("&Announce received data\tCtrl+Shift+A")));
        QTRY_VERIFY(Form1->Action_announce->isChecked());
        // Waiting for a later batch shows that the earlier data was not merely late. Had it been
        // kept back and joined to this, the words would be "unheardheard" and the wait would fail.
        peer.send("heard");
        QVERIFY(WasAnnounced(QStringLiteral("heard")));
        QVERIFY(!Announced().join(u'|').contains(QStringLiteral("unheard")));
    }

    void theCommandLineChooses()
    {
        QVERIFY(Form1->Action_announce->isChecked());
        // Both options are set against the window's state at the start, so that the checks below
        // cannot pass by default.
        ApplyCommandLine(*Form1, ParseCommandLine({"testsocket", "--no-announce", "--append"}));
        QVERIFY(!Form1->Action_announce->isChecked());
        QVERIFY(Form1->Action_keepOrder->isChecked());
        // The second command line has no --append, and the order box goes off again: applying a
        // command line sets this choice also when it is not named.
        ApplyCommandLine(*Form1, ParseCommandLine({"testsocket", "--announce"}));
        QVERIFY(Form1->Action_announce->isChecked());
        QVERIFY(!Form1->Action_keepOrder->isChecked());
        // The two contradict each other, so parsing gives an error whose text names the option,
        // and neither of them wins.
        const TCommandLine both = ParseCommandLine({"testsocket", "--announce", "--no-announce"});
        QCOMPARE(both.request, TCommandLine::TRequest::Error);
        QVERIFY(both.text.contains(QStringLiteral("--no-announce")));
        // With neither option given this tests false, although the window announces by default.
        QVERIFY(!ParseCommandLine({"testsocket"}).announce);
    }

    void dataKeptInOrderLandsAtTheEnd()
    {
        Peer peer;
        QVERIFY(ConnectTo(peer));
        peer.send("ALARM 1\r\n");
        QTRY_COMPARE(Form1->Memo1->Bytes(), QByteArray("ALARM 1\r\n"));
        // A reader went back to the start of the view.
        Form1->Memo1->SetSelStart(0);
        QVERIFY(ContextMenu(Form1->Memo1->viewport(), QStringLiteral("Keep received data in &order"))
                    .contains(QStringLiteral("Keep received data in &order")));
        QTRY_VERIFY(Form1->Action_keepOrder->isChecked());
        peer.send("ALARM 2\r\n");
        QTRY_COMPARE(Form1->Memo1->Bytes(), QByteArray("ALARM 1\r\nALARM 2\r\n"));
        // The reader's place is kept although text was added below it.
        QCOMPARE(Form1->Memo1->SelStart(), 0);
        // Unticked, data lands at the caret again, as it always did.
        Form1->Action_keepOrder->trigger();
        peer.send("ALARM 3\r\n");
        // The third line comes first because the caret was still at 0 when it arrived.
        QTRY_COMPARE(Form1->Memo1->Bytes(), QByteArray("ALARM 3\r\nALARM 1\r\nALARM 2\r\n"));
    }

    void commandsSayWhatTheyDid()
    {
        QTemporaryDir dir;
        // Answers the file dialogs and closes the message boxes that come up, and keeps the boxes
        // in a list. It has to exist before the action that opens a dialog, because the test
        // itself waits while the dialog is open.
        DialogCloser closer;
        Form1->Memo1->Clear();
        // Five letters, a comma, a space, "device" and CR LF: 15 bytes, of which the next line
        // selects the first 5.
        Form1->Memo1->SetSelText(QByteArray("hello, device\r\n", 15));
        Form1->Memo1->Select(0, 5);
        Form1->Memo1->setFocus();
        heard.clear();
        QTest::keyClick(Form1->Memo1, Qt::Key_C, Qt::ControlModifier);
        QVERIFY(WasAnnounced(QStringLiteral("copied 5 bytes")));
        // Checked before the next key, which puts the hex text on the clipboard.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("hello"));
        // Copying leaves the selection as it was, so this is the same five bytes again.
        QTest::keyClick(Form1->Memo1, Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QVERIFY(WasAnnounced(QStringLiteral("copied 5 bytes as hex")));
        QTest::keyClick(Form1->Memo1, Qt::Key_H, Qt::ControlModifier);
        QVERIFY(WasAnnounced(QStringLiteral("hex view on")));
        QTest::keyClick(Form1->Memo1, Qt::Key_H, Qt::ControlModifier);
        QVERIFY(WasAnnounced(QStringLiteral("hex view off")));
        // The whole path goes to the dialog, while the announcement has just the file's name. All
        // 15 bytes are saved, not the five selected.
        closer.fileAnswer = dir.filePath(QStringLiteral("capture.bin"));
        Form1->Action_saveReceived->trigger();
        QVERIFY(WasAnnounced(QStringLiteral("saved 15 bytes to capture.bin")));
        Click(Form1->Button_clear);
        QVERIFY(WasAnnounced(QStringLiteral("view cleared")));
        // The whole list in its order: one announcement for each command and nothing besides.
        // Waiting after each command above keeps them from overlapping.
        QCOMPARE(Announced(), (QStringList{"copied 5 bytes", "copied 5 bytes as hex", "hex view on", "hex view off",
                                           "saved 15 bytes to capture.bin", "view cleared"}));
        QVERIFY(closer.boxes.isEmpty());
    }

    void hexViewTellsItsReadOnlyState()
    {
        TMemo* view = Form1->Memo1;
        view->SetSelText("ABC");
        QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(view);
        QVERIFY(iface->state().editable);
        // Into the hex view and out again, since the state has to be told both ways.
        for (const bool hex : {true, false}) {
            heard.clear();
            view->SetHexMode(hex);
            // The iterator points into the list itself, so it is used at once, before anything
            // that could bring another event.
            const auto change = std::find_if(heard.begin(), heard.end(), [view](const HeardEvent& event) {
                return event.object == view && event.type == QAccessible::StateChanged;
            });
            QVERIFY(change != heard.end());
            // These flags say which states changed, not what they are now, so both are set in both
            // directions. The new values are read from the interface below.
            QVERIFY(change->changed.readOnly);
            QVERIFY(change->changed.editable);
            // And the event that has a client read the states anew.
            QCOMPARE(Count(view, QAccessible::SelectionRemove), 1);
            QCOMPARE(iface->state().readOnly, hex);
            QCOMPARE(iface->state().editable, !hex);
        }
    }

    void aHexRowReadsAsItsOffsetAndBytes()
    {
        TMemo* view = Form1->Memo1;
        view->Clear();
        // 23 bytes. The first row takes 16 of them, "ABC", CR LF and the characters from 0 to a;
        // the seven from b to Y are left for the row at offset 10 hex.
        view->SetSelText("ABC\r\n0123456789abcdefXY");
        view->SetHexMode(true);
        QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(view)->textInterface();
        int start = -1, end = -1;
        // Any offset inside the row gives the whole row, so 0 asks for the first one.
        const QString row = text->textAtOffset(0, QAccessible::LineBoundary, &start, &end);
        QCOMPARE(row, QStringLiteral("00000000  41 42 43 0D 0A 30 31 32 33 34 35 36 37 38 39 61\n"));
        QCOMPARE(text->textAfterOffset(0, QAccessible::LineBoundary, &start, &end).trimmed(),
                 QStringLiteral("00000010  62 63 64 65 66 58 59"));
        // The caret on a byte reads that byte's pair.
        view->Select(17, 17);
        QCOMPARE(text->textAtOffset(text->cursorPosition(), QAccessible::WordBoundary, &start, &end),
                 QStringLiteral("63"));
        // The readable letters are not part of the text given to a screen reader, which would
        // otherwise speak the data twice.
        QVERIFY(!text->text(0, text->characterCount()).contains(QStringLiteral("ABC")));
    }

    void sendFileKeepsTheFocusAndSaysWhatItSent()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("hello.txt"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        // 17 bytes, the number announced below. The file is closed before the window reads it, so
        // that nothing is left in a buffer.
        file.write("hello from a file");
        file.close();
        Peer peer;
        QVERIFY(ConnectTo(peer));
        Form1->Edit_File->setText(path);
        // Without an active window there is no focus widget to compare.
        QApplication::setActiveWindow(Form1);
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        Form1->Btn_sendFile->setFocus();
        heard.clear();
        QTest::keyClick(Form1->Btn_sendFile, Qt::Key_Space);
        // Greyed while the file goes out, yet the next key still lands here.
        QCOMPARE(QApplication::focusWidget(), Form1->Btn_sendFile);
        QVERIFY(WasAnnounced(QStringLiteral("sent 17 bytes from hello.txt")));
        // Enabled again when the send has ended; the focus must not have moved by then either.
        QTRY_VERIFY(Form1->Btn_sendFile->isEnabled());
        QCOMPARE(QApplication::focusWidget(), Form1->Btn_sendFile);
        // What the peer has read may lag behind the announcement, so this is polled.
        QTRY_COMPARE(peer.received(), QByteArray("hello from a file"));
        // Tab goes on from there as before.
        QTest::keyClick(Form1->Btn_sendFile, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), Form1->Button1);
    }

    void theChosenFileIsSaid()
    {
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("chosen.bin"));
        QFile file(path);
        // Opening for writing creates the file, and an empty one will do, since it is chosen here
        // and not sent.
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        DialogCloser closer;
        closer.fileAnswer = path;
        Click(Form1->Button1);
        // The box has the full path, and the announcement only the last part of it.
        QCOMPARE(Form1->Edit_File->Text(), path);
        QVERIFY(WasAnnounced(QStringLiteral("chose chosen.bin")));
    }

    void menusSayTheyOpenAndTheirItemsTheirShortcuts()
    {
        Form1->Memo1->setFocus();
        // Opens the menu with the keyboard. A failed check inside the second lambda returns from
        // that lambda alone; the failure is recorded and the test goes on to the lines after it.
        WithMenu([] { QTest::keyClick(Form1->Memo1, Qt::Key_Menu); },
                 [](QMenu* menu) {
                     QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(menu);
                     QCOMPARE(iface->role(), QAccessible::PopupMenu);
                     QStringList names;
                     for (int i = 0; i < iface->childCount(); ++i) {
                         QAccessibleInterface* item = iface->child(i);
                         // Parent and child have to agree both ways, or a screen reader that walks
                         // the menu loses its place.
                         QCOMPARE(iface->indexOfChild(item), i);
                         QCOMPARE(item->parent(), iface);
                         // The names have no ampersand, and the shortcut follows after a tab, so
                         // that it is read with the item.
                         names << item->text(QAccessible::Name);
                         // A check item says whether it is ticked, also when it is not.
                         const bool check = qobject_cast<QAction*>(item->object())->isCheckable();
                         QCOMPARE(item->state().checkable, check);
                         if (check)
                             QCOMPARE(item->role(), QAccessible::CheckBox);
                     }
                     QVERIFY2(names.contains(QStringLiteral("Copy as hex\tCtrl+Shift+C")),
                              qPrintable(names.join(u'|')));
                     QVERIFY(names.contains(QStringLiteral("Hex view\tCtrl+H")));
                     QVERIFY(names.contains(QStringLiteral("Save received data...\tCtrl+S")));
                     QVERIFY(names.contains(QStringLiteral("Announce received data\tCtrl+Shift+A")));
                     QVERIFY(names.contains(QStringLiteral("Keep received data in order")));
                 });
        // Opening the menu was announced by itself, apart from the items.
        QVERIFY(Announced().contains(QStringLiteral("menu")));
        // The send box's menu: Qt's items and the program's alike.
        heard.clear();
        Form1->Edit_write->setFocus();
        QStringList names;
        WithMenu([] { QTest::keyClick(Form1->Edit_write, Qt::Key_Menu); },
                 [&names](QMenu* menu) {
                     QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(menu);
                     for (int i = 0; i < iface->childCount(); ++i)
                         names << iface->child(i)->text(QAccessible::Name);
                 });
        QVERIFY2(names.contains(QStringLiteral("Write + CR LF\tCtrl+Return")), qPrintable(names.join(u'|')));
        QVERIFY(names.contains(QStringLiteral("Write with escapes\tAlt+Return")));
        // Cleared before this second menu, so the list holds just the one announcement of its
        // opening.
        QCOMPARE(Announced(), QStringList{"menu"});
    }

    // Each item's underlined letter chooses it: no two items share one.
    void theSendBoxMenuHasOneItemPerAccessKey()
    {
        // Called for its list alone: the texts come with their ampersands, which the access keys
        // are worked out from.
        const QStringList items = ContextMenu(Form1->Edit_write);
        QVERIFY(items.contains(QStringLiteral("Repeat &write...")));
        QMap<QKeySequence, QString> owners;
        for (const QString& item : items) {
            // For "Repeat &write..." this is Alt+W. An item without an ampersand gives an empty
            // sequence, and several of those do not clash.
            const QKeySequence key = QKeySequence::mnemonic(item);
            if (key.isEmpty())
                continue;
            // The message names both items, the present one and the one that took the letter
            // before it.
            QVERIFY2(!owners.contains(key), qPrintable(item + QStringLiteral(" and ") + owners.value(key)));
            owners.insert(key, item);
        }
        // Keeps the test from passing on a menu whose items have no access keys at all.
        QVERIFY(owners.size() >= 6);
    }

    void boxesWithoutALabelHaveNames_data()
    {
        QTest::addColumn<QString>("box");
        QTest::addColumn<QString>("name");
        QTest::newRow("send box") << "Edit_write"
                                  << "Text odosielany pomocou SOCKETu";
        QTest::newRow("host name") << "Edit_host"
                                   << "This computer's host name";
        QTest::newRow("file") << "Edit_File"
                              << "File to send";
    }
    void boxesWithoutALabelHaveNames()
    {
        QFETCH(QString, box);
        QFETCH(QString, name);
        // The box is looked up by its object name, so the first column has to follow the names set
        // on the window's widgets.
        QCOMPARE(QAccessible::queryAccessibleInterface(Form1->findChild<TEdit*>(box))->text(QAccessible::Name), name);
    }

    // Tab selects the box's text, but tells a screen reader only of the
    // focus, which reads the value once; leaving says nothing of the text.
    void tabbingThroughABoxIsTheFocusAlone()
    {
        QApplication::setActiveWindow(Form1);
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        // The focus starts one box before the port, so that a single Tab enters it and the next
        // one leaves it.
        Form1->Edit_adresa->setFocus();
        heard.clear();
        QTest::keyClick(Form1->Edit_adresa, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), Form1->Edit_port);
        // The whole text is selected after the Tab although no selection event may be told for it;
        // leaving the box takes the selection away just as quietly.
        QCOMPARE(Form1->Edit_port->selectedText(), Form1->Edit_port->text());
        QTest::keyClick(Form1->Edit_port, Qt::Key_Tab);
        QCOMPARE(QApplication::focusWidget(), Form1->Button_connect);
        QVERIFY(!Form1->Edit_port->hasSelectedText());
        // Counted over both keys, the entering and the leaving.
        QCOMPARE(Count(Form1->Edit_port, QAccessible::Focus), 1);
        QCOMPARE(Count(Form1->Edit_port, QAccessible::TextSelectionChanged), 0);
        QCOMPARE(Count(Form1->Edit_port, QAccessible::TextCaretMoved), 0);
        // Selecting by hand is still told.
        Form1->Edit_port->setFocus();
        heard.clear();
        // A selection made with the keys is news to the user, so the silence around the focus must
        // not cover it.
        QTest::keyClick(Form1->Edit_port, Qt::Key_Home, Qt::ShiftModifier);
        QVERIFY(Count(Form1->Edit_port, QAccessible::TextSelectionChanged) > 0);
    }

    // The file dialogs' name box reads whole, as the window's boxes do.
    void theFileDialogsBoxesReadWhole()
    {
        QString runs;
        QTimer poll;
        // The dialog keeps trigger() from returning while it is open, so a timer that fires in the
        // dialog's own loop does the checking. A tick before the dialog is up returns, and the
        // next one tries again.
        connect(&poll, &QTimer::timeout, this, [&runs] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            // The name Qt gives the box in its own file dialog.
            auto* edit = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"));
            edit->setText(QStringLiteral("capture.bin"));
            QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(edit)->textInterface();
            int start = -1, end = -1;
            // Asks for the run of equal formatting around character 5. For the 11 characters of
            // "capture.bin" one run over all of it is 0 to 11; shorter runs would be read in
            // pieces.
            text->attributes(5, &start, &end);
            runs = QStringLiteral("%1-%2").arg(start).arg(end);
            // Closes the dialog without saving, which lets trigger() return.
            dialog->reject();
        });
        poll.start(10);
        Form1->Action_saveReceived->trigger();
        QTRY_COMPARE(runs, QStringLiteral("0-11"));
    }

    void f6MovesBetweenTheWorkingAreas_data()
    {
        QTest::addColumn<QString>("from");
        QTest::addColumn<bool>("back");
        QTest::addColumn<QString>("to");
        // The three areas form a ring: address, send box, view and back to the address; Shift+F6
        // goes round it the other way.
        QTest::newRow("address to send box") << "Edit_adresa" << false << "Edit_write";
        QTest::newRow("send box to view") << "Edit_write" << false << "Memo1";
        QTest::newRow("view to address") << "Memo1" << false << "Edit_adresa";
        QTest::newRow("back from address to view") << "Edit_adresa" << true << "Memo1";
        QTest::newRow("back from view") << "Memo1" << true << "Edit_write";
        // A button is in none of the three areas, so F6 starts with the first of them and Shift+F6
        // with the last.
        QTest::newRow("from a button") << "Button_connect" << false << "Edit_adresa";
        QTest::newRow("back from a button") << "Button_connect" << true << "Memo1";
    }
    void f6MovesBetweenTheWorkingAreas()
    {
        QFETCH(QString, from);
        QFETCH(bool, back);
        QFETCH(QString, to);
        QApplication::setActiveWindow(Form1);
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        auto* start = Form1->findChild<QWidget*>(from);
        start->setFocus();
        // Makes sure that the key starts from the intended control, since a box that refused the
        // focus would spoil the test unnoticed.
        QCOMPARE(QApplication::focusWidget(), start);
        QTest::keyClick(start, Qt::Key_F6, back ? Qt::ShiftModifier : Qt::NoModifier);
        QCOMPARE(QApplication::focusWidget(), Form1->findChild<QWidget*>(to));
        QCOMPARE(Form1->windowTitle(), QStringLiteral("SOCKET Connection"));
    }

    // Whatever dialog closes, the control that opened it has the focus again
    // in an active window, and a screen reader is told so after the dialog.
    void theFocusComesBackAfterADialog_data()
    {
        QTest::addColumn<QString>("opener");
        QTest::addColumn<bool>("chooses");
        QTest::newRow("file chosen") << "Button1" << true;
        QTest::newRow("file dialog cancelled") << "Button1" << false;
        // Send File with no connection and no file chosen brings a message box instead of sending.
        QTest::newRow("message box") << "Btn_sendFile" << false;
    }
    void theFocusComesBackAfterADialog()
    {
        QFETCH(QString, opener);
        QFETCH(bool, chooses);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("big.bin"));
        QFile file(path);
        QVERIFY(file.open(QIODevice::WriteOnly));
        file.close();
        auto* button = Form1->findChild<QAbstractButton*>(opener);
        QVERIFY(button);
        QApplication::setActiveWindow(Form1);
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        button->setFocus();
        heard.clear();
        DialogCloser closer;
        // The empty name is the answer for the row that cancels.
        closer.fileAnswer = chooses ? path : QString();
        // Offscreen, as under some window managers, a dialog that closes
        // leaves no window active by itself.
        // The dialog's controls, known while it is open, by address alone.
        QSet<QObject*> inDialog;
        // Fires every millisecond while the dialog runs its loop, and gathers the widgets it has
        // at that moment. They are gone when the test compares them, so the set is asked for
        // addresses only.
        QTimer poll;
        connect(&poll, &QTimer::timeout, [&inDialog] {
            if (QWidget* dialog = QApplication::activeModalWidget())
                for (QWidget* widget : dialog->findChildren<QWidget*>())
                    inDialog.insert(widget);
        });
        poll.start(1);
        QTest::keyClick(button, Qt::Key_Space);
        // Exactly one dialog of either kind: none would make the rest meaningless, and a second
        // would hide which one gave the focus back.
        QTRY_VERIFY(closer.fileDialogs + closer.boxes.size() == 1);
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(Form1));
        QCOMPARE(QApplication::focusWidget(), button);
        const auto focus = [](const HeardEvent& event) { return event.type == QAccessible::Focus; };
        // Searched from the end, so this is the last focus event. A client follows the last one,
        // and it has to be the button that opened the dialog.
        const auto last = std::find_if(heard.rbegin(), heard.rend(), focus);
        QVERIFY(last != heard.rend());
        QCOMPARE(last->object, button);
        // The dialog's own focus must have been heard too. With the check above, this shows that
        // the button's focus was told after the dialog and not just before it.
        QVERIFY(std::any_of(heard.begin(), heard.end(),
                            [&](const HeardEvent& event) { return focus(event) && inDialog.contains(event.object); }));
    }

    // Each text, each kind of write and each command says that it went,
    // with the bytes it sent, the ESC in front included.
    void eachSendIsConfirmed_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("escape");
        QTest::addColumn<QString>("words");
        QTest::addColumn<QByteArray>("bytes");
        // A key of 0 means a click on the Write button; any other key is pressed in the send box.
        QTest::newRow("Write") << "PING 12" << 0 << 0 << false << "sent 7 bytes" << QByteArray("PING 12");
        QTest::newRow("one byte") << "x" << 0 << 0 << false << "sent 1 byte" << QByteArray("x");
        // The ESC counts: four letters and one byte in front make five.
        QTest::newRow("ESC first") << "PING" << 0 << 0 << true << "sent 5 bytes" << QByteArray("\x1bPING");
        QTest::newRow("Write + CR LF") << "PING" << int(Qt::Key_Return) << int(Qt::ControlModifier) << false
                                       << "sent 6 bytes" << QByteArray("PING\r\n");
        // The box has the text a\x00b, six characters, which goes out as three bytes. The length
        // is written out because the middle one is zero.
        QTest::newRow("Write with escapes") << "a\\x00b" << int(Qt::Key_Return) << int(Qt::AltModifier) << false
                                            << "sent 3 bytes" << QByteArray("a\0b", 3);
        // A command is confirmed by its name and not by a number of bytes.
        QTest::newRow("a command on F1") << "" << int(Qt::Key_F1) << 0 << false << "sent Identify"
                                         << QByteArray("*IDN?\n");
    }
    void eachSendIsConfirmed()
    {
        QFETCH(QString, text);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, escape);
        QFETCH(QString, words);
        QFETCH(QByteArray, bytes);
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("commands")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // The file gets a backslash and an n, which loading or sending turns into the line feed
        // expected at the peer; the second escape is the end of the file's line.
        file.write("F1: Identify = *IDN?\\n\n");
        file.close();
        Peer peer;
        QVERIFY(ConnectTo(peer));
        QTRY_COMPARE(Status(), QStringLiteral("LAN Write"));
        Form1->LoadCommands(file.fileName());
        Form1->CheckBox_esc->setChecked(escape);
        Form1->Edit_write->setText(text);
        QApplication::setActiveWindow(Form1);
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        // The connection's statuses are left out, so the list starts with the send.
        heard.clear();
        if (key == 0) {
            Click(Form1->Button_write);
        } else {
            Form1->Edit_write->setFocus();
            QTest::keyClick(Form1->Edit_write, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        }
        // The bytes are checked as well as the words, so that a confirmation without a send does
        // not pass.
        QTRY_COMPARE(peer.received(), bytes);
        QVERIFY(WasAnnounced(words));
        // The filter allows for other announcements but not for a second confirmation.
        QCOMPARE(Announced().filter(QStringLiteral("sent")), QStringList{words});
    }

    // The Connection submenu says how it opens; its check items, ticked from
    // the menu, say their new state once the menu has closed.
    void checkItemsSayTheirNewState_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("spoken");
        // The first column is the item's text with its access key, by which it is chosen; the
        // second is how it is spoken, without the ampersand.
        QTest::newRow("Listen") << "&Listen for the device"
                                << "Listen for the device";
        QTest::newRow("Reconnect") << "&Reconnect when the connection ends"
                                   << "Reconnect when the connection ends";
        QTest::newRow("Use TLS") << "Use &TLS"
                                 << "Use TLS";
    }
    void checkItemsSayTheirNewState()
    {
        QFETCH(QString, item);
        QFETCH(QString, spoken);
        Form1->Edit_adresa->setFocus();
        ContextMenu(Form1->Edit_adresa, item, QStringLiteral("Connection"));
        QVERIFY(WasAnnounced(spoken + QStringLiteral(" on")));
        // Choosing the same item again turns it off, so both new states are heard and the box ends
        // as it began.
        ContextMenu(Form1->Edit_adresa, item, QStringLiteral("Connection"));
        QVERIFY(WasAnnounced(spoken + QStringLiteral(" off")));
        QCOMPARE(Announced().filter(spoken), (QStringList{spoken + " on", spoken + " off"}));
    }
    void submenusSayThatRightOpensThem()
    {
        Form1->Edit_adresa->setFocus();
        QStringList names;
        WithMenu([] { QTest::keyClick(Form1->Edit_adresa, Qt::Key_Menu); },
                 [&names](QMenu* menu) {
                     QAccessibleInterface* iface = QAccessible::queryAccessibleInterface(menu);
                     for (int i = 0; i < iface->childCount(); ++i)
                         names << iface->child(i)->text(QAccessible::Name);
                 });
        // The hint stands after the tab, where other items have their shortcut. The check below
        // shows that an ordinary item does not get it.
        QVERIFY2(names.contains(QStringLiteral("Connection\tsubmenu, Right opens")), qPrintable(names.join(u'|')));
        QVERIFY(!names.contains(QStringLiteral("Hex view\tsubmenu, Right opens")));
    }

    // Repeat write tells its progress every few seconds and its end; the
    // combo box's value is read with its name.
    void repeatWriteIsHeard()
    {
        Peer peer;
        QVERIFY(ConnectTo(peer));
        Form1->Edit_write->setText(QStringLiteral("tick"));
        ContextMenu(Form1->Edit_write, QStringLiteral("Repeat &write..."));
        TRepeatDialog* dialog = Form1->RepeatDialog;
        // The dialog pointer is read after the menu item was chosen, and checked before anything
        // uses it.
        QVERIFY(dialog && dialog->isVisible());
        // Asks the interface anew at each call, because the name changes with the choice in the
        // box.
        const auto name = [dialog] {
            return QAccessible::queryAccessibleInterface(dialog->ComboBox_kind)->text(QAccessible::Name);
        };
        QCOMPARE(name(), QStringLiteral("Write as: Write"));
        heard.clear();
        dialog->ComboBox_kind->setCurrentIndex(1);
        QCOMPARE(name(), QStringLiteral("Write as: Write + CR LF"));
        QCOMPARE(Count(dialog->ComboBox_kind, QAccessible::NameChanged), 1);
        // The label's words are already in the name; a relation to the label as well would have
        // them read twice.
        QVERIFY(QAccessible::queryAccessibleInterface(dialog->ComboBox_kind)->relations(QAccessible::Label).isEmpty());
        // Back to plain Write, so that no line end is added to the five "tick" expected at the
        // peer.
        dialog->ComboBox_kind->setCurrentIndex(0);
        dialog->Edit_interval->setValue(1);
        dialog->Edit_count->setValue(5);
        heard.clear();
        Click(dialog->Button_start);
        QVERIFY(WasAnnounced(QStringLiteral("repeat done: 5 of 5 sent")));
        QTRY_COMPARE(peer.received(), QByteArray("ticktickticktick") + "tick");
        // Until stopped: the progress, at most once in five seconds.
        dialog->Edit_interval->setValue(20);
        // A count of 0 repeats until it is stopped.
        dialog->Edit_count->setValue(0);
        heard.clear();
        QElapsedTimer clock;
        // Started before the click, so the time measured cannot be shorter than the wait for the
        // first progress.
        clock.start();
        Click(dialog->Button_start);
        QVERIFY(WaitFor([] { return !Announced().filter(QStringLiteral("repeat: ")).isEmpty(); }, 30000));
        QVERIFY(clock.elapsed() >= 5000);
        QVERIFY(QRegularExpression(QStringLiteral("^repeat: [0-9]+ sent$")).match(Announced().constLast()).hasMatch());
        Click(dialog->Button_stop);
        // "repeat stopped: " does not contain "repeat: ", so the end is not counted with the
        // progress in the next check.
        QVERIFY(WaitFor([] { return Announced().constLast().startsWith(QStringLiteral("repeat stopped: ")); }));
        QCOMPARE(Announced().filter(QStringLiteral("repeat: ")).size(), 1);
        dialog->close();
    }

    // Tries by themselves are one line each, with their reason; the
    // statuses stay on screen, the wait counted down.
    void eachReconnectTryIsOneLine()
    {
        quint16 port = 0;
        {
            // Port 0 lets the system choose a free port. The server closes at the end of this
            // block, so the port is known and nobody listens on it: connecting is refused at once
            // instead of timing out.
            QTcpServer closed;
            QVERIFY(closed.listen(QHostAddress::LocalHost, 0));
            port = closed.serverPort();
        }
        DialogCloser closer;
        Form1->Action_reconnect->setChecked(true);
        Form1->Edit_port->setText(QString::number(port));
        heard.clear();
        Click(Form1->Button_connect);
        QVERIFY(WasAnnounced(QStringLiteral("connection refused, try 1 in 1 s")));
        QVERIFY(WasAnnounced(QStringLiteral("try 1 connection refused, next in 2 s")));
        // Each status stands for a second only, and a busy machine may run
        // two of them in one turn of the loop: what was shown, not what is.
        const QStringList countdown{"Reconnecting in 1 s (try 1)", "Reconnecting in 2 s (try 2)",
                                    "Reconnecting in 1 s (try 2)"};
        // Looks at the texts the panel has shown and lets others stand between them, since the
        // countdown is mixed with the statuses of the tries themselves.
        QVERIFY2(WaitFor([&countdown] { return InOrder(StatusesShown(), countdown); }, 30000),
                 qPrintable(StatusesShown().join(u'|')));
        const QStringList said = Announced();
        const qsizetype first = said.indexOf(QStringLiteral("connection refused, try 1 in 1 s"));
        // The announcement directly after the first must be the next try's, so no counted-down
        // second and no "Connecting" is spoken between them. Taking mid() of one item gives an
        // empty list, not a bad index, if there is none.
        QCOMPARE(said.mid(first + 1, 1), QStringList{"try 1 connection refused, next in 2 s"});
        Click(Form1->Button_disconnect);
        Form1->Action_reconnect->setChecked(false);
        // One box in all, although the connection was refused at least twice: the tries that
        // follow by themselves open none.
        QCOMPARE(closer.boxes.size(), 1);
    }

    // A save offers a file name to start from, and the type of file reads as
    // words, not signs.
    void theSaveDialogsOfferAName_data()
    {
        QTest::addColumn<QString>("action");
        QTest::addColumn<QString>("name");
        QTest::newRow("received data") << "Action_saveReceived"
                                       << "received.bin";
        QTest::newRow("capture") << "Action_capture"
                                 << "capture.pcapng";
    }
    void theSaveDialogsOfferAName()
    {
        QFETCH(QString, action);
        QFETCH(QString, name);
        QString offered;
        QString type;
        QTimer poll;
        // Runs inside the dialog's loop, as in the test of its name box. Both texts are copied
        // before reject(), since the dialog's widgets may not outlive it.
        connect(&poll, &QTimer::timeout, this, [&] {
            auto* dialog = qobject_cast<QFileDialog*>(QApplication::activeModalWidget());
            if (!dialog)
                return;
            offered = dialog->findChild<QLineEdit*>(QStringLiteral("fileNameEdit"))->text();
            type = dialog->findChild<QComboBox*>(QStringLiteral("fileTypeCombo"))->currentText();
            dialog->reject();
        });
        poll.start(10);
        Form1->findChild<QAction*>(action)->trigger();
        // The name stays empty until a tick has found the dialog. The type is set in the same
        // tick, so it needs no wait of its own.
        QTRY_COMPARE(offered, name);
        QCOMPARE(type, QStringLiteral("All Files"));
    }

    // A long Send File tells how far it got while the focus is on its
    // button, once for each step, and not while the focus is elsewhere;
    // the bar's name leaves the percentage to its value.
    void sendFileTellsItsProgressOnItsButton_data()
    {
        QTest::addColumn<bool>("onButton");
        QTest::newRow("focus on Send File") << true;
        QTest::newRow("focus in the view") << false;
    }
    void sendFileTellsItsProgressOnItsButton()
    {
        QFETCH(bool, onButton);
        QTemporaryDir dir;
        // 32 MiB, far more than the socket buffers between the two ends take, so the send stops
        // partway and the bar stays up.
        Form1->Edit_File->setText(WriteFile(dir, QStringLiteral("big.bin"), QByteArray(32 << 20, 'x')));
        Peer peer;
        // Set before connecting, so that the peer takes nothing from the start.
        peer.setReading(false);
        QVERIFY(ConnectTo(peer));
        QApplication::setActiveWindow(Form1);
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        Form1->Btn_sendFile->setFocus();
        QTest::keyClick(Form1->Btn_sendFile, Qt::Key_Space);
        // The send is started from its button in both rows; in the second the focus then moves to
        // the view, and the progress has to stay silent.
        if (!onButton)
            Form1->Memo1->setFocus();
        heard.clear();
        QVERIFY(WaitFor([] { return Form1->ProgressBar_send->isVisible(); }));
        // The name has the file alone. A percentage in it would be a new name at every step and be
        // read along with the bar's value.
        QCOMPARE(QAccessible::queryAccessibleInterface(Form1->ProgressBar_send)->text(QAccessible::Name),
                 QStringLiteral("Sending big.bin"));
        const QRegularExpression percent(QStringLiteral("^[0-9]+ %$"));
        const auto told = [&percent] { return Announced().filter(percent); };
        if (onButton) {
            QVERIFY2(WaitFor([&told] { return !told().isEmpty(); }, 30000), qPrintable(Announced().join(u'|')));
            // The send stands still: the bar goes on updating, nothing more is said.
            QVERIFY(!WaitFor([&told] { return told().size() > 1; }, 2000));
        } else {
            // No event marks silence, so the row waits three seconds and passes if nothing came.
            QVERIFY(!WaitFor([&told] { return !told().isEmpty(); }, 3000));
        }
        // In place before the disconnect, which ends the send halfway and may bring up a box.
        DialogCloser closer;
        Click(Form1->Button_disconnect);
        QTRY_VERIFY(Form1->Btn_sendFile->isEnabled());
    }

    // The TLS session's protocol is told once, as the connection is made.
    void aTlsSessionSaysItsProtocolOnce()
    {
        tlspeer::Files files;
        tlspeer::Server server(
            {"-cert", files.Path(QStringLiteral("device.pem")), "-key", files.Path(QStringLiteral("device.key"))});
        TTlsOptions options;
        // The authority that the window checks the server's certificate against.
        options.caFile = files.Path(QStringLiteral("ca.pem"));
        Form1->UseTls(std::make_shared<TTlsContext>(options));
        heard.clear();
        Form1->Edit_port->setText(QString::number(server.port()));
        Click(Form1->Button_connect);
        QVERIFY(WasAnnounced(QStringLiteral("Connected over TLSv1.3")));
        QTRY_COMPARE(Status(), QStringLiteral("LAN Write"));
        // Compared after the last status has come, so a repeat of the protocol with "LAN Write"
        // would be in the list.
        QCOMPARE(Announced().filter(QStringLiteral("TLS")), QStringList{"Connected over TLSv1.3"});
        // Ends the session while the server still exists; it is destroyed when this function
        // returns, and the window later, in cleanup().
        Click(Form1->Button_disconnect);
    }

    // With the focus in the view, what arrives is spoken once: by the view's
    // own event after a key that has a screen reader speak it (Tab), by the
    // announcement after one that does not (F6).
    void dataArrivingInTheViewIsSpokenOnce_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<bool>("announced");
        QTest::addColumn<bool>("inMenu");
        QTest::newRow("Shift+Tab") << int(Qt::Key_Tab) << int(Qt::ShiftModifier) << false << false;
        QTest::newRow("F6") << int(Qt::Key_F6) << 0 << true << false;
        // The reader sees no cause in an access key of the view's menu, and
        // says nothing of the view's insert then.
        QTest::newRow("access key in the view's menu") << int(Qt::Key_G) << 0 << true << true;
    }
    void dataArrivingInTheViewIsSpokenOnce()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(bool, announced);
        QFETCH(bool, inMenu);
        Peer peer;
        QVERIFY(ConnectTo(peer));
        QTRY_COMPARE(Status(), QStringLiteral("LAN Write"));
        QApplication::setActiveWindow(Form1);
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        // A popup menu has a loop of its own, so its key has to come from a timer set before the
        // menu is opened.
        if (inMenu) {
            Form1->Memo1->setFocus();
            bool pressed = false;
            QTimer::singleShot(0, [&] {
                if (QWidget* menu = QApplication::activePopupWidget()) {
                    QTest::keyClick(menu, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
                    // Shows that there was a menu to press the key in; without it the row would
                    // pass for the wrong reason.
                    pressed = true;
                }
            });
            const QPoint at(5, 5);
            // Sent as if asked for by the keyboard, to the viewport, which is the widget that gets
            // a view's context menu events.
            QContextMenuEvent event(QContextMenuEvent::Keyboard, at, Form1->Memo1->viewport()->mapToGlobal(at));
            QApplication::sendEvent(Form1->Memo1->viewport(), &event);
            QCoreApplication::sendPostedEvents();
            QVERIFY(pressed);
            QVERIFY(!QApplication::activePopupWidget());
            // Offscreen gives the activation back to no window after a popup.
            QApplication::setActiveWindow(Form1);
            QVERIFY(QTest::qWaitForWindowActive(Form1));
            Form1->Memo1->setFocus();
        } else {
            Form1->Edit_write->setFocus();
            QTest::keyClick(Form1->Edit_write, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        }
        // All rows come together here, with the focus in the view; they differ in the key that led
        // to it.
        QCOMPARE(QApplication::focusWidget(), static_cast<QWidget*>(Form1->Memo1));
        heard.clear();
        peer.send("ALARM 2");
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes().endsWith("ALARM 2"); }));
        // The view tells of the insert in each row. What differs is whether an announcement is
        // made besides it.
        QVERIFY(WaitFor([] { return Count(Form1->Memo1, QAccessible::TextInserted) > 0; }));
        // Past the half second a batch waits for more.
        QCOMPARE(WaitFor([] { return Announced().contains(QStringLiteral("ALARM 2")); }, 3000), announced);
    }

    // Datagrams the system dropped are said, not only counted at the status
    // bar's right, which no screen reader reads unasked; a flood's later
    // reports are said together, with the count in all.
    void droppedDatagramsAreSaid()
    {
        // Port 0 has the system choose one; it is read back from the socket below and typed into
        // the window.
        const TSocketAddress any = ParseHostText(QStringLiteral("127.0.0.1"), 0).address;
        // Does not block, so that the wait below can ask for a datagram again and again while the
        // window's event loop runs.
        const int device = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
        QVERIFY(::bind(device, any.Raw(), any.length) == 0);
        ContextMenu(Form1->Edit_adresa, Form1->Action_useUdp->text(), QStringLiteral("Connection"));
        Form1->Edit_adresa->setText(QStringLiteral("127.0.0.1"));
        Form1->Edit_port->setText(QString::number(TSocketAddress::Local(device).Port()));
        Click(Form1->Button_connect);
        QTRY_COMPARE(Status(), QStringLiteral("LAN Write"));
        // The window speaks first because the device learns its address from this datagram. The
        // two bytes are the 2 that recvfrom must return.
        Form1->Edit_write->setText(QStringLiteral("hi"));
        Click(Form1->Button_write);
        sockaddr_storage window{};
        // Goes in as the room there is and comes back as the length of the address, which the
        // sends below pass on.
        socklen_t length = sizeof window;
        char buffer[16];
        QVERIFY(WaitFor([&] {
            return ::recvfrom(device, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&window), &length) == 2;
        }));
        // True only if the system took the whole datagram. That says nothing of its arrival: one
        // that finds the receive buffer full is dropped without an error here.
        const auto send = [&](const QByteArray& datagram) {
            return ::sendto(device, datagram.constData(), size_t(datagram.size()), 0,
                            reinterpret_cast<sockaddr*>(&window), length) == datagram.size();
        };
        const auto said = [] {
            return Announced().filter(QRegularExpression(QStringLiteral("^dropped [0-9,]+ datagrams?$")));
        };
        heard.clear();
        // Two floods, each more than the largest receive buffer the system
        // gives holds; the count comes with the next datagram queued.
        for (int flood = 0; flood < 2; ++flood) {
            {
                // The window does not read while this object lives. The inner block ends it before
                // the waiting starts, or the drop would never be noticed. 40,000 datagrams of 1400
                // bytes are 56,000,000 bytes.
                const TReadingHold hold = Form1->CS->Socket()->HoldReading();
                for (int sent = 0; sent < 40000; ++sent)
                    QVERIFY(send(QByteArray(1400, 'f')));
            }
            const qint64 before = Form1->CS->Socket()->Dropped();
            // The outer wait sends another datagram at each try and the inner one gives it 200 ms.
            // Sending more than one matters because the first may itself be dropped while the
            // buffer is still full.
            QVERIFY(WaitFor([&] {
                send("last");
                return WaitFor([&] { return Form1->CS->Socket()->Dropped() > before; }, 200);
            }));
        }
        // Made after both floods, from the socket's own count, so it is the total and not the
        // second flood's share. The number is grouped with commas, as the pattern above allows.
        const QString all = QStringLiteral("dropped %1 datagrams").arg(GroupedCount(Form1->CS->Socket()->Dropped()));
        // The last announcement has to carry the total; the ones before it may have smaller
        // counts.
        QVERIFY2(WaitFor([&] { return said().endsWith(all); }, 15000), qPrintable(said().join(u'|')));
        // Once at the first report, once for the rest: not at every report.
        QVERIFY2(said().size() <= 3, qPrintable(said().join(u'|')));
        ::close(device);
    }

    // A command the user bound to F6 keeps it; Shift+F6 still moves.
    void aCommandOnF6TakesIt()
    {
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("commands")));
        QVERIFY(file.open(QIODevice::WriteOnly));
        // As in the other commands file, the backslash and n are two characters in the file, and
        // the peer gets one line feed.
        file.write("F6: Reset = *RST\\n\n");
        file.close();
        Peer peer;
        QVERIFY(ConnectTo(peer));
        Form1->LoadCommands(file.fileName());
        QApplication::setActiveWindow(Form1);
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        Form1->Edit_adresa->setFocus();
        QTest::keyClick(Form1->Edit_adresa, Qt::Key_F6);
        QTRY_COMPARE(peer.received(), QByteArray("*RST\n"));
        // The command was sent and the focus did not move: the key did one thing, not both.
        QCOMPARE(QApplication::focusWidget(), Form1->Edit_adresa);
        QTest::keyClick(Form1->Edit_adresa, Qt::Key_F6, Qt::ShiftModifier);
        // Backwards from the address is the view, the same step as without a command on F6.
        QCOMPARE(QApplication::focusWidget(), Form1->Memo1);
    }
};

QTEST_MAIN(TstHearing)
#include "tst_hearing.moc"
