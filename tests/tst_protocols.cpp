// The commands for binary and line-based protocols: Write with a line
// ending or as hex bytes, and saving the received bytes to a file.
#include "backgroundsave.h"
#include "dialogs.h"
#include "filebytes.h"
#include "memorylimit.h"
#include "menus.h"
#include "peer.h"
#include "windowfixture.h"

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <atomic>
#include <sys/resource.h>
#include <thread>

using namespace window;

namespace {

// Drives the window's real controls against a Peer and compares what arrived there, or what a file
// holds, byte for byte. Every test starts with a new form and peer, and the form is closed before
// the peer goes. Write tests set the text and the ESC box, use a key or menu item, then read the
// peer up to a sentinel. Save tests mostly fill the view through the peer, let a DialogCloser
// answer the file dialog and wait for the save's Finished signal. The directory for saved files
// outlives the single tests, so they use different file names.
const QString kNoConnection = QStringLiteral("Nie je vytvorene aktivne spojenie s RemoteHost");

QByteArray AllByteValues()
{
    QByteArray bytes;
    // The counter is an int because a char would wrap before it reached 256.
    for (int i = 0; i < 256; ++i)
        bytes.append(char(i));
    return bytes;
}

}  // namespace

class TstProtocols : public QObject {
    Q_OBJECT
    std::unique_ptr<Peer> peer;
    QTemporaryDir dir;

    // Key shortcuts depend on the focus, and a widget has it only in the active window, so the
    // window is activated first. False means that the window or the box never got there, and keys
    // sent then would prove nothing.
    bool FocusEditWrite()
    {
        Form1->activateWindow();
        if (!QTest::qWaitForWindowActive(Form1))
            return false;
        Form1->Edit_write->setFocus();
        return WaitFor([] { return Form1->Edit_write->hasFocus(); });
    }

    // Fills the view with exactly `bytes`, received from the peer.
    bool Receive(const QByteArray& bytes)
    {
        if (!ConnectTo(*peer))
            return false;
        peer->send(bytes);
        // The cheap size check is repeated while data arrives, and the full bytes are taken once
        // at the end. With `>=` a surplus ends the wait at once and then fails the comparison.
        // Empty `bytes` pass without waiting, which leaves a connected, empty view.
        return WaitFor([&bytes] { return Form1->Memo1->Store().Size() >= bytes.size(); }, 120000) &&
               Form1->Memo1->Bytes() == bytes;
    }

    // Ctrl+S, the real dialog answered with `path`, and the save waited for.
    bool SaveWithCtrlS(DialogCloser& closer, const QString& path, QWidget* focus = nullptr)
    {
        focus = focus ? focus : Form1->Memo1;
        focus->setFocus();
        closer.fileAnswer = path;
        // The spy has to exist before the key press, as the dialog runs inside keyClick and the
        // save could finish early.
        QSignalSpy finished(Form1->ReceivedSave, &TBackgroundSave::Finished);
        QTest::keyClick(focus, Qt::Key_S, Qt::ControlModifier);
        // The count is looked at first, since wait() sees only signals still to come. One file
        // dialog is demanded in total, so a DialogCloser serves for one save. A failed save
        // returns true as well: the caller checks the outcome.
        return closer.fileDialogs == 1 && (finished.count() == 1 || finished.wait(300000));
    }

private slots:
    void initTestCase()
    {
        StartApplication();
        QVERIFY(dir.isValid());
    }
    void init()
    {
        QVERIFY(OpenForm());
        peer = std::make_unique<Peer>();
    }
    void cleanup()
    {
        CloseForm();
        peer.reset();
    }

    void writeVariantsSendExactlyTheBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("esc");
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::addColumn<QByteArray>("bytes");
        const int ctrl = Qt::ControlModifier, shift = Qt::ShiftModifier, both = ctrl | shift;
        const int ret = Qt::Key_Return, enter = Qt::Key_Enter;
        QTest::newRow("CR LF") << "PING" << false << ret << ctrl << QByteArray("PING\r\n");
        QTest::newRow("CR LF, ESC") << "PING" << true << ret << ctrl << QByteArray("\x1bPING\r\n");
        QTest::newRow("CR LF, empty") << "" << false << ret << ctrl << QByteArray("\r\n");
        QTest::newRow("CR LF, keypad Enter") << "*IDN?" << false << enter << ctrl << QByteArray("*IDN?\r\n");
        QTest::newRow("LF") << "AT" << false << ret << shift << QByteArray("AT\n");
        // The literal is in two pieces because a hex escape takes in every hex digit after it:
        // "\x1bAT" would read the A as part of the number. "\x1bPING" needs no split, as P is no
        // hex digit.
        QTest::newRow("LF, ESC") << "AT" << true << ret << shift
                                 << QByteArray(
                                        "\x1b"
                                        "AT\n");
        // Each character becomes one byte, its Latin-1 value, and not the two bytes of UTF-8.
        QTest::newRow("LF, latin-1") << QString::fromUtf8("\u00e9\u00ff") << false << ret << shift
                                     << QByteArray("\xe9\xff\n");
        // The length is given because the zero byte would otherwise end the array after one byte.
        QTest::newRow("hex") << "C0 00" << false << ret << both << QByteArray("\xc0\x00", 2);
        // The 0x prefix, digits run together and mixed case are all taken: 00, then 0d and 0A,
        // with ESC in front, makes four bytes.
        QTest::newRow("hex, ESC") << "0x00 0x0d0A" << true << ret << both << QByteArray("\x1b\x00\r\n", 4);
        QTest::newRow("hex, every byte") << QString::fromLatin1(AllByteValues().toHex()) << false << enter << both
                                         << AllByteValues();
        // Blank text is valid hex for no bytes: ESC goes out alone when it is ticked, and in the
        // next row nothing is sent and no box appears.
        QTest::newRow("hex, empty, ESC") << " " << true << ret << both << QByteArray("\x1b");
        QTest::newRow("hex, empty") << "" << false << ret << both << QByteArray();
        // ESC, 12000 characters and the line ending make 12003 bytes, which must arrive whole and
        // in order. In the next row 20000 digits make 10000 zero bytes.
        QTest::newRow("CR LF, longer than the buffer")
            << QString(12000, u'x') << true << ret << ctrl << QByteArray("\x1b") + QByteArray(12000, 'x') + "\r\n";
        QTest::newRow("hex, longer than the buffer")
            << QString(20000, u'0') << false << ret << both << QByteArray(10000, '\0');
    }
    void writeVariantsSendExactlyTheBytes()
    {
        QFETCH(QString, text);
        QFETCH(bool, esc);
        QFETCH(int, key);
        QFETCH(int, modifiers);
        QFETCH(QByteArray, bytes);
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        QVERIFY(FocusEditWrite());
        Form1->Edit_write->setText(text);
        Form1->CheckBox_esc->setChecked(esc);
        QTest::keyClick(Form1->Edit_write, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        // The second press shows that the text stays in the box and can be sent again, with
        // nothing between the two: "AT" with LF arrives as "AT\nAT\n".
        QTest::keyClick(Form1->Edit_write, Qt::Key(key), Qt::KeyboardModifiers(modifiers));
        QCOMPARE(Form1->Edit_write->text(), text);
        // Reading up to a sentinel also shows surplus bytes, and shows that nothing came in the
        // row that sends nothing.
        QCOMPARE(ReceivedUpToSentinel(*peer), bytes + bytes);
        QCOMPARE(closer.boxes.size(), 0);
    }

    void writeVariantsInTheContextMenu_data()
    {
        QTest::addColumn<QString>("item");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("CR LF") << "Write + CR LF"
                               << "GET" << QByteArray("\x1bGET\r\n");
        QTest::newRow("LF") << "Write + LF"
                            << "GET" << QByteArray("\x1bGET\n");
        QTest::newRow("hex") << "Write as hex bytes"
                             << "47 45 54" << QByteArray("\x1bGET");
    }
    void writeVariantsInTheContextMenu()
    {
        QFETCH(QString, item);
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        Form1->Edit_write->setText(text);
        Form1->CheckBox_esc->setChecked(true);
        const QStringList items = ContextMenu(Form1->Edit_write, item);
        // The box's own menu first, unchanged, then the commands.
        QStringList expected;
        // The caller owns this menu, hence the unique_ptr. It is built here for comparison, so the
        // expected items follow the Qt version and language in use.
        const std::unique_ptr<QMenu> standard(Form1->Edit_write->createStandardContextMenu());
        for (QAction* action : standard->actions())
            expected << (action->isSeparator() ? QStringLiteral("-") : action->text());
        // Guards the comparison: with a nearly empty standard menu it would say little about the
        // box's own items being kept.
        QVERIFY(expected.size() > 4);
        // Each with its shortcut after a tab, as the box's own items have theirs.
        expected << "-"
                 << "Write + CR LF\tCtrl+Return"
                 << "Write + LF\tShift+Return"
                 << "Write as hex bytes\tCtrl+Shift+Return"
                 << "Write with &escapes\tAlt+Return"
                 << "Repeat &write..."
                 << "&Load commands..."
                 << "Commands"
                 << "Remember sent texts"
                 << "Repl&y rules..."
                 << "Reply rules on";
        QCOMPARE(items, expected);
        // The command runs once the menu has closed, before anything typed after it.
        QVERIFY(WaitFor([&] { return peer->received().size() >= bytes.size(); }));
        // The sentinel counts only after the wait above; before it, the command might not have run
        // yet and its bytes would be missed.
        QCOMPARE(ReceivedUpToSentinel(*peer), bytes);
        QCOMPARE(closer.boxes.size(), 0);
    }

    // Keyboard users open the box's menu with the Menu key or Shift+F10,
    // and get the same items as a right click.
    void writeVariantsFromTheKeyboardMenu_data()
    {
        QTest::addColumn<int>("key");
        QTest::addColumn<int>("modifiers");
        QTest::newRow("Menu key") << int(Qt::Key_Menu) << int(Qt::NoModifier);
        QTest::newRow("Shift+F10") << int(Qt::Key_F10) << int(Qt::ShiftModifier);
    }
    void writeVariantsFromTheKeyboardMenu()
    {
        QFETCH(int, key);
        QFETCH(int, modifiers);
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        QVERIFY(FocusEditWrite());
        Form1->Edit_write->setText(QStringLiteral("PING"));
        Form1->CheckBox_esc->setChecked(false);
        // Without an item to choose, this only lists the right-click menu, as the measure for the
        // keyboard one.
        const QStringList expected = ContextMenu(Form1->Edit_write);
        QVERIFY(expected.contains("Write + CR LF\tCtrl+Return"));
        const QStringList items = MenuOpenedBy(
            [key, modifiers] { QTest::keyClick(Form1->Edit_write, Qt::Key(key), Qt::KeyboardModifiers(modifiers)); },
            QStringLiteral("Write + CR LF"));
        QCOMPARE(items, expected);
        QVERIFY(WaitFor([&] { return peer->received().size() >= 6; }));
        QCOMPARE(ReceivedUpToSentinel(*peer), QByteArray("PING\r\n"));
        QCOMPARE(closer.boxes.size(), 0);
    }

    void hexThatIsNotHexIsRefusedAndNothingSent()
    {
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        QVERIFY(FocusEditWrite());
        Form1->CheckBox_esc->setChecked(true);
        Form1->Edit_write->setText(QStringLiteral("01 03 00 0G"));
        QTest::keyClick(Form1->Edit_write, Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
        Form1->Edit_write->setText(QStringLiteral("01 03 0"));
        // The second text goes through the action, not the key, so both ways in are seen to
        // refuse.
        Form1->Action_writeHex->trigger();
        QCOMPARE(closer.boxes.size(), 2);
        QCOMPARE(closer.boxes[0].title, kTitle);
        QVERIFY(closer.boxes[0].owned);
        const QStringList texts = closer.texts();
        // Positions count from 1 and include the spaces: in "01 03 00 0G" the G is the 11th
        // character. In "01 03 0" the 7th is a digit without its partner.
        QVERIFY2(texts[0].contains(QStringLiteral("\"G\" at position 11")), qPrintable(texts[0]));
        QVERIFY2(texts[1].contains(QStringLiteral("\"0\" at position 7")), qPrintable(texts[1]));
        // Neither the valid bytes before the fault nor the ESC may go out: the text is checked
        // whole before anything is sent.
        QCOMPARE(ReceivedUpToSentinel(*peer), QByteArray());
        QVERIFY(Form1->CS->Active());
    }

    void aCharacterWithoutAByteIsRefusedWithTheLineEnding()
    {
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        // U+20AC lies above U+00FF and so has no single byte. The A before it must not be sent
        // either.
        Form1->Edit_write->setText(QString::fromUtf8("A\u20ac"));
        Form1->Action_writeCrLf->trigger();
        QCOMPARE(closer.boxes.size(), 1);
        QVERIFY(closer.boxes[0].text.contains(QStringLiteral("U+20AC")));
        QCOMPARE(ReceivedUpToSentinel(*peer), QByteArray());
    }

    void writeVariantsWithoutAConnectionAreRefused()
    {
        DialogCloser closer;
        Form1->CheckBox_esc->setChecked(true);
        // This text is valid both as plain text and as hex, so a refusal can only be about the
        // connection.
        Form1->Edit_write->setText(QStringLiteral("01"));
        for (const Qt::KeyboardModifiers modifiers :
             {Qt::KeyboardModifiers(Qt::ControlModifier), Qt::KeyboardModifiers(Qt::ShiftModifier),
              Qt::ControlModifier | Qt::ShiftModifier}) {
            // The box shown in the round before took the focus, so it is fetched back for every
            // key press.
            QVERIFY(FocusEditWrite());
            QTest::keyClick(Form1->Edit_write, Qt::Key_Return, modifiers);
        }
        QCOMPARE(closer.texts(), (QStringList{kNoConnection, kNoConnection, kNoConnection}));
        // After the peer has gone, too.
        QVERIFY(ConnectTo(*peer));
        peer->closeLast();
        // The window learns of the peer's close only through its event loop, so the command waits
        // until the connection counts as inactive.
        QVERIFY(WaitFor([] { return !Form1->CS->Active(); }));
        Form1->Action_writeHex->trigger();
        QCOMPARE(closer.texts().size(), 4);
        QCOMPARE(closer.texts().last(), kNoConnection);
        QCOMPARE(Form1->Edit_write->text(), QStringLiteral("01"));
    }

    void theShortcutsActOnlyInTheTextBox()
    {
        QVERIFY(ConnectTo(*peer));
        QVERIFY(FocusEditWrite());
        // Some text is needed here: a shortcut that acted from the port box would then send
        // visible bytes.
        Form1->Edit_write->setText(QStringLiteral("x"));
        Form1->Edit_port->setFocus();
        QTest::keyClick(Form1->Edit_port, Qt::Key_Return, Qt::ControlModifier);
        QTest::keyClick(Form1->Edit_port, Qt::Key_Return, Qt::ShiftModifier);
        QCOMPARE(ReceivedUpToSentinel(*peer), QByteArray());
    }

    void saveWritesExactlyTheViewsBytes()
    {
        DialogCloser closer;
        const QByteArray bytes = AllByteValues() + "\r\nline\r\n\0\0end" + AllByteValues();
        QVERIFY(Receive(bytes));
        const QString path = dir.filePath(QStringLiteral("saved.bin"));
        QVERIFY(SaveWithCtrlS(closer, path));
        // Every byte value occurs, zero, CR and LF among them, so a save that went through text or
        // converted line endings would differ.
        QCOMPARE(FileBytes(path), bytes);
        QCOMPARE(closer.boxes.size(), 0);
        QVERIFY(Form1->Action_saveReceived->isEnabled());
    }

    void saveFromTheContextMenuReplacesAnOldFile()
    {
        DialogCloser closer(QMessageBox::Yes);
        const QString path = dir.filePath(QStringLiteral("replaced.bin"));
        // The old file is far longer than the six new bytes, so a tail left by writing over it in
        // place would show.
        WriteFileBytes(path, QByteArray(100000, 'o'));
        QVERIFY(Receive(QByteArray("new\0\r\n", 6)));
        closer.fileAnswer = path;
        QSignalSpy finished(Form1->ReceivedSave, &TBackgroundSave::Finished);
        const QStringList items = ContextMenu(Form1->Memo1->viewport(), QStringLiteral("Save received data..."));
        const qsizetype save = items.indexOf(QStringLiteral("Save received data...\tCtrl+S"));
        // indexOf gives -1 for a missing item, and 0 would leave nothing before it, so this check
        // also keeps `save - 1` in range.
        QVERIFY2(save > 0, qPrintable(items.join(u'|')));
        QCOMPARE(items[save - 1], QStringLiteral("-"));
        QVERIFY(finished.count() == 1 || finished.wait(300000));
        // The signal's second argument is the error text, empty when the save succeeded.
        QCOMPARE(finished[0][1].toString(), QString());
        QCOMPARE(FileBytes(path), QByteArray("new\0\r\n", 6));
        // The one box was the question whether to replace the file.
        QCOMPARE(closer.boxes.size(), 1);
        QVERIFY(closer.boxes[0].text.contains(QStringLiteral("replaced.bin")));
    }

    void anEmptyViewSavesAnEmptyFile()
    {
        DialogCloser closer;
        QVERIFY(Receive(QByteArray()));
        const QString path = dir.filePath(QStringLiteral("empty.bin"));
        // Ctrl+S works anywhere in the window.
        QVERIFY(SaveWithCtrlS(closer, path, Form1->Edit_write));
        // Asked separately because size() is 0 for a missing file too.
        QVERIFY(QFileInfo(path).isFile());
        QCOMPARE(QFileInfo(path).size(), 0);
    }

    void cancellingTheDialogSavesNothing()
    {
        DialogCloser closer;
        QTest::keyClick(Form1->Memo1, Qt::Key_S, Qt::ControlModifier);
        // No file answer was set, so the dialog is dismissed. It has come and gone by the time
        // keyClick returns, and no save may be running after it.
        QCOMPARE(closer.fileDialogs, 1);
        QVERIFY(!Form1->ReceivedSave->Busy());
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).filter(QStringLiteral("cancel")).isEmpty());
    }

    void saveFailuresAreReportedWithTheSystemsReason_data()
    {
        QTest::addColumn<QString>("target");
        QTest::addColumn<QString>("reason");
        // Both fail for root as well.
        QTest::newRow("under a regular file") << "plain.txt/saved.bin"
                                              << "Not a directory";
        QTest::newRow("in /proc") << "/proc/testsocket-saved.bin"
                                  << "No such file or directory";
    }
    void saveFailuresAreReportedWithTheSystemsReason()
    {
        QFETCH(QString, target);
        QFETCH(QString, reason);
        DialogCloser closer;
        WriteFileBytes(dir.filePath(QStringLiteral("plain.txt")), "old");
        const QString path = target.startsWith(u'/') ? target : dir.filePath(target);
        QVERIFY(Receive("data"));
        // True here means only that the save has finished; that it failed is seen from the box and
        // the files below.
        QVERIFY(SaveWithCtrlS(closer, path));
        // The box may come after the Finished signal, so it is waited for.
        QTRY_COMPARE(closer.boxes.size(), 1);
        QCOMPARE(closer.boxes[0].title, kTitle);
        QVERIFY2(closer.boxes[0].text.contains(path), qPrintable(closer.boxes[0].text));
        QVERIFY2(closer.boxes[0].text.contains(reason), qPrintable(closer.boxes[0].text));
        QVERIFY(!QFileInfo::exists(path));
        QCOMPARE(FileBytes(dir.filePath(QStringLiteral("plain.txt"))), QByteArray("old"));
        QVERIFY(Form1->Action_saveReceived->isEnabled());
    }

    // Data keeps arriving at the end while the copy is taken: the file is
    // the view at one moment, not a mixture.
    void saveWhileDataArrivesIsOneMomentOfTheView()
    {
        DialogCloser closer;
        QByteArray start;
        // Numbered lines, about 1.5 MB in all, make a lost, repeated or shifted piece visible,
        // which equal bytes would not.
        for (int i = 0; i < 200000; ++i)
            start += QByteArray::number(i) + "\r\n";
        QVERIFY(Receive(start));
        // The flood starts only now, because Receive demands that the view hold exactly the bytes
        // sent.
        peer->flood(QByteArray(4096, 'f'));
        const QString path = dir.filePath(QStringLiteral("moving.bin"));
        QVERIFY(SaveWithCtrlS(closer, path));
        peer->stopFlood();
        const QByteArray saved = FileBytes(path);
        QVERIFY(saved.size() >= start.size());
        QVERIFY(saved.startsWith(start));
        // The view grows only at its end, so a copy of one moment begins with all of `start` and
        // is itself the beginning of what the view holds later. It may be as short as `start`.
        QVERIFY(Form1->Memo1->Bytes().startsWith(saved));
    }

    void closingTheWindowDuringASaveLeavesTheOldFile()
    {
        DialogCloser closer(QMessageBox::Yes);
        const QString path = dir.filePath(QStringLiteral("closing.bin"));
        WriteFileBytes(path, "old");
        QVERIFY(Receive(QByteArray(8 << 20, 'c')));
        // The save is held before its first write until the close cancels
        // it, so that it is surely running when the window goes.
        std::atomic<bool> held = false;
        // The hook runs on the save's own thread while the test goes on here, hence the atomics.
        // It reports that it was reached, then waits for the cancel that closing the window
        // brings.
        TBackgroundSave::BeforeWrite = [&held](const std::atomic<bool>& cancelled) {
            held = true;
            while (!cancelled)
                std::this_thread::sleep_for(std::chrono::milliseconds(1));
        };
        closer.fileAnswer = path;
        QTest::keyClick(Form1->Memo1, Qt::Key_S, Qt::ControlModifier);
        QCOMPARE(closer.fileDialogs, 1);
        QVERIFY(WaitFor([&held] { return held.load(); }));
        QVERIFY(Form1->ReceivedSave->Busy());
        CloseForm();
        // The hook refers to the local `held` and would hold up any later save until a cancel, so
        // it is removed once the window, and its save with it, has gone.
        TBackgroundSave::BeforeWrite = nullptr;
        QCOMPARE(FileBytes(path), QByteArray("old"));
        // Only the old file may carry this name: a partly written one beside it would make the
        // count two.
        QVERIFY(QDir(dir.path()).entryList(QDir::Files).filter(QStringLiteral("closing")).size() == 1);
        // cleanup() closes a form after every test, so there has to be one again.
        QVERIFY(OpenForm());
    }

    // Saving shares the view's memory instead of copying it: a view larger
    // than all the memory left is still saved whole.
    void saveNeedsNoMemoryForACopy()
    {
#ifdef __SANITIZE_ADDRESS__
        QSKIP("AddressSanitizer's own reservations make an address-space limit meaningless");
#endif
        DialogCloser closer(QMessageBox::Yes);
        const QString path = dir.filePath(QStringLiteral("memory.bin"));
        WriteFileBytes(path, "old");
        QByteArray sent(128 << 20, 'm');
        for (qsizetype i = 0; i < sent.size(); i += 4096)
            sent[i] = char(i >> 12);
        QVERIFY(Receive(sent));
        closer.fileAnswer = path;
        QSignalSpy finished(Form1->ReceivedSave, &TBackgroundSave::Finished);
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_AS, &saved), 0);
        // Measured once the view is full, so its 128 MiB are already counted and only the room for
        // the save is limited.
        const qint64 used = AddressSpaceBytes();
        QVERIFY(used > 0);
        rlimit limit = saved;
        // 64 MiB of room is half the view's size, so a full copy could not be allocated. Only the
        // soft limit is lowered, as a process may raise that again up to the hard one.
        limit.rlim_cur = rlim_t(used + (64 << 20));
        QCOMPARE(setrlimit(RLIMIT_AS, &limit), 0);
        QTest::keyClick(Form1->Memo1, Qt::Key_S, Qt::ControlModifier);
        const bool done = finished.count() == 1 || finished.wait(300000);
        // The limit goes before any check: a failing QVERIFY returns at once and would leave it on
        // for later tests, and reading the file back needs 128 MiB itself.
        setrlimit(RLIMIT_AS, &saved);
        QVERIFY(done);
        QCOMPARE(finished[0][1].toString(), QString());
        QVERIFY(FileBytes(path) == sent);
        // The one box asked whether to replace the old file; a second would report a failure.
        QCOMPARE(closer.boxes.size(), 1);
        QVERIFY(Form1->Action_saveReceived->isEnabled());
    }
};

QTEST_MAIN(TstProtocols)
#include "tst_protocols.moc"
