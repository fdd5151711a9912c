// Sending as engineers do: texts with escapes, the texts sent recalled with
// Up and Down and kept across runs.
#include "commandline.h"
#include "dialogs.h"
#include "escapetext.h"
#include "historyfile.h"
#include "menus.h"
#include "peer.h"
#include "sendhistory.h"
#include "window.h"

#include <QTemporaryDir>
#include <QTest>
#include <sys/stat.h>

using namespace window;

namespace {

// The bytes that reached the peer after a sentinel Write marks the end.
QByteArray ReceivedUpToSentinel(Peer& peer)
{
    Form1->CheckBox_esc->setChecked(false);
    Form1->Edit_write->setText(QStringLiteral("#"));
    Click(Form1->Button_write);
    if (!WaitFor([&] { return peer.received().endsWith('#'); }))
        return "no sentinel: " + peer.received();
    return peer.received().chopped(1);
}

QByteArray FileBytes(const QString& path)
{
    QFile file(path);
    return file.open(QIODevice::ReadOnly) ? file.readAll() : QByteArray();
}

void WriteFileBytes(const QString& path, const QByteArray& bytes)
{
    QDir().mkpath(QFileInfo(path).path());
    QFile file(path);
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size())
        qFatal("cannot write test file");
}

void Key(Qt::Key key, Qt::KeyboardModifiers modifiers = Qt::NoModifier)
{
    QTest::keyClick(Form1->Edit_write, key, modifiers);
}

}  // namespace

class TstSending : public QObject {
    Q_OBJECT
    std::unique_ptr<Peer> peer;
    std::unique_ptr<QTemporaryDir> state;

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
        if (!OpenForm())
            return false;
        StartSession(*Form1, ParseCommandLine(QStringList{"testsocket"} + arguments));
        return true;
    }

    void Restart(const QStringList& arguments = {})
    {
        CloseForm();
        QVERIFY(Start(arguments));
    }

    QString HistoryPath() const { return state->filePath(QStringLiteral("testsocket/history")); }

    // Sends `text` with Write and waits until the peer has it.
    bool Send(const QString& text)
    {
        const qsizetype before = peer->received().size();
        Form1->Edit_write->setText(text);
        Click(Form1->Button_write);
        return WaitFor([&] { return peer->received().size() >= before + text.size(); });
    }

    // Up (or Down) `times` times, and what the box shows after each.
    QStringList Walk(Qt::Key key, int times)
    {
        QStringList shown;
        for (int i = 0; i < times; ++i) {
            Key(key);
            shown << Form1->Edit_write->text();
        }
        return shown;
    }

