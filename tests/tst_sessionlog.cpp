// The Session log window over the real window and a real device on
// 127.0.0.1: how it is opened, what its rows say of a session, that the
// view's own changes leave it alone, Copy, and what a screen reader hears
// of it.
#include "commitgate.h"
#include "dialogs.h"
#include "filebytes.h"
#include "menus.h"
#include "pcapngreader.h"
#include "procstatus.h"
#include "shark.h"
#include "windowfixture.h"

#include "announce.h"
#include "sessioncells.h"
#include "pcapngsave.h"
#include "sessionlogwindow.h"

#include <QAccessible>
#include <QClipboard>
#include <QHeaderView>
#include <QLabel>
#include <QTableView>
#include <QTemporaryDir>
#include <QTimer>
#include <QtGui/private/qguiapplication_p.h>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

using namespace window;

namespace {

// Filled by Record. It lives at namespace level because Qt takes the handler as a plain function
// pointer, which can't carry state. Tests clear it before the step they listen to, so earlier
// words don't count.
QStringList announced;

void Record(QAccessibleEvent* event)
{
    // The qobject_cast gives null for a null object or one of another class, so the static_cast
    // below runs only on a type already checked.
    if (event->type() == QAccessible::ObjectShow && qobject_cast<TAnnouncement*>(event->object()))
        announced << static_cast<TAnnouncement*>(event->object())->Text();
}

// Ctrl+L where the main window's focus is.
TSessionLogWindow* OpenLog()
{
    // Activation comes first because QApplication::focusWidget() is null while none of the
    // application's windows is active.
    Form1->activateWindow();
    if (!QTest::qWaitForWindowActive(Form1))
        return nullptr;
    QWidget* focused = QApplication::focusWidget();
    QTest::keyClick(focused ? focused : Form1, Qt::Key_L, Qt::ControlModifier);
    // The pointer is tested before isVisible(), so polling copes with a log window that doesn't
    // exist yet. A timeout returns null, which the caller has to check.
    if (!WaitFor([] { return Form1->SessionLog && Form1->SessionLog->isVisible(); }))
        return nullptr;
    return Form1->SessionLog;
}

// The table's rows in words: direction and text cells, each row one line.
QStringList Rows(TSessionLogWindow* log)
{
    // Refreshing before the read keeps the result from depending on when the window updates
    // itself.
    log->Refresh();
    const TSessionModel* model = log->Model();
    QStringList rows;
    for (int row = 0; row < model->rowCount(); ++row)
        rows << model->index(row, TSessionModel::Direction).data().toString() + u' ' +
                    model->index(row, TSessionModel::Text).data().toString();
    return rows;
}

// Polls until a row equals the given text in full, not just contains it. Each try goes through
// Rows and so refreshes the log again; false means the wait ran out.
bool Shows(TSessionLogWindow* log, const QString& row)
{
    return WaitFor([&] { return Rows(log).contains(row); });
}

}  // namespace

class TstSessionLog : public QObject {
    Q_OBJECT
    std::unique_ptr<Peer> peer;

private slots:
    void initTestCase()
    {
        StartApplication();
        QPlatformAccessibility* platform = QGuiApplicationPrivate::platformIntegration()->accessibility();
        QVERIFY(platform);
        // Qt drops accessibility updates while the platform's support is inactive, and a test run
        // can't count on a screen reader to turn it on. Without this Record would hear nothing.
        platform->setActive(true);
        QAccessible::installUpdateHandler(Record);
    }
    void init()
    {
        QVERIFY(OpenForm());
        peer = std::make_unique<Peer>();
        // Cleared last, so words spoken while the form opened are not taken for the test's own.
        announced.clear();
    }
    void cleanup()
    {
        // The form closes while its peer still exists, the reverse of the order in init.
        CloseForm();
        peer.reset();
    }

