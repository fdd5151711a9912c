// Sending as engineers do: texts with escapes, the texts sent recalled with
// Up and Down and kept across runs.
#include "commandline.h"
#include "counts.h"
#include "dialogs.h"
#include "filebytes.h"
#include "historyfile.h"
#include "historywriter.h"
#include "menus.h"
#include "notafile.h"
#include "peer.h"
#include "repeat_dialog.h"
#include "sendhistory.h"
#include "serverprocess.h"
#include "sessionlogwindow.h"
#include "sessionmodel.h"
#include "tcpqueues.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QRegularExpression>
#include <QScopeGuard>
#include <QSemaphore>
#include <QTemporaryDir>
#include <QThread>
#include <QTest>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

using namespace window;

namespace {

// Goes to the box directly, so plain keys such as Up work without the focus. Shortcuts such as
// Alt+Return belong to the window and need it active, which is why those tests call FocusEditWrite
// first.
void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(Form1->Edit_write, key, modifiers);
}

}  // namespace

// Each test starts with a state folder of its own, a freshly opened window and a peer, made by
// init and taken down by cleanup. The tests work through the public widgets and actions of the
// global Form1, then look at three places: the bytes the peer received, the message boxes a
// DialogCloser gathered, and the history file under the state folder.
class TstSending : public QObject {
    Q_OBJECT
    std::unique_ptr<Peer> peer;
    // Holds everything the program keeps between runs. It outlasts a Restart, which is how a test
    // sees what one run leaves to the next.
    std::unique_ptr<QTemporaryDir> state;

    // Activation and focus come from the window system and take a while, so both are waited for.
    // Returns false if either does not arrive.
    bool FocusEditWrite()
    {
        Form1->activateWindow();
        if (!QTest::qWaitForWindowActive(Form1))
            return false;
        Form1->Edit_write->setFocus();
        return WaitFor([] { return Form1->Edit_write->hasFocus(); });
    }

    // The window as the program starts it, with `arguments`.
    bool Start(const QStringList& arguments = {})
    {
        // Without a window no session is started. The parser expects the program's name in front,
        // as in argv, so it is put before the arguments.
        if (!OpenForm())
            return false;
        StartSession(*Form1, ParseCommandLine(QStringList{"testsocket"} + arguments));
        return true;
    }

    // Replaces the window but keeps the state folder, as a second run would. Form1 is a new object
    // afterwards: the connection, the texts in memory and any pointer to an old widget are gone,
    // so a test that sends has to connect again.
    void Restart(const QStringList& arguments = {})
    {
        CloseForm();
        QVERIFY(Start(arguments));
    }

    // Follows from XDG_STATE_HOME, which init points at the state folder.
    QString HistoryPath() const { return state->filePath(QStringLiteral("testsocket/history")); }

    // Sends `text` with Write and waits until the peer has it.
    bool Send(const QString& text)
    {
        // The peer's data grows over the whole test, so the wait is for growth from here. Text
        // length is compared with bytes, which fits texts that go out as one byte per character.
        const qsizetype before = peer->received().size();
        Form1->Edit_write->setText(text);
        Click(Form1->Button_write);
        return WaitFor([&] { return peer->received().size() >= before + text.size(); });
    }

    // Up (or Down) `times` times, and what the box shows after each.
    QStringList Walk(Qt::Key key, int times)
    {
        // The list has one entry per key press, even at the ends of the history, where a further
        // press leaves the box as it is and the same text appears twice.
        QStringList shown;
        for (int i = 0; i < times; ++i) {
            Key(key);
            shown << Form1->Edit_write->text();
        }
        return shown;
    }

    // The repeat dialog, opened from the box's menu.
    TRepeatDialog* OpenRepeat()
    {
        // The dialog is reached through the window's own pointer. nullptr means that the menu item
        // did not bring it up.
        ContextMenu(Form1->Edit_write, QStringLiteral("Repeat &write..."));
        return Form1->RepeatDialog && Form1->RepeatDialog->isVisible() ? Form1->RepeatDialog : nullptr;
    }

    bool StartRepeat(TRepeatDialog* dialog, TWriteKind kind, int intervalMs, int count)
    {
        // The kind's number is used as the index, so the entries of the box have to stand in the
        // order of TWriteKind. A count of 0 repeats until stopped. The result is false when the
        // start was refused.
        dialog->ComboBox_kind->setCurrentIndex(int(kind));
        dialog->Edit_interval->setValue(intervalMs);
        dialog->Edit_count->setValue(count);
        Click(dialog->Button_start);
        return Form1->RepeatWrite->Running();
    }

private slots:
    void initTestCase() { StartApplication(); }
    void init()
    {
        // Never the user's own files.
        state = std::make_unique<QTemporaryDir>();
        QVERIFY(state->isValid());
        // Has to be set before Start, since the history is looked up there when the session
        // begins.
        qputenv("XDG_STATE_HOME", state->path().toLocal8Bit());
        QVERIFY(Start());
        peer = std::make_unique<Peer>();
    }
    void cleanup()
    {
        // The window goes first, while the peer it may be connected to and the folder its history
        // lives in still exist.
        CloseForm();
        peer.reset();
        state.reset();
    }

    void writeWithEscapesSendsExactlyTheBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("esc");
        QTest::addColumn<int>("key");
        QTest::addColumn<QByteArray>("bytes");
        // The box holds the escapes as typed, four characters each; the peer must get 02 51 50 57
        // 03.
        QTest::newRow("frame") << "\\x02QPW\\x03" << false << int(Qt::Key_Return) << QByteArray("\x02QPW\x03");
        QTest::newRow("frame, ESC") << "\\x02QPW\\x03" << true << int(Qt::Key_Return) << QByteArray("\x1b\x02QPW\x03");
        // The length is given because the data begins and ends with a zero byte, which a plain C
        // string would not survive: the bytes are 00 61 00.
        QTest::newRow("zero bytes, keypad Enter") << "\\0a\\0" << false << int(Qt::Key_Enter) << QByteArray("\0a\0", 3);
        // An empty text is still a send: the ESC goes out alone.
        QTest::newRow("empty, ESC") << "" << true << int(Qt::Key_Return) << QByteArray("\x1b");
        // The ESC put first is not among the bytes the checksum covers.
        QTest::newRow("checksum, ESC") << "\\x01\\x03\\x00\\x00\\x00\\x02\\{crc16-modbus}" << true
                                       << int(Qt::Key_Return) << QByteArray::fromHex("1B010300000002C40B");
        // 1 ESC, 6000 letters, CR and LF: 6003 bytes that have to arrive in one piece.
        QTest::newRow("longer than the buffer")
            << QString(6000, u'x') + "\\r\\n"
            << true << int(Qt::Key_Return) << "\x1b" + QByteArray(6000, 'x') + "\r\n";
    }
    void writeWithEscapesSendsExactlyTheBytes()
    {
        QFETCH(QString, text);
        QFETCH(bool, esc);
        QFETCH(int, key);
        QFETCH(QByteArray, bytes);
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        QVERIFY(FocusEditWrite());
        Form1->Edit_write->setText(text);
        Form1->CheckBox_esc->setChecked(esc);
        // Sent twice on purpose. The first send must leave the text and the box's state alone, so
        // that the second puts out the same bytes again.
        Key(Qt::Key(key), Qt::AltModifier);
        Key(Qt::Key(key), Qt::AltModifier);
        QCOMPARE(Form1->Edit_write->text(), text);
        QCOMPARE(ReceivedUpToSentinel(*peer), bytes + bytes);
        // The closer gathers any message box shown, so an empty list means that the sends went
        // through without a word.
        QCOMPARE(closer.boxes.size(), 0);
    }

    void writeWithEscapesFromTheMenu()
    {
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        Form1->Edit_write->setText(QStringLiteral("*IDN?\\n"));
        Form1->CheckBox_esc->setChecked(true);
        // The menu entry carries the shortcut after a tab, as menus show it. Choosing it must do
        // the same as the key: ESC in front, and the escape turned into a line feed.
        QVERIFY(ContextMenu(Form1->Edit_write, QStringLiteral("Write with &escapes"))
                    .contains("Write with &escapes\tAlt+Return"));
        QCOMPARE(ReceivedUpToSentinel(*peer), QByteArray("\x1b*IDN?\n"));
        QCOMPARE(closer.boxes.size(), 0);
    }

    void aMalformedEscapeIsRefusedAndNothingSent()
    {
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        QVERIFY(FocusEditWrite());
        // With ESC on, a text refused too late would let at least that byte through.
        Form1->CheckBox_esc->setChecked(true);
        Form1->Edit_write->setText(QStringLiteral("\\x02\\x3"));
        // The first text is sent by key and the next two through the action, so both ways in are
        // covered.
        Key(Qt::Key_Return, Qt::AltModifier);
        Form1->Edit_write->setText(QStringLiteral("ok\\k"));
        Form1->Action_writeEscapes->trigger();
        Form1->Edit_write->setText(QStringLiteral("\\x01\\{crc17}"));
        Form1->Action_writeEscapes->trigger();
        QCOMPARE(closer.boxes.size(), 3);
        QCOMPARE(closer.boxes[0].title, kTitle);
        // Positions count characters from 1 and name the backslash: the good \x02 fills 1 to 4, so
        // the bad escape starts at 5. In the second text "ok" puts it at 3.
        QVERIFY2(closer.boxes[0].text.contains(QStringLiteral("\"\\x3\" at position 5")),
                 qPrintable(closer.boxes[0].text));
        QVERIFY2(closer.boxes[1].text.contains(QStringLiteral("\"\\k\" at position 3")),
                 qPrintable(closer.boxes[1].text));
        QVERIFY2(closer.boxes[2].text.contains(QStringLiteral("\"\\{crc17}\" at position 5 is not one of")),
                 qPrintable(closer.boxes[2].text));
        // Neither the ESC nor the valid part before the bad escape went out: the text is
        // translated as a whole before any of it is sent.
        QCOMPARE(ReceivedUpToSentinel(*peer), QByteArray());
        QVERIFY(Form1->CS->Active());
        // A refused text was not sent, so it is not recalled.
        Form1->Edit_write->clear();
        // The "#" is what ReceivedUpToSentinel sent. It is the only text in the history, so the
        // second Up stays on it.
        QCOMPARE(Walk(Qt::Key_Up, 2), (QStringList{"#", "#"}));
    }

    // A Modbus RTU device over TCP answers only a request whose CRC holds:
    // one with its CRC the wrong way round gets nothing, the one with the CRC
    // the escape appends as the protocol has it gets its registers, and the
    // session log shows each as sent, checksum and all.
    void aModbusRtuDeviceAnswersTheChecksumAppended()
    {
        DialogCloser closer;
        const QString script = state->filePath(QStringLiteral("rtu-device.py"));
        // Register n of the block holds 1000 + 111 * n. The library's context adds one to the
        // address asked for, so address 0 yields 1111 and not 1000. Port 0 lets the system choose
        // a free port.
        WriteFileBytes(script,
                       "from pymodbus.datastore import ModbusSequentialDataBlock, ModbusSlaveContext, "
                       "ModbusServerContext\n"
                       "from pymodbus.server import StartTcpServer\n"
                       "from pymodbus.transaction import ModbusRtuFramer\n"
                       "import logging\n"
                       "logging.disable(logging.CRITICAL)\n"
                       "registers = ModbusSequentialDataBlock(0, [1000 + 111 * n for n in range(100)])\n"
                       "context = ModbusServerContext(slaves=ModbusSlaveContext(hr=registers), single=True)\n"
                       "StartTcpServer(context=context, framer=ModbusRtuFramer, address=('127.0.0.1', 0))\n");
        // Debian's own Python, where its package put the module.
        ServerProcess device(QStringLiteral("/usr/bin/python3"), {script});
        // The device picks its port only once it runs, so it has to be waited for; 0 means that
        // none was found.
        const quint16 port = device.WaitForPort();
        QVERIFY(port != 0);
        QVERIFY(Connect(port));

        // One register asked for, so that an answer to it would not pass
        // for the answer to the two asked for next.
        Form1->Edit_write->setText(QStringLiteral("\\x01\\x03\\x00\\x00\\x00\\x01\\{crc16-modbus:be}"));
        // The :be form puts the CRC's high byte first, giving 0A 84 at the end of the frame, where
        // Modbus RTU wants 84 0A. The device therefore ignores the request.
        Form1->Action_writeEscapes->trigger();
        // Handed to the system, taken in and read by the device, which
        // handles what it reads in order: an answer to it would come before
        // the next one's. Read apart from the next, which it would otherwise
        // take down with it.
        QVERIFY(WaitFor([port] { return Form1->CS->Socket()->PendingBytes() == 0 && QueuesTo(port).Drained(); }));
        Form1->Edit_write->setText(QStringLiteral("\\x01\\x03\\x00\\x00\\x00\\x02\\{crc16-modbus}"));
        Form1->Action_writeEscapes->trigger();
        // Nine bytes make up the answer for two registers: address, function, byte count, four
        // bytes of data and two of CRC. One register would give seven.
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes().size() >= 9; }));
        // Registers 1111 and 1222, and the device's own CRC, low byte first.
        QCOMPARE(Form1->Memo1->Bytes(), QByteArray::fromHex("010304045704C6C841"));
        QCOMPARE(closer.boxes.size(), 0);

        Form1->Action_sessionLog->trigger();
        QVERIFY(Form1->SessionLog);
        // Brings the model up to date before its rows are read, so that both requests are among
        // them.
        Form1->SessionLog->Refresh();
        const TSessionModel* model = Form1->SessionLog->Model();
        QStringList sent;
        // The device's answer is logged as well, so the rows are filtered by direction. The bytes
        // of each request are compared in full, with the CRC as it went out.
        for (int row = 0; row < model->rowCount(); ++row)
            if (model->index(row, TSessionModel::Direction).data().toString() == QStringLiteral("sent"))
                sent << model->index(row, TSessionModel::Hex).data().toString();
        QCOMPARE(sent, (QStringList{"01 03 00 00 00 01 0A 84", "01 03 00 00 00 02 C4 0B"}));
    }

    void withoutAConnectionEscapesAreRefused()
    {
        // The escape itself is valid, so the missing connection is the only reason to refuse. The
        // Slovak text says that there is no active connection.
        DialogCloser closer;
        Form1->Edit_write->setText(QStringLiteral("\\x01"));
        QVERIFY(FocusEditWrite());
        Key(Qt::Key_Return, Qt::AltModifier);
        QCOMPARE(closer.texts(), QStringList{"Nie je vytvorene aktivne spojenie s RemoteHost"});
    }

    void upAndDownWalkTheTextsSentAsAShellDoes()
    {
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        QVERIFY(FocusEditWrite());
        // Every kind of write, from the box; a text sent twice in a row once.
        Form1->Edit_write->setText(QStringLiteral("one"));
        // The button, Ctrl+Return, Shift+Return, Ctrl+Shift+Return and Alt+Return each send in
        // their own way: as it is, with CR LF, with LF, as hex and with escapes.
        Click(Form1->Button_write);
        // The click moved the focus to the button, and the key shortcuts that follow are meant for
        // the box.
        QVERIFY(FocusEditWrite());
        Form1->Edit_write->setText(QStringLiteral("two"));
        Key(Qt::Key_Return, Qt::ControlModifier);
        Key(Qt::Key_Return, Qt::ShiftModifier);
        Form1->Edit_write->setText(QStringLiteral("74 68 72 65 65"));
        // 74 68 72 65 65 are the codes of "three". The peer gets the letters, while the history
        // keeps the hex text as typed.
        Key(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
        Form1->Edit_write->setText(QStringLiteral("four\\r"));
        Key(Qt::Key_Return, Qt::AltModifier);
        // The result is not checked here, because the comparison on the next line shows the actual
        // bytes if the wait ran out.
        WaitFor([this] { return peer->received() == "onetwo\r\ntwo\nthreefour\r"; });
        QCOMPARE(peer->received(), QByteArray("onetwo\r\ntwo\nthreefour\r"));
        Form1->Edit_write->setText(QStringLiteral("being typed"));
        // Five presses over four texts: "two" was sent twice in a row and stands once, and the
        // fifth press stays on the oldest.
        QCOMPARE(Walk(Qt::Key_Up, 5), (QStringList{"four\\r", "74 68 72 65 65", "two", "one", "one"}));
        // Going down past the newest text brings back what was being typed before the walk, and a
        // further press keeps it.
        QCOMPARE(Walk(Qt::Key_Down, 5),
                 (QStringList{"two", "74 68 72 65 65", "four\\r", "being typed", "being typed"}));
        // Recalled is not sent.
        QCOMPARE(peer->received(), QByteArray("onetwo\r\ntwo\nthreefour\r"));
        // A walk starts again from the newest after a send.
        Walk(Qt::Key_Up, 3);
        // The three presses left "two" in the box, so that is what is sent. It is added again,
        // since only a repeat of the newest text is left out, and the next Up therefore shows it
        // before "four\r".
        Click(Form1->Button_write);
        QVERIFY(FocusEditWrite());
        Form1->Edit_write->clear();
        QCOMPARE(Walk(Qt::Key_Up, 2), (QStringList{"two", "four\\r"}));
        QCOMPARE(closer.boxes.size(), 0);
    }

    void theHistoryKeepsTheNewestThousand()
    {
        // With a limit of 1000, the numbers 0 to 1004 are added, the five oldest fall out, and "5"
        // is the first one left.
        TSendHistory history;
        for (int i = 0; i < TSendHistory::kMaxEntries + 5; ++i)
            QVERIFY(history.Add(QString::number(i)));
        // Add answers whether the history changed: a repeat of the newest text and an empty text
        // are both turned down.
        QVERIFY(!history.Add(QString::number(TSendHistory::kMaxEntries + 4)));
        QVERIFY(!history.Add(QString()));
        QCOMPARE(history.Entries().size(), TSendHistory::kMaxEntries);
        QCOMPARE(history.Entries().first(), QStringLiteral("5"));
        // Older keeps its argument as the draft and returns the newest text. Newer then gives the
        // draft back, and after that there is nothing newer, which is nullopt.
        QCOMPARE(history.Older(QStringLiteral("x")), QString::number(TSendHistory::kMaxEntries + 4));
        QCOMPARE(history.Newer(), QStringLiteral("x"));
        QCOMPARE(history.Newer(), std::nullopt);
    }

    void theFileKeepsEveryText()
    {
        // Every character from 1 to 255, control characters, line ends and the backslash included.
        // Each must come back unchanged from a file that holds one text per line.
        QString every;
        for (int i = 1; i < 256; ++i)
            every += QChar(i);
        // A backslash followed by the letter n and a real line break are different texts, so the
        // file has to write them differently.
        const QStringList entries{every, QStringLiteral("a\\nb"), QStringLiteral("line\nbreak\r"),
                                  QStringLiteral("\\")};
        QCOMPARE(ParseHistoryFile(HistoryFileText(entries)), entries);
        // Damaged: a foreign file, a cut-off line, an unknown escape, bytes that are not UTF-8.
        const QByteArray good = HistoryFileText({QStringLiteral("x")});
        // In order: a line without what the format puts in front, the final line end cut off, the
        // text replaced by an unknown escape, then by a byte that UTF-8 does not allow, and an
        // empty line too many. Parsing accepts or rejects the file as a whole.
        for (const QByteArray& damaged :
             {QByteArray("x\n"), good.chopped(1), good.chopped(2) + "\\q\n", good.chopped(2) + "\xff\n", good + "\n"})
            QVERIFY2(!ParseHistoryFile(damaged), damaged.constData());
    }

    void sentTextsAreKeptAcrossRuns()
    {
        QVERIFY(ConnectTo(*peer));
        QVERIFY(Send(QStringLiteral("READ 1")));
        QVERIFY(Send(QStringLiteral("READ 2")));
        QVERIFY(Form1->Action_rememberSent->isChecked());
        // Texts are written on another thread. Flush waits for that, and without it the file might
        // not be there yet.
        Form1->History->Flush();
        struct stat info = {};
        QCOMPARE(stat(QFile::encodeName(HistoryPath()).constData(), &info), 0);
        // Readable and writable by its owner alone, since sent texts can be confidential.
        QCOMPARE(info.st_mode & 0777, 0600u);
        Restart();
        Form1->Edit_write->setText(QStringLiteral("draft"));
        // The new window has sent nothing, so these can only come from the file. The draft must
        // survive the walk just the same.
        QCOMPARE(Walk(Qt::Key_Up, 2), (QStringList{"READ 2", "READ 1"}));
        QCOMPARE(Walk(Qt::Key_Down, 2), (QStringList{"READ 2", "draft"}));
    }

    void aDamagedFileIsIgnoredWithOneMessage_data()
    {
        QTest::addColumn<QByteArray>("content");
        // The length is given because the data contains zero bytes. The literal is split after
        // \x7f, as the E that follows would otherwise be read as another hex digit.
        QTest::newRow("foreign") << QByteArray(
            "\x7f"
            "ELF\x02\x01\x01\0\0\0",
            10);
        // Valid up to its only text: the last two bytes, "a" and the line end, give way to an
        // escape the format does not know.
        QTest::newRow("bad escape") << HistoryFileText({QStringLiteral("a")}).chopped(2) + "\\z\n";
    }
    void aDamagedFileIsIgnoredWithOneMessage()
    {
        QFETCH(QByteArray, content);
        // The file has to be in place before the window starts, and init has already opened one.
        CloseForm();
        WriteFileBytes(HistoryPath(), content);
        DialogCloser closer;
        QVERIFY(Start());
        QVERIFY(WaitFor([&] { return closer.boxes.size() == 1; }));
        QVERIFY2(closer.boxes[0].text.contains(HistoryPath()), qPrintable(closer.boxes[0].text));
        Form1->Edit_write->setText(QStringLiteral("x"));
        // Nothing of the damaged file is recalled, not even the part before the damage, so Up
        // leaves the box alone.
        Key(Qt::Key_Up);
        QCOMPARE(Form1->Edit_write->text(), QStringLiteral("x"));
        // The file then holds what is sent from now on.
        QVERIFY(ConnectTo(*peer));
        QVERIFY(Send(QStringLiteral("after")));
        Form1->History->Flush();
        // An exact comparison: the damaged content is replaced, not added to.
        QCOMPARE(FileBytes(HistoryPath()), HistoryFileText({QStringLiteral("after")}));
        QCOMPARE(closer.boxes.size(), 1);
    }

    void anUnwritableFileIsToldOnce()
    {
        // The window opened by init goes first, so that the next one meets the obstacle from its
        // start.
        CloseForm();
        // A file where the folder should be.
        WriteFileBytes(state->filePath(QStringLiteral("testsocket")), "not a folder");
        DialogCloser closer;
        QVERIFY(Start());
        QVERIFY(ConnectTo(*peer));
        QVERIFY(Send(QStringLiteral("a")));
        QVERIFY(Send(QStringLiteral("b")));
        // Both writes failed, and what they told has reached the window.
        Form1->History->Flush();
        QVERIFY(WaitFor([&] { return closer.boxes.size() == 1; }));
        // Gives a second message, if one were queued, the chance to appear before the boxes are
        // counted.
        QCoreApplication::processEvents();
        QCOMPARE(closer.boxes.size(), 1);
        Form1->Edit_write->clear();
        // Only the file is affected; within the run the texts are recalled from memory.
        QCOMPARE(Walk(Qt::Key_Up, 2), (QStringList{"b", "a"}));
    }

    // Only an ordinary file of the user's own is the history: a link is
    // never followed (its target would be overwritten), a FIFO or device is
    // never waited on or read without end, another user's file is not
    // trusted. Each is told, and nothing is kept in this run.
    void aHistoryThatIsNotAFileOfOursIsLeftAlone_data()
    {
        QTest::addColumn<QString>("kind");
        for (const char* kind :
             {"FIFO", "link to /dev/zero", "folder", "link to a file", "dangling link", "another user's file"})
            QTest::newRow(kind) << QString::fromLatin1(kind);
    }
    void aHistoryThatIsNotAFileOfOursIsLeftAlone()
    {
        QFETCH(QString, kind);
        CloseForm();
        // The target of the link kinds, outside the program's own folder. It must stay exactly as
        // it is.
        const QString victim = state->filePath(QStringLiteral("victim.txt"));
        // For another user's file the content is a valid history, so a program that did read it
        // would recall "planted".
        const QByteArray victimBytes = kind == "another user's file" ? HistoryFileText({QStringLiteral("planted")})
                                                                     : QByteArray("the user's own words\n");
        // A dangling link needs its target missing, and another user's file is made with its
        // content by MakeNotAFile.
        if (kind != "dangling link" && kind != "another user's file")
            WriteFileBytes(victim, victimBytes);
        std::unique_ptr<TStuckFifo> fifo;
        // MakeNotAFile returns an empty text when it succeeded and otherwise the reason, for
        // instance missing rights to give a file to another user; the row is then skipped, not
        // failed.
        if (kind == "FIFO")
            fifo = std::make_unique<TStuckFifo>(HistoryPath());
        else if (const QString why = MakeNotAFile(kind, HistoryPath(), victim, victimBytes); !why.isEmpty())
            QSKIP(qPrintable(why));
        struct stat before = {};
        // lstat looks at the link itself, where stat would describe its target.
        QCOMPARE(lstat(QFile::encodeName(HistoryPath()).constData(), &before), 0);

        DialogCloser closer;
        QVERIFY(Start());
        QVERIFY(WaitFor([&] { return closer.boxes.size() == 1; }));
        QVERIFY2(closer.boxes[0].text.contains(HistoryPath()), qPrintable(closer.boxes[0].text));
        QVERIFY2(closer.boxes[0].text.contains(QLatin1String("neither read nor written in this run")),
                 qPrintable(closer.boxes[0].text));
        QVERIFY(!Form1->Action_rememberSent->isChecked());
        // Proves that nothing was read: with any text in the history, Up would replace the "x".
        Form1->Edit_write->setText(QStringLiteral("x"));
        Key(Qt::Key_Up);
        QCOMPARE(Form1->Edit_write->text(), QStringLiteral("x"));

        QVERIFY(ConnectTo(*peer));
        QVERIFY(Send(QStringLiteral("secret")));
        // Sending goes on as usual. Flush and the closed window make certain that no write is
        // still outstanding when the path is examined.
        Form1->History->Flush();
        QCoreApplication::processEvents();
        CloseForm();
        struct stat after = {};
        QCOMPARE(lstat(QFile::encodeName(HistoryPath()).constData(), &after), 0);
        // The same type and the same inode: the entry was neither replaced by a new file nor
        // deleted and made again.
        QCOMPARE(after.st_mode & S_IFMT, before.st_mode & S_IFMT);
        QCOMPARE(after.st_ino, before.st_ino);
        // Each kind shows an unwanted write in a different place. A dangling link would have
        // created its target, another user's file would have new content, and a link to a file
        // would have changed what it points to.
        if (kind == "dangling link")
            QVERIFY(!QFile::exists(victim));
        else if (kind == "another user's file")
            QCOMPARE(FileBytes(HistoryPath()), victimBytes);
        else if (kind == "link to a file")
            QCOMPARE(FileBytes(victim), victimBytes);
        // The choice to keep texts is the user's, and holds for the next run.
        QVERIFY(!QFile::exists(state->filePath(QStringLiteral("testsocket/history-off"))));
        QCOMPARE(closer.boxes.size(), 1);
    }

    // Two windows open side by side, each sending: the file keeps the
    // texts of both, in the order they were sent, the newest thousand.
    void windowsSharingTheHistoryLoseNoText()
    {
        // Stands for a second window: its own box and its own writer, but the same file, as the
        // path follows from the same environment.
        QLineEdit otherEdit;
        THistoryRecall other(&otherEdit, nullptr);
        other.Open(true);
        QVERIFY(other.Remembering());
        QVERIFY(ConnectTo(*peer));
        QVERIFY(Send(QStringLiteral("A-1")));
        Form1->History->Flush();
        // Each text is flushed before the next one is sent, so the order in the file is fixed. B-1
        // survives the write of A-2 only if a writer adds to what the file holds now and does not
        // put back its own list.
        other.Record(QStringLiteral("B-1"));
        other.Flush();
        QVERIFY(Send(QStringLiteral("A-2")));
        Form1->History->Flush();
        QCOMPARE(ParseHistoryFile(FileBytes(HistoryPath())), (QStringList{"A-1", "B-1", "A-2"}));

        // Both at once, each writer on its own thread: none of the texts
        // is lost to the other's write.
        for (int i = 0; i < 600; ++i) {
            // 1200 texts from two threads against a limit of 1000: the order between a and b is
            // open, the order within each is not.
            Form1->History->Record(QStringLiteral("a%1").arg(i));
            other.Record(QStringLiteral("b%1").arg(i));
        }
        Form1->History->Flush();
        other.Flush();
        // A file that does not parse counts as empty here and fails the size check.
        const QStringList kept = ParseHistoryFile(FileBytes(HistoryPath())).value_or(QStringList{});
        QCOMPARE(kept.size(), TSendHistory::kMaxEntries);
        for (const QChar writer : {u'a', u'b'}) {
            QStringList own;
            // The comparison respects case, so "A-1" and "A-2" from the first part would not be
            // taken for texts of writer a.
            for (const QString& text : kept)
                if (text.startsWith(writer))
                    own << text;
            // Each writer's newest are all there, in order.
            QVERIFY2(own.size() >= 400, qPrintable(QString::number(own.size())));
            // The texts of a writer that remain must be its last ones without a gap. If 450 of the
            // 600 are left, the first is number 150. Fewer than 400 cannot be left, because the
            // other writer has at most 600 of the 1000 places.
            for (qsizetype i = 0; i < own.size(); ++i)
                QCOMPARE(own[i], QStringLiteral("%1%2").arg(writer).arg(600 - own.size() + i));
        }
        struct stat info = {};
        QCOMPARE(stat(QFile::encodeName(HistoryPath()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);
    }

    // The same across processes, each adding its texts one at a time: the
    // lock beside the file, not the threads of one program, keeps them.
    void processesSharingTheHistoryLoseNoText()
    {
        const THistoryFile file(state->filePath(QStringLiteral("testsocket")));
        constexpr int kTexts = 150;
        QList<pid_t> children;
        for (const char* name : {"p", "q"}) {
            // Two real processes, each with its own copy of the file object, so nothing in memory
            // can keep them apart.
            const pid_t child = fork();
            if (child == 0) {
                // Every text is an append of its own, which gives the two many chances to meet.
                // The first error ends the child with status 1.
                for (int i = 0; i < kTexts; ++i)
                    if (!file.Append({QStringLiteral("%1%2").arg(QLatin1String(name)).arg(i)}).error.isEmpty())
                        _exit(1);
                // _exit leaves at once. A normal exit would run the exit handlers and static
                // destructors inherited from the test program a second time.
                _exit(0);
            }
            QVERIFY(child > 0);
            children << child;
        }
        for (const pid_t child : children) {
            int status = 0;
            // Both children must have ended before the file is read, and a child that was killed
            // fails just like one that reported an error.
            QCOMPARE(waitpid(child, &status, 0), child);
            QVERIFY(WIFEXITED(status) && WEXITSTATUS(status) == 0);
        }
        const QStringList kept = ParseHistoryFile(FileBytes(HistoryPath())).value_or(QStringList{});
        // 300 texts stay below the limit, so here not a single one may be missing. How the two are
        // interleaved is left open.
        QCOMPARE(kept.size(), 2 * kTexts);
        for (const QChar name : {u'p', u'q'}) {
            QStringList own;
            for (const QString& text : kept)
                if (text.startsWith(name))
                    own << text;
            QCOMPARE(own.size(), kTexts);
            for (int i = 0; i < kTexts; ++i)
                QCOMPARE(own[i], QStringLiteral("%1%2").arg(name).arg(i));
        }
    }

    // A trouble met later in a run is told too, though another was told
    // before; none is told twice.
    void eachHistoryTroubleIsToldOnce()
    {
        CloseForm();
        // The first trouble: a file that cannot be parsed. It is replaced, and remembering stays
        // on.
        WriteFileBytes(HistoryPath(), "damaged");
        DialogCloser closer;
        QVERIFY(Start());
        QVERIFY(WaitFor([&] { return closer.boxes.size() == 1; }));
        QVERIFY(closer.boxes[0].text.contains(QLatin1String("will hold the texts sent from now on")));
        QVERIFY(ConnectTo(*peer));
        QVERIFY(Send(QStringLiteral("kept")));
        Form1->History->Flush();
        QCOMPARE(FileBytes(HistoryPath()), HistoryFileText({QStringLiteral("kept")}));

        // The second trouble, in the same run: a folder now stands where the next write expects
        // the file. This time remembering is switched off.
        QVERIFY(QFile::remove(HistoryPath()));
        QVERIFY(QDir().mkpath(HistoryPath()));
        QVERIFY(Send(QStringLiteral("lost")));
        Form1->History->Flush();
        QVERIFY(WaitFor([&] { return closer.boxes.size() == 2; }));
        QVERIFY2(closer.boxes[1].text.contains(QLatin1String("it is a folder")), qPrintable(closer.boxes[1].text));
        QVERIFY(!Form1->Action_rememberSent->isChecked());
        // With remembering off nothing is written, so this send meets no trouble and adds no third
        // box.
        QVERIFY(Send(QStringLiteral("more")));
        Form1->History->Flush();
        QCoreApplication::processEvents();
        QCOMPARE(closer.boxes.size(), 2);
        QVERIFY(QFileInfo(HistoryPath()).isDir());
        Form1->Edit_write->clear();
        // All three texts are still in memory, whatever became of the file.
        QCOMPARE(Walk(Qt::Key_Up, 3), (QStringList{"more", "lost", "kept"}));
    }

    void noHistoryNeitherReadsNorWrites()
    {
        // A valid file, so that a program which read it in spite of the option would recall "old".
        const QByteArray kept = HistoryFileText({QStringLiteral("old")});
        WriteFileBytes(HistoryPath(), kept);
        Restart({QStringLiteral("--no-history")});
        QVERIFY(!Form1->Action_rememberSent->isChecked());
        QVERIFY(ConnectTo(*peer));
        QVERIFY(Send(QStringLiteral("new")));
        Form1->Edit_write->clear();
        // Only this run's text is known. The second Up stays on it, where "old" would otherwise
        // appear.
        QCOMPARE(Walk(Qt::Key_Up, 2), (QStringList{"new", "new"}));
        QCOMPARE(FileBytes(HistoryPath()), kept);
    }

    void turningRememberingOffDeletesTheFileAndHolds()
    {
        QVERIFY(ConnectTo(*peer));
        QVERIFY(Send(QStringLiteral("secret")));
        Form1->History->Flush();
        QVERIFY(QFile::exists(HistoryPath()));
        // Chosen from the box's menu, as a user would. The file must be gone when this returns, so
        // it is looked for without a Flush.
        ContextMenu(Form1->Edit_write, QStringLiteral("Remember sent texts"));
        QVERIFY(!Form1->Action_rememberSent->isChecked());
        QVERIFY(!QFile::exists(HistoryPath()));
        // Sending with remembering off must not bring the file back.
        QVERIFY(Send(QStringLiteral("more")));
        Form1->History->Flush();
        QVERIFY(!QFile::exists(HistoryPath()));
        // The choice itself is kept: a new run without any option starts with remembering off.
        Restart();
        QVERIFY(!Form1->Action_rememberSent->isChecked());
        Form1->Edit_write->setText(QStringLiteral("x"));
        Key(Qt::Key_Up);
        QCOMPARE(Form1->Edit_write->text(), QStringLiteral("x"));
        // On again: this session's texts are kept from then on.
        QVERIFY(ConnectTo(*peer));
        QVERIFY(Send(QStringLiteral("again")));
        // Sent while remembering was off, "again" is still in this run's memory and is written
        // when it is turned on. "secret" and "more" belong to the run before and are gone.
        Form1->Action_rememberSent->trigger();
        QVERIFY(Form1->Action_rememberSent->isChecked());
        Form1->History->Flush();
        QCOMPARE(FileBytes(HistoryPath()), HistoryFileText({QStringLiteral("again")}));
    }

    void aSlowDiskHoldsNoSend()
    {
        QVERIFY(ConnectTo(*peer));
        QSemaphore writing;
        QSemaphore release;
        // Called by the writer before each write. It tells the test that a write has come this
        // far, then holds it until the test gives a permit.
        THistoryWriter::BeforeWrite = [&] {
            writing.release();
            release.acquire();
        };
        // Runs on a failed check too. The permits come first, or Flush would wait for a held write
        // without end. The hook is cleared last, once no write can be inside it, and before the
        // semaphores it refers to are gone.
        const auto unhold = qScopeGuard([&] {
            release.release(100);
            Form1->History->Flush();
            THistoryWriter::BeforeWrite = nullptr;
        });
        QVERIFY(Send(QStringLiteral("first")));
        // Waits until the writer really is inside the hook, so that the sends below happen during
        // a write.
        QVERIFY(writing.tryAcquire(1, 60000));
        // The disk holds the first write; the window goes on sending.
        QVERIFY(Send(QStringLiteral("second")));
        QVERIFY(Send(QStringLiteral("third")));
        // The hook holds the writer before it touches the file, so the file cannot exist yet.
        QVERIFY(!QFile::exists(HistoryPath()));
        // The two waiting are written as one, the newest.
        release.release(2);
        // Two permits are enough only if "second" and "third" share one write. A third write would
        // wait in the hook, and this Flush with it.
        Form1->History->Flush();
        QCOMPARE(FileBytes(HistoryPath()),
                 HistoryFileText({QStringLiteral("first"), QStringLiteral("second"), QStringLiteral("third")}));
    }

    void turningOffWhileAWriteWaitsLeavesNoFile()
    {
        QVERIFY(ConnectTo(*peer));
        QSemaphore writing;
        QSemaphore release;
        // Counts inside the hook only. The first write is held in a different way from the later
        // ones.
        int writes = 0;
        THistoryWriter::BeforeWrite = [&] {
            writing.release();
            // The first write waits for the test; a later one only as long
            // as the turning off, which cannot release it, may take.
            if (++writes == 1)
                release.acquire();
            else
                release.tryAcquire(1, 10000);
        };
        const auto unhold = qScopeGuard([&] {
            release.release(100);
            Form1->History->Flush();
            THistoryWriter::BeforeWrite = nullptr;
        });
        QVERIFY(Send(QStringLiteral("first")));
        // From here on the first write is held, so "secret" has to wait behind it.
        QVERIFY(writing.tryAcquire(1, 60000));
        QVERIFY(Send(QStringLiteral("secret")));
        // One permit lets the first write finish. Remembering is then turned off while the write
        // with "secret" may be queued or already in the hook.
        release.release(1);
        Form1->Action_rememberSent->trigger();
        QVERIFY(!Form1->Action_rememberSent->isChecked());
        // Whatever was still to be written never brings the file back.
        release.release(100);
        // Lets everything that is left run to its end before the file is looked for; checking
        // earlier could miss a late write.
        Form1->History->Flush();
        QVERIFY(!QFile::exists(HistoryPath()));
    }
    void repeatSendsTheTextAsItWasAtStart_data()
    {
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("esc");
        QTest::addColumn<QByteArray>("bytes");
        // One row for each kind the dialog offers, some with ESC, which is part of every single
        // repeat.
        QTest::newRow("Write") << int(TWriteKind::Write) << "PING" << false << QByteArray("PING");
        QTest::newRow("Write, ESC") << int(TWriteKind::Write) << "PING" << true << QByteArray("\x1bPING");
        QTest::newRow("CR LF") << int(TWriteKind::CrLf) << "*IDN?" << false << QByteArray("*IDN?\r\n");
        // The expected bytes are split after \x1b, since the A of "AT" would be taken as a further
        // hex digit.
        QTest::newRow("LF") << int(TWriteKind::Lf) << "AT" << true
                            << QByteArray(
                                   "\x1b"
                                   "AT\n");
        QTest::newRow("hex") << int(TWriteKind::Hex) << "00 01 00 00 00 06 01 03 00 00 00 0A" << false
                             << QByteArray::fromHex("00010000000601030000000a");
        QTest::newRow("escapes") << int(TWriteKind::Escapes) << "\\x02QPW\\x03" << true
                                 << QByteArray("\x1b\x02QPW\x03");
        // The checksum is computed before the repeat starts its copies, so each of the seven ends
        // in the same C4 0B.
        QTest::newRow("escapes with a checksum")
            << int(TWriteKind::Escapes) << "\\x01\\x03\\x00\\x00\\x00\\x02\\{crc16-modbus}" << false
            << QByteArray::fromHex("010300000002C40B");
    }
    void repeatSendsTheTextAsItWasAtStart()
    {
        QFETCH(int, kind);
        QFETCH(QString, text);
        QFETCH(bool, esc);
        QFETCH(QByteArray, bytes);
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        // The status line must read the same after the repeat as before it.
        const QString status = Status();
        Form1->Edit_write->setText(text);
        Form1->CheckBox_esc->setChecked(esc);
        TRepeatDialog* dialog = OpenRepeat();
        QVERIFY(dialog);
        QCOMPARE(dialog->windowTitle(), QStringLiteral("Repeat write"));
        QVERIFY(!dialog->isModal());
        // Every 5 ms, seven times: short enough for a test, yet long enough for the changes below
        // to come in between.
        QVERIFY(StartRepeat(dialog, TWriteKind(kind), 5, 7));
        // Changed after Start: not what is repeated.
        Form1->Edit_write->setText(QStringLiteral("other"));
        Form1->CheckBox_esc->setChecked(!esc);
        QVERIFY(WaitFor([] { return !Form1->RepeatWrite->Running(); }));
        // With a count given, the progress names the total. The dialog stays open afterwards,
        // ready for another start, so Start is enabled and Stop is not.
        QCOMPARE(dialog->Label_progress->text(), QStringLiteral("7 of 7 sent"));
        QVERIFY(dialog->isVisible());
        QVERIFY(dialog->Button_start->isEnabled());
        QVERIFY(!dialog->Button_stop->isEnabled());
        // Exactly seven copies of the text and ESC as they were at the start. The changed text or
        // the flipped check box would show in some of them.
        QCOMPARE(ReceivedUpToSentinel(*peer), bytes.repeated(7));
        QCOMPARE(Status(), status);
        QCOMPARE(closer.boxes.size(), 0);
        // Counted once in the texts sent.
        Form1->Edit_write->clear();
        // The newest entry is the "#" of ReceivedUpToSentinel. Below it the repeated text stands
        // once, not seven times, and the third Up stays on it.
        QCOMPARE(Walk(Qt::Key_Up, 3), (QStringList{"#", text, text}));
    }

    void theRepeatDialogNamesItsFields()
    {
        TRepeatDialog* dialog = OpenRepeat();
        QVERIFY(dialog);
        // Asks for the name a screen reader would speak, which is not the text shown in the field.
        const auto name = [](QObject* object) {
            return QAccessible::queryAccessibleInterface(object)->text(QAccessible::Name);
        };
        QCOMPARE(name(dialog->Edit_interval), QStringLiteral("Interval (ms)"));
        QCOMPARE(name(dialog->Edit_count), QStringLiteral("Count"));
        QCOMPARE(dialog->Edit_interval->minimum(), 1);
        // The interval goes from 1 ms up to one hour. For the count 0 is allowed, as it means to
        // repeat until stopped.
        QCOMPARE(dialog->Edit_interval->maximum(), 3'600'000);
        QCOMPARE(dialog->Edit_count->minimum(), 0);
        QVERIFY(name(dialog->Label_progress).contains(QStringLiteral("Progress")) ||
                name(dialog->Label_progress).isEmpty());
    }

    void aRefusedTextDoesNotStart()
    {
        DialogCloser closer;
        TRepeatDialog* dialog = OpenRepeat();
        QVERIFY(dialog);
        // Wrong in two ways at first, with no connection and a bad digit. The connection is
        // checked first, so only that is told.
        Form1->Edit_write->setText(QStringLiteral("01 0G"));
        QVERIFY(!StartRepeat(dialog, TWriteKind::Hex, 10, 3));
        QCOMPARE(closer.texts(), QStringList{"Nie je vytvorene aktivne spojenie s RemoteHost"});
        QVERIFY(ConnectTo(*peer));
        // Connected now, so the text itself is looked at. The G is the fifth character of "01 0G",
        // counted from 1.
        QVERIFY(!StartRepeat(dialog, TWriteKind::Hex, 10, 3));
        QCOMPARE(closer.boxes.size(), 2);
        QVERIFY2(closer.boxes[1].text.contains(QStringLiteral("\"G\" at position 5")),
                 qPrintable(closer.boxes[1].text));
        QVERIFY(dialog->Button_start->isEnabled());
        // The valid 01 before the bad digit was not sent either.
        QCOMPARE(ReceivedUpToSentinel(*peer), QByteArray());
    }

    void aRepeatUntilStoppedStops_data()
    {
        QTest::addColumn<QString>("how");
        QTest::newRow("Stop") << "stop";
        QTest::newRow("closing the dialog") << "close";
        QTest::newRow("Escape in the dialog") << "escape";
        QTest::newRow("Disconnect") << "disconnect";
        QTest::newRow("the device closes") << "peer";
    }
    void aRepeatUntilStoppedStops()
    {
        QFETCH(QString, how);
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        Form1->Edit_write->setText(QStringLiteral("x"));
        TRepeatDialog* dialog = OpenRepeat();
        QVERIFY(dialog);
        // A count of 0: it would go on until something ends it. Three bytes at the peer show that
        // it is under way before it is stopped.
        QVERIFY(StartRepeat(dialog, TWriteKind::Write, 2, 0));
        QVERIFY(WaitFor([this] { return peer->received().size() >= 3; }));
        QVERIFY(Form1->RepeatWrite->Running());
        QVERIFY(dialog->Label_progress->text().endsWith(QStringLiteral(" sent")));
        // Without a total the progress is the bare count, such as "3 sent".
        QVERIFY(!dialog->Label_progress->text().contains(QStringLiteral(" of ")));
        if (how == "stop")
            Click(dialog->Button_stop);
        else if (how == "close")
            dialog->close();
        else if (how == "escape")
            QTest::keyClick(dialog, Qt::Key_Escape);
        else if (how == "disconnect")
            Click(Form1->Button_disconnect);
        else
            peer->closeLast();
        QVERIFY(WaitFor([] { return !Form1->RepeatWrite->Running(); }));
        // Read only after the repeat has ended, so the count is final and can be compared with the
        // label and the peer.
        const qint64 sent = Form1->RepeatWrite->Sent();
        QCOMPARE(dialog->Label_progress->text(), QStringLiteral("%1 sent").arg(sent));
        // After the device's own close, bytes counted as sent need not have arrived, so the totals
        // are not compared. Otherwise the count and the bytes must agree. With the connection
        // gone, ReceivedUpToSentinel cannot be used and the size is waited for.
        if (how != "peer") {
            if (Form1->CS->Active())
                QCOMPARE(ReceivedUpToSentinel(*peer), QByteArray(sent, 'x'));
            else
                QVERIFY(WaitFor([&] { return peer->received().size() == sent; }));
        }
        QVERIFY(dialog->Button_start->isEnabled());
        // A send that meets the device's close gets the usual reports, once each.
        const QRegularExpression usual(
            QStringLiteral("^(An error occurred when trying to (write to the socket connection|close a connection)\\.|"
                           "The connection ended before all data was sent: %1 bytes? (?:were|was) not sent\\.)$")
                .arg(kCountPattern));
        // The list without duplicates must be as long as the list of boxes, so no report came
        // twice. In the other cases a single box is already a failure.
        QStringList texts = closer.texts();
        texts.removeDuplicates();
        QCOMPARE(texts.size(), closer.boxes.size());
        for (const QString& text : texts)
            QVERIFY2(how == "peer" && usual.match(text).hasMatch(), qPrintable(text));
    }

    void aDeviceThatStopsReadingStopsTheRepeatWithBoundedMemory()
    {
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        // Nothing is taken off the connection from now on: first the system's buffers fill, then
        // the client's own queue grows with each repeat.
        peer->setReading(false);
        const QString text(16000, u'r');
        Form1->Edit_write->setText(text);
        TRepeatDialog* dialog = OpenRepeat();
        QVERIFY(dialog);
        // No count, so only the size of the queue can end this repeat.
        QVERIFY(StartRepeat(dialog, TWriteKind::Write, 1, 0));
        QVERIFY(WaitFor([] { return !Form1->RepeatWrite->Running(); }, 60000));
        const qint64 pending = Form1->CS->Socket()->PendingBytes();
        // The repeat stops after the send that takes the queue over the limit. It is therefore
        // above kMostPending, but by no more than one text of 16000 bytes.
        QVERIFY(pending > TRepeatWrite::kMostPending);
        QVERIFY(pending <= TRepeatWrite::kMostPending + text.size());
        QVERIFY(WaitFor([&] { return closer.boxes.size() == 1; }));
        // The box names the exact number of bytes still queued, with the digits grouped.
        QVERIFY2(closer.boxes[0].text.contains(QStringLiteral("%1 bytes").arg(Grouped(pending))),
                 qPrintable(closer.boxes[0].text));
        // Nothing was lost: once the device reads again, every send arrives.
        const qint64 sent = Form1->RepeatWrite->Sent();
        peer->setReading(true);
        QVERIFY(WaitFor([&] { return peer->received().size() >= sent * text.size(); }, 60000));
        // Stopping keeps the queue: the sends counted and the bytes that arrive must match to the
        // last byte.
        QCOMPARE(peer->received(), text.toLatin1().repeated(sent));
    }

    void aFileBeingSentIsNoQueueToTheRepeat()
    {
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        peer->setReading(false);
        // Sparse: far more than the connection's buffers, and no disk.
        QTemporaryDir dir;
        QFile file(dir.filePath(QStringLiteral("large.bin")));
        // Setting the size of an empty file reserves no data blocks on file systems with sparse
        // files, so 64 MiB cost next to nothing.
        QVERIFY(file.open(QIODevice::WriteOnly) && file.resize(qint64(64) << 20));
        file.close();
        Form1->Edit_File->setText(file.fileName());
        Click(Form1->Btn_sendFile);
        QVERIFY(Form1->FileStream);
        // The queue is already above the limit that stops a repeat, and all of it comes from the
        // file.
        QVERIFY(Form1->CS->Socket()->PendingBytes() > TRepeatWrite::kMostPending);

        Form1->Edit_write->setText(QStringLiteral("PING"));
        TRepeatDialog* dialog = OpenRepeat();
        QVERIFY(dialog);
        QVERIFY(StartRepeat(dialog, TWriteKind::Write, 1, 3));
        // The repeat has to reach its count of 3 by itself. Were the file's bytes counted against
        // it, it would stop early with a message box, as in the test before.
        QVERIFY(WaitFor([] { return !Form1->RepeatWrite->Running(); }));
        QCOMPARE(Form1->RepeatWrite->Sent(), 3);
        QCOMPARE(dialog->Label_progress->text(), QStringLiteral("3 of 3 sent"));
        // The file is still on its way, so the queue was high during the whole repeat.
        QVERIFY(Form1->FileStream);
        QVERIFY(closer.boxes.isEmpty());
    }

    void commandsAreAtHandInTheMenuAndOnFKeys()
    {
        const QString path = state->filePath(QStringLiteral("commands.txt"));
        WriteFileBytes(path,
                       "# Modbus TCP\nF1: Read registers = \\x00\\x01\\x00\\x00\\x00\\x06\\x01\\x03\\x00\\x00"
                       "\\x00\\x0A\nF2: Identify = *IDN?\\n\nR&D = x\nbroken\n");
        DialogCloser closer;
        Restart({QStringLiteral("--commands"), path});
        QVERIFY(WaitFor([&] { return closer.boxes.size() == 1; }));
        QVERIFY2(closer.boxes[0].text.contains(QStringLiteral("Line 5:")), qPrintable(closer.boxes[0].text));
        QVERIFY(ConnectTo(*peer));
        // The submenu, as the box's menu shows it.
        QStringList items;
        for (QAction* action : Form1->Menu_commands->actions())
            items << action->text() + u' ' + action->shortcut().toString();
        // The & of "R&D" is doubled on the item, as a single one would mark a shortcut letter. The
        // space after it is what remains where a command has no key.
        QCOMPARE(items, (QStringList{"Read registers F1", "Identify F2", "R&&D "}));
        QVERIFY(ContextMenu(Form1->Edit_write).contains(QStringLiteral("Commands")));
        // F-keys anywhere in the window, with and without ESC.
        Form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        // The focus is put on another field on purpose: the keys have to work in the whole window,
        // not just in the text box.
        Form1->Edit_port->setFocus();
        QVERIFY(WaitFor([] { return Form1->Edit_port->hasFocus(); }));
        Form1->CheckBox_esc->setChecked(false);
        QTest::keyClick(Form1->Edit_port, Qt::Key_F1);
        Form1->CheckBox_esc->setChecked(true);
        QTest::keyClick(Form1->Edit_port, Qt::Key_F2);
        // A command without a key is reached through its item, and follows the ESC box like the
        // others.
        Form1->Menu_commands->actions()[2]->trigger();
        // The first command without ESC, then the two that were sent with the box checked.
        QCOMPARE(ReceivedUpToSentinel(*peer),
                 QByteArray::fromHex("00010000000601030000000a") + "\x1b*IDN?\n" + "\x1bx");
        QCOMPARE(closer.boxes.size(), 1);
    }

    // A commands file is read only when it is an ordinary file, and only so
    // far: a FIFO is not waited on, a device not read without end; the
    // window goes on, and the box says which file and why.
    void aCommandsFileThatIsNotAFileIsRefused_data()
    {
        QTest::addColumn<QString>("kind");
        QTest::addColumn<QString>("reason");
        QTest::addColumn<bool>("fromMenu");
        QTest::newRow("FIFO") << "FIFO"
                              << "it is not an ordinary file" << false;
        QTest::newRow("FIFO from the menu") << "FIFO"
                                            << "it is not an ordinary file" << true;
        QTest::newRow("/dev/zero") << "/dev/zero"
                                   << "it is not an ordinary file" << false;
        QTest::newRow("link to /dev/zero") << "link to /dev/zero"
                                           << "it is not an ordinary file" << false;
        QTest::newRow("folder") << "folder"
                                << "it is a folder" << false;
        QTest::newRow("too large") << "too large"
                                   << "it is larger than 1 MiB" << false;
    }
    void aCommandsFileThatIsNotAFileIsRefused()
    {
        QFETCH(QString, kind);
        QFETCH(QString, reason);
        QFETCH(bool, fromMenu);
        // One good command first, so that a refused file can be seen to leave the loaded commands
        // in place.
        Form1->LoadCommands(WriteFile(*state, QStringLiteral("old.txt"), "Old = old\n"));
        QCOMPARE(Form1->Menu_commands->actions().size(), 1);
        QString path = state->filePath(QStringLiteral("commands.txt"));
        std::unique_ptr<TStuckFifo> fifo;
        // For "too large" the file is one byte over the limit: "F1: Big = " is 10 characters, the
        // x's fill up exactly 1 MiB, and the line end is the byte too many. /dev/zero is named
        // directly, without a link.
        if (kind == "FIFO")
            fifo = std::make_unique<TStuckFifo>(path);
        else if (kind == "/dev/zero")
            path = QStringLiteral("/dev/zero");
        else if (kind == "too large")
            WriteFileBytes(path, QByteArray("F1: Big = ") + QByteArray((1 << 20) - 10, 'x') + "\n");
        else
            QVERIFY(MakeNotAFile(kind, path, {}).isEmpty());
        DialogCloser closer;
        // The menu asks for a file, and the closer answers with this path. The result must be the
        // same as for a direct call.
        if (fromMenu) {
            closer.fileAnswer = path;
            ContextMenu(Form1->Edit_write, QStringLiteral("&Load commands..."));
        } else {
            Form1->LoadCommands(path);
        }
        QVERIFY(WaitFor([&] { return closer.boxes.size() == 1; }));
        QVERIFY2(closer.boxes[0].text.contains(path), qPrintable(closer.boxes[0].text));
        QVERIFY2(closer.boxes[0].text.contains(reason), qPrintable(closer.boxes[0].text));
        // The old command is still there, and nothing of the refused file was added to it.
        QCOMPARE(Form1->Menu_commands->actions().size(), 1);
        QCOMPARE(Form1->Menu_commands->actions().value(0)->text(), QStringLiteral("Old"));
    }

    // From the command line too, before the window shows.
    void aCommandsFileFifoOnTheCommandLineIsRefused()
    {
        const QString path = state->filePath(QStringLiteral("commands.fifo"));
        TStuckFifo fifo(path);
        DialogCloser closer;
        // A start that waited for a writer on the FIFO would not get past this line.
        Restart({QStringLiteral("--commands"), path});
        QVERIFY(WaitFor([&] { return closer.boxes.size() == 1; }));
        QVERIFY2(closer.boxes[0].text.contains(QLatin1String("it is not an ordinary file")),
                 qPrintable(closer.boxes[0].text));
        // No commands were loaded, so the submenu cannot be opened.
        QVERIFY(!Form1->Menu_commands->menuAction()->isEnabled());
    }

    // A name of any length leaves the submenu on the screen: its item
    // shows the name's ends, its tip more of it, and a screen reader is
    // told the whole name; the command is sent as any other.
    void aLongCommandNameIsShortenedOnItsItem()
    {
        // "Read", a million r's and "egisters": both ends can be recognised, while the middle is
        // far too long to show.
        const QString name = QStringLiteral("Read") + QString(1000000, u'r') + QStringLiteral("egisters");
        const QString path = state->filePath(QStringLiteral("long.txt"));
        WriteFileBytes(path, name.toLatin1() + " = long\nShort = short\n");
        DialogCloser closer;
        Form1->LoadCommands(path);
        QVERIFY(closer.boxes.isEmpty());
        QCOMPARE(Form1->Menu_commands->actions().size(), 2);
        QAction* item = Form1->Menu_commands->actions()[0];
        // Both ends are kept and only the middle is left out, so similar names can still be told
        // apart.
        QVERIFY2(item->text().startsWith(QStringLiteral("Readrr")) &&
                     item->text().endsWith(QStringLiteral("rregisters")),
                 qPrintable(item->text().left(200)));
        // Sixty characters or so, far from the screen's width.
        QVERIFY2(Form1->Menu_commands->sizeHint().width() < Form1->screen()->geometry().width() * 3 / 4,
                 qPrintable(QString::number(Form1->Menu_commands->sizeHint().width())));
        // The tip holds more of the name than the item, but it too has a bound, as a tip of a
        // million characters would cover the screen.
        QVERIFY(item->toolTip().size() > item->text().size() && item->toolTip().size() < 2000);
        // Qt menus do not show tips unless told to, so without this setting the longer form would
        // never be seen.
        QVERIFY(Form1->Menu_commands->toolTipsVisible());
        QAccessibleInterface* menu = QAccessible::queryAccessibleInterface(Form1->Menu_commands);
        QVERIFY(menu && menu->childCount() == 2);
        // The accessible name is the full one, not the shortened text of the item.
        QCOMPARE(menu->child(0)->text(QAccessible::Name), name);
        QCOMPARE(menu->child(1)->text(QAccessible::Name), QStringLiteral("Short"));
        // A short name needs no shortening, so its tip is the name itself.
        QCOMPARE(Form1->Menu_commands->actions()[1]->toolTip(), QStringLiteral("Short"));
        QVERIFY(ConnectTo(*peer));
        Form1->CheckBox_esc->setChecked(false);
        // The shortened item still stands for its whole command: the bytes that go out are "long",
        // whatever the name looks like.
        item->trigger();
        QCOMPARE(ReceivedUpToSentinel(*peer), QByteArray("long"));
    }

    void loadCommandsReplacesThem()
    {
        const QString first = state->filePath(QStringLiteral("first.txt"));
        const QString second = state->filePath(QStringLiteral("second.txt"));
        WriteFileBytes(first, "F3: Old = old\n");
        WriteFileBytes(second, "F4: New = new\n");
        DialogCloser closer;
        // Without commands the submenu is greyed out.
        QVERIFY(!Form1->Menu_commands->menuAction()->isEnabled());
        closer.fileAnswer = first;
        ContextMenu(Form1->Edit_write, QStringLiteral("&Load commands..."));
        QVERIFY(WaitFor([] { return Form1->Menu_commands->actions().size() == 1; }));
        // The next file dialog gets this answer. The second file replaces the first one's
        // commands, so one item is left, not two.
        closer.fileAnswer = second;
        ContextMenu(Form1->Edit_write, QStringLiteral("&Load commands..."));
        QVERIFY(WaitFor([] { return Form1->Menu_commands->actions().value(0)->text() == "New"; }));
        QCOMPARE(Form1->Menu_commands->actions().size(), 1);
        QVERIFY(ConnectTo(*peer));
        Form1->CheckBox_esc->setChecked(false);
        Form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        Form1->Edit_write->setFocus();
        // F3 belonged to the first file. It must do nothing now, so the peer gets "new" and no
        // "old".
        QTest::keyClick(Form1->Edit_write, Qt::Key_F3);
        QTest::keyClick(Form1->Edit_write, Qt::Key_F4);
        QCOMPARE(ReceivedUpToSentinel(*peer), QByteArray("new"));
        // A file that cannot be read is told, and the commands stay.
        Form1->LoadCommands(state->filePath(QStringLiteral("missing.txt")));
        // The one box of this test comes from the missing file; the two successful loads showed
        // none.
        QCOMPARE(closer.boxes.size(), 1);
        QVERIFY(closer.boxes[0].text.contains(QStringLiteral("missing.txt")));
        QCOMPARE(Form1->Menu_commands->actions().size(), 1);
    }
};

QTEST_MAIN(TstSending)
#include "tst_sending.moc"