private slots:
    void initTestCase() { StartApplication(); }
    void init()
    {
        // Never the user's own files.
        state = std::make_unique<QTemporaryDir>();
        QVERIFY(state->isValid());
        qputenv("XDG_STATE_HOME", state->path().toLocal8Bit());
        QVERIFY(Start());
        peer = std::make_unique<Peer>();
    }
    void cleanup()
    {
        CloseForm();
        peer.reset();
        state.reset();
    }

    void escapeText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<int>("position");  // 0: accepted
        QTest::addColumn<QString>("shown");
        QTest::newRow("frame") << "\\x02QPW\\x03" << QByteArray("\x02QPW\x03") << 0 << "";
        QTest::newRow("every escape") << "\\r\\n\\t\\0\\e\\\\" << QByteArray("\r\n\t\0\x1b\\", 6) << 0 << "";
        QTest::newRow("hex digits in either case") << "\\xfF\\xA0\\x00" << QByteArray("\xff\xa0\x00", 3) << 0 << "";
        QTest::newRow("a digit after two is a character") << "\\x414" << QByteArray("A4") << 0 << "";
        QTest::newRow("plain text") << "AT+CSQ" << QByteArray("AT+CSQ") << 0 << "";
        QTest::newRow("latin-1 as itself") << QString::fromUtf8("\u00e9\\x20\u00ff") << QByteArray("\xe9 \xff") << 0
                                           << "";
        QTest::newRow("backslash pair before x") << "\\\\x41" << QByteArray("\\x41") << 0 << "";
        QTest::newRow("empty") << "" << QByteArray() << 0 << "";
        QTest::newRow("unknown escape") << "AB\\q" << QByteArray() << 3 << "\"\\q\"";
        // \0 is the zero byte; digits after it are characters, not octal.
        QTest::newRow("no octal") << "\\012" << QByteArray("\0" "12", 3) << 0 << "";
        QTest::newRow("upper-case X") << "\\X41" << QByteArray() << 1 << "\"\\X\"";
        QTest::newRow("\\a is not offered") << "x\\a" << QByteArray() << 2 << "\"\\a\"";
        QTest::newRow("one hex digit") << "\\x4" << QByteArray() << 1 << "\"\\x4\"";
        QTest::newRow("one hex digit, more text") << "\\x4g" << QByteArray() << 1 << "\"\\x4g\"";
        QTest::newRow("no hex digit") << "ab\\xZZ" << QByteArray() << 3 << "\"\\xZ\"";
        QTest::newRow("\\x at the end") << "\\x" << QByteArray() << 1 << "\"\\x\"";
        QTest::newRow("backslash at the end") << "abc\\" << QByteArray() << 4 << "\"\\\"";
        QTest::newRow("invisible after backslash") << QString::fromUtf8("\\\u00a0") << QByteArray() << 1
                                                   << "\\ followed by U+00A0";
        QTest::newRow("no single byte") << QString::fromUtf8("ok\u20ac") << QByteArray() << 3 << "\"\u20ac\"";
        // Counted as the user sees characters, not as UTF-16 units.
        QTest::newRow("after an emoji") << QString::fromUtf8("\U0001F600") << QByteArray() << 1
                                        << QString::fromUtf8("\"\U0001F600\"");
    }
    void escapeText()
    {
        QFETCH(QString, text);
        QFETCH(QByteArray, bytes);
        QFETCH(int, position);
        QFETCH(QString, shown);
        const TEscapeText parsed = ParseEscapeText(text);
        QCOMPARE(parsed.Ok(), position == 0);
        QCOMPARE(parsed.bytes, bytes);
        QCOMPARE(parsed.position, position);
        QCOMPARE(parsed.shown, shown);
        const QString message = parsed.Message();
        if (position) {
            QVERIFY2(message.contains(QStringLiteral("position %1").arg(position)), qPrintable(message));
            QVERIFY2(message.startsWith(QStringLiteral("Not sent:")), qPrintable(message));
            if (parsed.fault != TEscapeText::Fault::BackslashAtEnd)
                QVERIFY2(message.contains(shown), qPrintable(message));
        } else {
            QCOMPARE(message, QString());
        }
    }

    void everyByteValueHasAnEscape()
    {
        QString text;
        QByteArray bytes;
        for (int i = 0; i < 256; ++i) {
            text += QStringLiteral("\\x%1").arg(i, 2, 16, QChar(u'0'));
            bytes.append(char(i));
        }
        QCOMPARE(ParseEscapeText(text).bytes, bytes);
    }

    void writeWithEscapesSendsExactlyTheBytes_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<bool>("esc");
        QTest::addColumn<int>("key");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("frame") << "\\x02QPW\\x03" << false << int(Qt::Key_Return) << QByteArray("\x02QPW\x03");
        QTest::newRow("frame, ESC") << "\\x02QPW\\x03" << true << int(Qt::Key_Return)
                                    << QByteArray("\x1b\x02QPW\x03");
        QTest::newRow("zero bytes, keypad Enter") << "\\0a\\0" << false << int(Qt::Key_Enter)
                                                  << QByteArray("\0a\0", 3);
        QTest::newRow("empty, ESC") << "" << true << int(Qt::Key_Return) << QByteArray("\x1b");
        QTest::newRow("longer than the buffer") << QString(6000, u'x') + "\\r\\n" << true << int(Qt::Key_Return)
                                                << "\x1b" + QByteArray(6000, 'x') + "\r\n";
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
        Key(Qt::Key(key), Qt::AltModifier);
        Key(Qt::Key(key), Qt::AltModifier);
        QCOMPARE(Form1->Edit_write->text(), text);
        QCOMPARE(ReceivedUpToSentinel(*peer), bytes + bytes);
        QCOMPARE(closer.boxes.size(), 0);
    }

    void writeWithEscapesFromTheMenu()
    {
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        Form1->Edit_write->setText(QStringLiteral("*IDN?\\n"));
        Form1->CheckBox_esc->setChecked(true);
        QVERIFY(ContextMenu(Form1->Edit_write, QStringLiteral("Write with &escapes")).contains("Write with &escapes"));
        QCOMPARE(ReceivedUpToSentinel(*peer), QByteArray("\x1b*IDN?\n"));
        QCOMPARE(closer.boxes.size(), 0);
    }

    void aMalformedEscapeIsRefusedAndNothingSent()
    {
        DialogCloser closer;
        QVERIFY(ConnectTo(*peer));
        QVERIFY(FocusEditWrite());
        Form1->CheckBox_esc->setChecked(true);
        Form1->Edit_write->setText(QStringLiteral("\\x02\\x3"));
        Key(Qt::Key_Return, Qt::AltModifier);
        Form1->Edit_write->setText(QStringLiteral("ok\\k"));
        Form1->Action_writeEscapes->trigger();
        QCOMPARE(closer.boxes.size(), 2);
        QCOMPARE(closer.boxes[0].title, kTitle);
        QVERIFY2(closer.boxes[0].text.contains(QStringLiteral("\"\\x3\" at position 5")),
                 qPrintable(closer.boxes[0].text));
        QVERIFY2(closer.boxes[1].text.contains(QStringLiteral("\"\\k\" at position 3")),
                 qPrintable(closer.boxes[1].text));
        QCOMPARE(ReceivedUpToSentinel(*peer), QByteArray());
        QVERIFY(Form1->CS->Active());
        // A refused text was not sent, so it is not recalled.
        Form1->Edit_write->clear();
        QCOMPARE(Walk(Qt::Key_Up, 2), (QStringList{"#", "#"}));
    }

    void withoutAConnectionEscapesAreRefused()
    {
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
        Click(Form1->Button_write);
        QVERIFY(FocusEditWrite());
        Form1->Edit_write->setText(QStringLiteral("two"));
        Key(Qt::Key_Return, Qt::ControlModifier);
        Key(Qt::Key_Return, Qt::ShiftModifier);
        Form1->Edit_write->setText(QStringLiteral("74 68 72 65 65"));
        Key(Qt::Key_Return, Qt::ControlModifier | Qt::ShiftModifier);
        Form1->Edit_write->setText(QStringLiteral("four\\r"));
        Key(Qt::Key_Return, Qt::AltModifier);
        WaitFor([this] { return peer->received() == "onetwo\r\ntwo\nthreefour\r"; });
        QCOMPARE(peer->received(), QByteArray("onetwo\r\ntwo\nthreefour\r"));
        Form1->Edit_write->setText(QStringLiteral("being typed"));
        QCOMPARE(Walk(Qt::Key_Up, 5), (QStringList{"four\\r", "74 68 72 65 65", "two", "one", "one"}));
        QCOMPARE(Walk(Qt::Key_Down, 5),
                 (QStringList{"two", "74 68 72 65 65", "four\\r", "being typed", "being typed"}));
        // Recalled is not sent.
        QCOMPARE(peer->received(), QByteArray("onetwo\r\ntwo\nthreefour\r"));
        // A walk starts again from the newest after a send.
        Walk(Qt::Key_Up, 3);
        Click(Form1->Button_write);
        QVERIFY(FocusEditWrite());
        Form1->Edit_write->clear();
        QCOMPARE(Walk(Qt::Key_Up, 2), (QStringList{"two", "four\\r"}));
        QCOMPARE(closer.boxes.size(), 0);
    }

    void theHistoryKeepsTheNewestThousand()
    {
        TSendHistory history;
        for (int i = 0; i < TSendHistory::kMaxEntries + 5; ++i)
            QVERIFY(history.Add(QString::number(i)));
        QVERIFY(!history.Add(QString::number(TSendHistory::kMaxEntries + 4)));
        QVERIFY(!history.Add(QString()));
        QCOMPARE(history.Entries().size(), TSendHistory::kMaxEntries);
        QCOMPARE(history.Entries().first(), QStringLiteral("5"));
        QCOMPARE(history.Older(QStringLiteral("x")), QString::number(TSendHistory::kMaxEntries + 4));
        QCOMPARE(history.Newer(), QStringLiteral("x"));
        QCOMPARE(history.Newer(), std::nullopt);
    }

    void theFileKeepsEveryText()
    {
        QString every;
        for (int i = 1; i < 256; ++i)
            every += QChar(i);
        const QStringList entries{every, QStringLiteral("a\\nb"), QStringLiteral("line\nbreak\r"), QStringLiteral("\\")};
        QCOMPARE(ParseHistoryFile(HistoryFileText(entries)), entries);
        // Damaged: a foreign file, a cut-off line, an unknown escape, bytes that are not UTF-8.
        const QByteArray good = HistoryFileText({QStringLiteral("x")});
        for (const QByteArray& damaged : {QByteArray("x\n"), good.chopped(1), good.chopped(2) + "\\q\n",
                                          good.chopped(2) + "\xff\n", good + "\n"})
            QVERIFY2(!ParseHistoryFile(damaged), damaged.constData());
    }

    void sentTextsAreKeptAcrossRuns()
    {
        QVERIFY(ConnectTo(*peer));
        QVERIFY(Send(QStringLiteral("READ 1")));
        QVERIFY(Send(QStringLiteral("READ 2")));
        QVERIFY(Form1->Action_rememberSent->isChecked());
        struct stat info = {};
        QCOMPARE(stat(QFile::encodeName(HistoryPath()).constData(), &info), 0);
        QCOMPARE(info.st_mode & 0777, 0600u);
        Restart();
        Form1->Edit_write->setText(QStringLiteral("draft"));
        QCOMPARE(Walk(Qt::Key_Up, 2), (QStringList{"READ 2", "READ 1"}));
        QCOMPARE(Walk(Qt::Key_Down, 2), (QStringList{"READ 2", "draft"}));
    }

    void aDamagedFileIsIgnoredWithOneMessage_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::newRow("foreign") << QByteArray("\x7f" "ELF\x02\x01\x01\0\0\0", 10);
        QTest::newRow("bad escape") << HistoryFileText({QStringLiteral("a")}).chopped(2) + "\\z\n";
    }
    void aDamagedFileIsIgnoredWithOneMessage()
    {
        QFETCH(QByteArray, content);
        CloseForm();
        WriteFileBytes(HistoryPath(), content);
        DialogCloser closer;
        QVERIFY(Start());
        QVERIFY(WaitFor([&] { return closer.boxes.size() == 1; }));
        QVERIFY2(closer.boxes[0].text.contains(HistoryPath()), qPrintable(closer.boxes[0].text));
        Form1->Edit_write->setText(QStringLiteral("x"));
        Key(Qt::Key_Up);
        QCOMPARE(Form1->Edit_write->text(), QStringLiteral("x"));
        // The file then holds what is sent from now on.
        QVERIFY(ConnectTo(*peer));
        QVERIFY(Send(QStringLiteral("after")));
        QCOMPARE(FileBytes(HistoryPath()), HistoryFileText({QStringLiteral("after")}));
        QCOMPARE(closer.boxes.size(), 1);
    }

    void anUnwritableFileIsToldOnce()
    {
        CloseForm();
        // A file where the folder should be.
        WriteFileBytes(state->filePath(QStringLiteral("testsocket")), "not a folder");
        DialogCloser closer;
        QVERIFY(Start());
        QVERIFY(ConnectTo(*peer));
        QVERIFY(Send(QStringLiteral("a")));
        QVERIFY(Send(QStringLiteral("b")));
        QCOMPARE(closer.boxes.size(), 1);
        Form1->Edit_write->clear();
        QCOMPARE(Walk(Qt::Key_Up, 2), (QStringList{"b", "a"}));
    }

    void noHistoryNeitherReadsNorWrites()
    {
        const QByteArray kept = HistoryFileText({QStringLiteral("old")});
        WriteFileBytes(HistoryPath(), kept);
        Restart({QStringLiteral("--no-history")});
        QVERIFY(!Form1->Action_rememberSent->isChecked());
        QVERIFY(ConnectTo(*peer));
        QVERIFY(Send(QStringLiteral("new")));
        Form1->Edit_write->clear();
        QCOMPARE(Walk(Qt::Key_Up, 2), (QStringList{"new", "new"}));
        QCOMPARE(FileBytes(HistoryPath()), kept);
    }

    void turningRememberingOffDeletesTheFileAndHolds()
    {
        QVERIFY(ConnectTo(*peer));
        QVERIFY(Send(QStringLiteral("secret")));
        QVERIFY(QFile::exists(HistoryPath()));
        ContextMenu(Form1->Edit_write, QStringLiteral("Remember sent texts"));
        QVERIFY(!Form1->Action_rememberSent->isChecked());
        QVERIFY(!QFile::exists(HistoryPath()));
        QVERIFY(Send(QStringLiteral("more")));
        QVERIFY(!QFile::exists(HistoryPath()));
        Restart();
        QVERIFY(!Form1->Action_rememberSent->isChecked());
        Form1->Edit_write->setText(QStringLiteral("x"));
        Key(Qt::Key_Up);
        QCOMPARE(Form1->Edit_write->text(), QStringLiteral("x"));
        // On again: this session's texts are kept from then on.
        QVERIFY(ConnectTo(*peer));
        QVERIFY(Send(QStringLiteral("again")));
        Form1->Action_rememberSent->trigger();
        QVERIFY(Form1->Action_rememberSent->isChecked());
        QCOMPARE(FileBytes(HistoryPath()), HistoryFileText({QStringLiteral("again")}));
    }
};

QTEST_MAIN(TstSending)
#include "tst_sending.moc"