    // In the view's context menu with its shortcut, and Ctrl+L anywhere in
    // the main window; a window of its own that leaves the main window
    // usable.
    void openedFromTheViewsMenuAndCtrlL()
    {
        QVERIFY(ContextMenu(Form1->Memo1->viewport()).contains(QStringLiteral("Session &log...\tCtrl+L")));
        Form1->activateWindow();
        // Puts the focus in an edit field, so OpenLog presses Ctrl+L there and not in the view
        // whose menu lists the shortcut.
        Form1->Edit_write->setFocus();
        TSessionLogWindow* log = OpenLog();
        QVERIFY(QTest::qWaitForWindowActive(log));
        QVERIFY(log);
        QCOMPARE(log->windowTitle(), QStringLiteral("Session log"));
        QVERIFY(log->isWindow());
        QVERIFY(!log->isModal());
        QVERIFY(!QApplication::activeModalWidget());
        // Closing must only hide the window: the same pointer is used afterwards, and the menu has
        // to bring back that very object, not a second log.
        log->close();
        QVERIFY(!log->isVisible());
        ContextMenu(Form1->Memo1->viewport(), QStringLiteral("Session &log..."));
        QVERIFY(WaitFor([log] { return log->isVisible(); }));
        QCOMPARE(Form1->SessionLog, log);
    }

    // A session from the connect to the device's close, rows in order,
    // with the response time on the answer only; the view's Clear and
    // editing change nothing in the log.
    void aSessionInRows()
    {
        DialogCloser closer;
        TSessionLogWindow* log = OpenLog();
        QVERIFY(log);
        QVERIFY(ConnectTo(*peer));
        Form1->Edit_write->setText(QStringLiteral("PING"));
        Click(Form1->Button_write);
        // The answer waits until the request has arrived, so the received row comes after the sent
        // one and has a request to measure its response time from.
        QVERIFY(WaitFor([&] { return peer->received() == "PING"; }));
        peer->send("+PONG\r\n");
        // "+PONG" and the two line end bytes make 7; the four bytes of PING are not in the view's
        // store. Waiting here makes sure Clear has the answer to remove.
        QVERIFY(WaitFor([] { return Form1->Memo1->Store().Size() == 7; }));
        Form1->Button_clear->click();
        Form1->Memo1->SetSelText("typed");
        // The length is given because the zero byte would end a C string at once. In the log the
        // zero shows as the four characters \x00, while 0xff shows as the single character U+00FF.
        peer->send(QByteArray("\x00\xff", 2));
        QVERIFY(Shows(log, QStringLiteral("received \\x00\xff")));
        peer->closeLast();
        QVERIFY(Shows(log, QStringLiteral("event Closed by the device")));
        const QStringList rows = Rows(log);
        const QStringList expected{
            QStringLiteral("event Connecting with 127.0.0.1 port %1").arg(peer->port()),
            QStringLiteral("sent PING"),
            QStringLiteral("received +PONG\\r\\n"),
            QStringLiteral("received \\x00\xff"),
            QStringLiteral("event Closed by the device"),
        };
        // Each search starts after the previous match, so the order is checked while other rows
        // may lie between. A missing row gives -1, which is never above at, and fails.
        qsizetype at = -1;
        for (const QString& row : expected) {
            const qsizetype found = rows.indexOf(row, at + 1);
            QVERIFY2(found > at, qPrintable(rows.join(u'|')));
            at = found;
        }
        // The local port isn't known beforehand, so this row is left out of the expected list and
        // checked by its start and end only.
        QVERIFY(rows[1].startsWith(QStringLiteral("event Connected from 127.0.0.1:")));
        QVERIFY(rows[1].endsWith(QStringLiteral(" to 127.0.0.1:%1").arg(peer->port())));
        const TSessionModel* model = log->Model();
        const int answer = int(rows.indexOf(QStringLiteral("received +PONG\\r\\n")));
        QVERIFY(model->index(answer, TSessionModel::Response).data().toString().endsWith(QStringLiteral(" ms")));
        QCOMPARE(model->index(answer + 1, TSessionModel::Response).data().toString(), QString());
        // Bytes are counted, not characters shown: the Text cell has nine characters for these
        // seven bytes, as each line end byte is written as a two-character escape.
        QCOMPARE(model->index(answer, TSessionModel::Count).data().toString(), QStringLiteral("7"));
        QCOMPARE(model->index(answer, TSessionModel::Hex).data().toString(), QStringLiteral("2B 50 4F 4E 47 0D 0A"));
        QVERIFY(!model->index(0, TSessionModel::Time).data().toString().isEmpty());
    }

    // Received data is held once, by the view and the log together, and the
    // log's rows keep every byte as it came whatever the view does next:
    // edits before, over and after it, and Clear.
    void receivedBytesAreHeldOnce()
    {
        QByteArray stream(64 << 20, Qt::Uninitialized);
        for (qsizetype i = 0; i < stream.size(); ++i)
            stream[i] = char((i * 131 + i / 4093) & 0xff);
        const long before = ResidentKiB();
        QVERIFY(ConnectTo(*peer));
        const qint64 start = Form1->Memo1->Store().Size();
        peer->send(stream);
        QVERIFY(WaitFor([&] { return Form1->Memo1->Store().Size() == start + stream.size(); }, 60000));
#ifndef __SANITIZE_ADDRESS__
        // Two copies took more than two bytes per byte. Under
        // AddressSanitizer freed memory is held back on purpose and the
        // shadow adds its own, so only the plain build judges this.
        const double perByte = double(ResidentKiB() - before) * 1024 / double(stream.size());
        QVERIFY2(perByte < 1.5, qPrintable(QString::number(perByte)));
#else
        Q_UNUSED(before);
#endif
        const TSessionRecord* record = Form1->SessionRecord;
        const auto received = [record] {
            QByteArray bytes;
            for (qint64 serial = record->Begin(); serial < record->End(); ++serial)
                if (record->Row(serial).kind == TRowKind::Received)
                    bytes += record->Row(serial).bytes;
            return bytes;
        };
        QVERIFY(received() == stream);
        Form1->Memo1->SetSelStart(start + 10);
        Form1->Memo1->SetSelLength(3 << 20);
        Form1->Memo1->SetSelText("over");
        Form1->Memo1->SetSelStart(0);
        Form1->Memo1->SetSelText("before");
        Form1->Memo1->SetSelStart(Form1->Memo1->Store().Size());
        Form1->Memo1->SetSelText("after");
        QVERIFY(received() == stream);
        Form1->Button_clear->click();
        QVERIFY(received() == stream);
    }

    // A file's bytes are counted, a row a piece, not kept: recording does
    // not make the send read the file in (a file this small goes from the
    // system's cache, the way a send's trial of the two ways starts; a
    // larger one is read in part, and counted all the same), and the log
    // names it at the end.
    void aFileIsCountedAndNamed()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        const QByteArray content(300000, 'f');
        QFile file(dir.filePath(QStringLiteral("piece.bin")));
        QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size());
        file.close();
        TSessionLogWindow* log = OpenLog();
        QVERIFY(log);
        QVERIFY(ConnectTo(*peer));
        QVERIFY(Form1->CS->Socket()->PassesFiles());
        Form1->Edit_File->setText(file.fileName());
        QVERIFY(SendFile());
        QVERIFY(WaitFor([&] { return peer->received() == content; }));
        QVERIFY(Shows(log, QStringLiteral("event sent 300,000 bytes from piece.bin")));
        const TSessionModel* model = log->Model();
        qint64 counted = 0;
        for (int row = 0; row < model->rowCount(); ++row) {
            const QString text = model->index(row, TSessionModel::Text).data().toString();
            if (text.endsWith(QLatin1String(" bytes of a file, not kept in the log"))) {
                QCOMPARE(model->index(row, TSessionModel::Direction).data().toString(), QStringLiteral("sent"));
                counted += model->index(row, TSessionModel::Count).data().toString().remove(u',').toLongLong();
            }
        }
        QCOMPARE(counted, content.size());
    }

    // Copy takes the selected rows whole, every byte of a chunk whose cell
    // shows only its start.
    void copyTakesWholeRows()
    {
        TSessionLogWindow* log = OpenLog();
        QVERIFY(log);
        QVERIFY(ConnectTo(*peer));
        QByteArray large(3000, Qt::Uninitialized);
        // The alphabet repeats every 26 bytes, ending in J at index 2999, so most losses or swaps
        // would show. Letters need no escapes, which lets cell text be compared with the bytes
        // directly.
        for (int i = 0; i < large.size(); ++i)
            large[i] = char('A' + i % 26);
        peer->send(large);
        // The data may arrive in several chunks and so fill several rows; all of it must be there
        // before rows are selected.
        QVERIFY(WaitFor([&] { return Form1->Memo1->Store().Size() == large.size(); }));
        log->Refresh();
        QTableView* table = log->Table_rows;
        const TSessionModel* model = log->Model();
        // The loop only adds to the selection, so it has to start empty.
        table->clearSelection();
        QByteArray shown;
        for (int row = 0; row < model->rowCount(); ++row) {
            if (model->index(row, TSessionModel::Direction).data().toString() == QLatin1String("received")) {
                table->selectionModel()->select(model->index(row, 0),
                                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
                shown += model->index(row, TSessionModel::Text).data().toString().toLatin1();
            }
        }
        // Proves that at least one cell is cut short; otherwise the copy could pass by merely
        // repeating the cells.
        QVERIFY(shown.size() < large.size());
        log->activateWindow();
        log->Action_copy->trigger();
        const QStringList lines = QApplication::clipboard()->text().split(u'\n', Qt::SkipEmptyParts);
        QCOMPARE(lines.first(), QStringLiteral("Time\tDirection\tBytes\tText\tHex\tResponse time"));
        QString text;
        QString hex;
        for (const QString& line : lines.mid(1)) {
            const QStringList cells = line.split(u'\t');
            // split keeps empty parts here, so a row without a response time still gives six
            // cells.
            QCOMPARE(cells.size(), 6);
            QCOMPARE(cells[TSessionModel::Direction], QStringLiteral("received"));
            text += cells[TSessionModel::Text];
            // Rows are joined with one blank, as bytes are within a row: "41 42" and "43" give "41
            // 42 43", the form Hex gives for the whole data.
            hex += (hex.isEmpty() ? QString() : QStringLiteral(" ")) + cells[TSessionModel::Hex];
        }
        QCOMPARE(text.toLatin1(), large);
        QCOMPARE(hex, sessioncells::Hex(large, -1));
    }

    // Save as pcapng writes the rows held as a capture tshark reassembles:
    // both directions byte for byte, every byte value, the device's close,
    // no malformed packet.
    void saveAsPcapng()
    {
        QTemporaryDir dir;
        QVERIFY(dir.isValid());
        DialogCloser closer;
        closer.fileAnswer = dir.filePath(QStringLiteral("session.pcapng"));
        TSessionLogWindow* log = OpenLog();
        QVERIFY(log);
        QVERIFY(ConnectTo(*peer));
        QByteArray all(256, Qt::Uninitialized);
        // Runs from 255 down to 0, so each byte value occurs exactly once, zero last.
        for (int i = 0; i < 256; ++i)
            all[i] = char(255 - i);
        Form1->Edit_write->setText(QStringLiteral("READ 1"));
        Click(Form1->Button_write);
        QVERIFY(WaitFor([&] { return peer->received() == "READ 1"; }));
        peer->send(all);
        QVERIFY(WaitFor([&] { return Form1->Memo1->Store().Size() == all.size(); }));
        // The field still holds READ 1, so the same text goes out again. With the answer in
        // between, the sent stream has to be put together from separate rows.
        Click(Form1->Button_write);
        QVERIFY(WaitFor([&] { return peer->received() == "READ 1READ 1"; }));
        peer->closeLast();
        // The close must be in the log before saving, as the capture is checked for it below.
        QVERIFY(Shows(log, QStringLiteral("event Closed by the device")));
        log->Action_savePcapng->trigger();
        // Both conditions are needed: the file may exist while it is still being written, and not
        // being busy doesn't by itself show that anything was saved.
        QVERIFY(WaitFor([&] { return !log->PcapngSave->Busy() && QFile::exists(closer.fileAnswer); }));
        QCOMPARE(closer.fileDialogs, 1);
        QVERIFY2(closer.boxes.isEmpty(), qPrintable(closer.texts().join(u'|')));
        const auto [sent, received] = shark::Followed(closer.fileAnswer);
        QCOMPARE(sent, QByteArray("READ 1READ 1"));
        QCOMPARE(received, all);
        QCOMPARE(shark::Errors(closer.fileAnswer), QByteArray());
        const QList<QByteArray> fins =
            shark::Fields(closer.fileAnswer, {}, QStringLiteral("tcp.flags.fin == 1"), {QStringLiteral("tcp.srcport")});
        // One FIN from each side, the device's first since it closed the connection; tshark's port
        // field is compared as decimal text.
        QCOMPARE(fins.size(), 2);
        QCOMPARE(fins.first(), QByteArray::number(peer->port()));
    }

    // The file is made complete on a thread of its own: held there, the
    // save reads 100 % and the window goes on answering, the old file stays
    // until it is done, and the end is told as before.
    void windowAnswersWhileTheSaveCommits()
    {
        QTemporaryDir dir;
        DialogCloser closer(QMessageBox::Yes);
        closer.fileAnswer = dir.filePath(QStringLiteral("session.pcapng"));
        QFile old(closer.fileAnswer);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the capture before");
        old.close();
        TSessionLogWindow* log = OpenLog();
        QVERIFY(log);
        QVERIFY(ConnectTo(*peer));
        peer->send("ALARM 1");
        QVERIFY(Shows(log, QStringLiteral("received ALARM 1")));
        auto gate = std::make_unique<TCommitGate>();
        log->Action_savePcapng->trigger();
        QVERIFY(WaitFor([&] { return gate->Held(); }));
        bool answered = false;
        QTimer::singleShot(0, log, [&] { answered = true; });
        QVERIFY(WaitFor([&] { return answered; }));
        Form1->Edit_write->setText(QStringLiteral("READ 1"));
        Click(Form1->Button_write);
        QVERIFY(WaitFor([&] { return peer->received() == "READ 1"; }));
        QVERIFY(gate->Held());
        QVERIFY(log->PcapngSave->Busy());
        log->Refresh();
        QVERIFY2(log->Label_rows->text().contains(QStringLiteral("saving as pcapng, 100 %")),
                 qPrintable(log->Label_rows->text()));
        QCOMPARE(FileBytes(closer.fileAnswer), QByteArray("the capture before"));
        announced.clear();
        gate->Open();
        QVERIFY(WaitFor([&] { return !log->PcapngSave->Busy(); }));
        gate.reset();
        // The dialog's question whether to replace the file, and nothing else.
        QVERIFY2(closer.boxes.size() == 1, qPrintable(closer.texts().join(u'|')));
        QVERIFY(log->Action_savePcapng->isEnabled());
        QVERIFY2(WaitFor([] {
                     return std::any_of(announced.begin(), announced.end(), [](const QString& words) {
                         return words.startsWith(QLatin1String("saved ")) &&
                                words.endsWith(QLatin1String("session.pcapng"));
                     });
                 }),
                 qPrintable(announced.join(u'|')));
        const TCaptureRead read = ReadPcapng(FileBytes(closer.fileAnswer));
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QByteArray payload;
        for (const TCapturedSegment& segment : read.segments)
            payload += segment.payload;
        QCOMPARE(payload, QByteArray("ALARM 1"));
    }

    // By keyboard: a window the title command finds, its name said once,
    // every column in sight, a selection of rows told, Escape closes it;
    // after Save as pcapng the focus is back in the log.
    void byKeyboard()
    {
        QTemporaryDir dir;
        DialogCloser closer;
        closer.fileAnswer = dir.filePath(QStringLiteral("keys.pcapng"));
        TSessionLogWindow* log = OpenLog();
        QVERIFY(log);
        QAccessibleInterface* window = QAccessible::queryAccessibleInterface(log);
        QCOMPARE(window->role(), QAccessible::Window);
        QCOMPARE(window->text(QAccessible::Name), QStringLiteral("Session log"));
        QVERIFY(QAccessible::queryAccessibleInterface(log->Table_rows)->text(QAccessible::Name) != log->windowTitle());
        QVERIFY2(log->Table_rows->horizontalHeader()->length() <= log->Table_rows->viewport()->width(),
                 qPrintable(QStringLiteral("%1 > %2")
                                .arg(log->Table_rows->horizontalHeader()->length())
                                .arg(log->Table_rows->viewport()->width())));
        QVERIFY(ConnectTo(*peer));
        Form1->Edit_write->setText(QStringLiteral("READ 1"));
        Click(Form1->Button_write);
        Click(Form1->Button_write);
        QVERIFY(WaitFor([&] { return peer->received() == "READ 1READ 1"; }));
        log->Refresh();
        QVERIFY(log->Model()->rowCount() >= 3);
        log->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(log));
        log->Table_rows->setFocus();
        announced.clear();
        log->Table_rows->selectRow(0);
        QTest::keyClick(log->Table_rows, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(log->Table_rows, Qt::Key_Down, Qt::ShiftModifier);
        QTest::keyClick(log->Table_rows, Qt::Key_Down);
        QCOMPARE(announced, (QStringList{"2 rows selected", "3 rows selected", "1 row selected"}));

        log->Action_savePcapng->trigger();
        QVERIFY(WaitFor([&] { return !log->PcapngSave->Busy() && QFile::exists(closer.fileAnswer); }));
        QTRY_COMPARE(QApplication::activeWindow(), static_cast<QWidget*>(log));
        QCOMPARE(QApplication::focusWidget(), log->Table_rows);

        QTest::keyClick(log->Table_rows, Qt::Key_Escape);
        QVERIFY(!log->isVisible());
    }

    // What a screen reader finds: the table named, each cell after its
    // column's name, the count of rows; a new row spoken while the log has
    // the focus, and not while the main window has it.
    void heardByAScreenReader()
    {
        TSessionLogWindow* log = OpenLog();
        QVERIFY(log);
        QVERIFY(ConnectTo(*peer));
        log->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(log));
        announced.clear();
        peer->send("ALARM 1");
        QVERIFY2(WaitFor([] {
                     return std::any_of(announced.begin(), announced.end(), [](const QString& words) {
                         return words.contains(QLatin1String("received 7 bytes at ")) &&
                                words.endsWith(QLatin1String(": ALARM 1"));
                     });
                 }),
                 qPrintable(announced.join(u'|')));
        QAccessibleInterface* table = QAccessible::queryAccessibleInterface(log->Table_rows);
        QVERIFY(table && table->tableInterface());
        QCOMPARE(table->text(QAccessible::Name), QStringLiteral("Rows"));
        QAccessibleInterface* cell = table->tableInterface()->cellAt(log->Model()->rowCount() - 1, 1);
        QVERIFY(cell);
        QCOMPARE(cell->text(QAccessible::Name), QStringLiteral("received"));
        // The column's name comes from its header, once. Qt makes the header
        // cell anew for each call and keeps it nowhere: it is the caller's.
        const QList<QAccessibleInterface*> headers = cell->tableCellInterface()->columnHeaderCells();
        QCOMPARE(headers.size(), 1);
        const QString header = headers[0]->text(QAccessible::Name);
        QAccessible::deleteAccessibleInterface(QAccessible::registerAccessibleInterface(headers[0]));
        QCOMPARE(header, QStringLiteral("Direction"));
        QCOMPARE(table->tableInterface()->columnDescription(3), QStringLiteral("Text"));
        QVERIFY(log->Label_rows->text().endsWith(QStringLiteral(" rows")));

        Form1->activateWindow();
        QVERIFY(QTest::qWaitForWindowActive(Form1));
        announced.clear();
        peer->send("ALARM 2");
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes().endsWith("ALARM 2"); }));
        log->Refresh();
        QVERIFY(std::none_of(announced.begin(), announced.end(), [](const QString& words) {
            return words.contains(QLatin1String(" bytes at ")) && words.contains(QLatin1String("ALARM 2"));
        }));
    }
};

QTEST_MAIN(TstSessionLog)
#include "tst_sessionlog.moc"
