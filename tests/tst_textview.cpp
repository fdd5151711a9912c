/*
 * Drives one text view as a user, a data stream and a screen reader would, and checks its bytes,
 * caret, selection, rows, clipboard and painting. A new view is shown before a test and destroyed
 * after it, while the clipboard and the hook in the background copier outlast a test. Menus and
 * question boxes run their own event loop inside the call that opens them, so the helpers start a
 * timer first and let it answer from within that loop. Copies are compared with a slower, plainer
 * computation of the same text, taken before the buffer changes again.
 */
#include "accessibletextview.h"
#include "hexlayout.h"
#include "memorylimit.h"
#include "textview.h"
#include "viewfixture.h"
#include "workergate.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QMenu>
#include <QMessageBox>
#include <QProgressDialog>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTimer>
#include <atomic>

namespace {

// Opens the context menu with `open`, and returns its items as shown
// (text, and whether checked), closing it again.
QStringList MenuItems(const std::function<void()>& open)
{
    // open() does not return while the menu is up, so the timer must be running before the call.
    // It fires in the menu's own loop, reads the items and closes the menu, which lets open()
    // return. If no menu appears, the list comes back empty and the caller's comparison fails.
    QStringList items;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        // Disabled items are listed like enabled ones; separators are left out.
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                items << action->text() + (action->isChecked() ? QStringLiteral(" [x]") : QString());
        menu->close();
    });
    poll.start();
    // Releases open() when some other kind of popup is up, which the poll passes over because the
    // cast to QMenu gives null. It captures nothing, since it can fire after this function has
    // returned.
    QTimer::singleShot(5000, [] {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
    open();
    return items;
}

// Answers the next question box with `button` and keeps its text.
struct BoxAnswer {
    // Stays empty until a box has been answered, which is how a caller tells that the question was
    // asked at all.
    QString text;
    QTimer poll;

    explicit BoxAnswer(QMessageBox::StandardButton button)
    {
        // The poll runs for as long as the object lives, so a second box would be answered too and
        // its text would replace the first. Keep the object in a scope around the one action that
        // asks. The box must offer the given button: QMessageBox::button() returns null for one it
        // does not have.
        QObject::connect(&poll, &QTimer::timeout, [this, button] {
            if (auto* box = qobject_cast<QMessageBox*>(QApplication::activeModalWidget())) {
                text = box->text();
                box->button(button)->click();
            }
        });
        poll.start(10);
    }
};

using CopyGate = TWorkerGate<TBackgroundCopy>;

// What a copy of bytes [start, end) of the view holds, worked out the
// obvious way: each row in full, then the bytes outside the range blanked.
QString ReferenceCopy(const TTextView& view, qint64 start, qint64 end, const QString& form)
{
    // For plain text the view's own TextRange is the reference, so this form checks the copying
    // and not how bytes become characters; clipboard() covers that with a zero byte.
    if (form == QLatin1String("text"))
        return view.TextRange(start, end);
    if (form == QLatin1String("pairs")) {
        QStringList pairs;
        // The cast to uchar keeps bytes of 0x80 and above positive. Width 2 with a fill of 0 gives
        // 0A for the value 10.
        for (const char byte : view.Buffer().Mid(start, end - start))
            pairs << QStringLiteral("%1").arg(uchar(byte), 2, 16, QLatin1Char('0')).toUpper();
        return pairs.join(QLatin1Char(' '));
    }
    const qint64 size = view.Buffer().Size();
    QString rows;
    // Begins with the row that holds start and stops before the first row that begins at or past
    // end. For the range [16, 18) that is row 1 alone, as row 2 begins at 32.
    for (qint64 row = start / 16; row * 16 < end; ++row) {
        QString line = HexLayout::RowText(view.Buffer(), row);
        for (int i = 0; i < 16; ++i) {
            if (row * 16 + i >= start && row * 16 + i < end)
                continue;
            // Both digits of the pair and the character beside it are blanked and not removed, so
            // the bytes that are kept stay in their columns.
            line[HexLayout::HexColumn(size, i)] = line[HexLayout::HexColumn(size, i) + 1] = QChar(u' ');
            line[HexLayout::CharColumn(size, i)] = QChar(u' ');
        }
        rows += line + QLatin1Char('\n');
    }
    return rows;
}

}  // namespace

// Qt Test runs the private slots: initTestCase() once, then init() and cleanup() around each test,
// and again for each row of a test that has a _data function. The members above the slots are
// helpers that read or change the current view directly, without going through its key handling.
class TstTextView : public QObject {
    Q_OBJECT
    std::unique_ptr<TTextView> view;

    // Data arriving where the caret is, over the selection.
    void Insert(const QByteArray& bytes) { view->Replace(view->SelectionStart(), view->SelectionEnd(), bytes); }
    QByteArray Bytes() const { return view->Buffer().Mid(0, view->Buffer().Size()); }
    // Zero when start and end coincide, which is a caret without a selection.
    qint64 SelectionLength() const { return view->SelectionEnd() - view->SelectionStart(); }

private slots:
    // Done once, ahead of the first view, so that hexViewIsReadAsItsRows() can ask a view for its
    // text interface.
    void initTestCase() { InstallTextViewAccessibility(); }
    void init()
    {
        // The view has no parent, so this pointer is its one owner and reset() destroys it. A
        // failure to show and focus it ends init(), and Qt Test then skips the test itself.
        view = std::make_unique<TTextView>(nullptr);
        QVERIFY(ShowFocusedView(*view, {600, 200}));
    }
    void cleanup()
    {
        // Harmless for a test that has already reset the view. BeforePiece belongs to the class
        // and not to one copy, so a hook left set would act on the copies of later tests.
        view.reset();
        TBackgroundCopy::BeforePiece = nullptr;
    }

    // A stream into a view scrolled back to its start paints nothing,
    // however long it runs; bytes arriving on screen are painted.
    void paintsOnlyWhatReachesTheScreen()
    {
        QByteArray lines;
        for (int i = 0; i < 1000; ++i)
            lines += "line " + QByteArray::number(i) + "\r\n";
        view->Replace(0, 0, lines);
        view->Select(0, 0);
        // Without the focus, repaints that come from having it cannot be mistaken for paints
        // caused by arriving data.
        view->clearFocus();
        QTRY_VERIFY(!view->hasFocus());
        QTRY_COMPARE(view->FirstVisibleRow(), 0);
        // Paints still pending from the insertion, the scroll and the lost focus are delivered
        // now, before counting begins.
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        struct PaintCount : QObject {
            int paints = 0;
            bool eventFilter(QObject*, QEvent* event) override
            {
                // Counts the paint and lets it through: returning false leaves the event to the
                // viewport. The filter is a local object, and Qt drops it from the viewport when
                // it is destroyed at the end of the test.
                paints += event->type() == QEvent::Paint;
                return false;
            }
        } count;
        view->viewport()->installEventFilter(&count);
        const int maximum = view->verticalScrollBar()->maximum();
        for (int i = 0; i < 100; ++i)
            view->Receive("more of it\r\n", true);
        // The range of the scroll bar has to grow first. Until then the view may not have taken
        // the bytes in, and a count of zero would prove nothing.
        QTRY_VERIFY(view->verticalScrollBar()->maximum() > maximum);
        QCoreApplication::sendPostedEvents();
        QCoreApplication::processEvents();
        QCOMPARE(count.paints, 0);
        QCOMPARE(view->FirstVisibleRow(), 0);

        // With false the bytes land at the caret, which stands at 0 in the top row, so a paint is
        // now required. The 12 bytes compared below are the ten characters and their line break.
        view->Receive("at the top\r\n", false);
        QTRY_VERIFY(count.paints > 0);
        QCOMPARE(view->Buffer().Mid(0, 12), QByteArray("at the top\r\n"));
    }

    void wrapsAtTheViewWidthAndRewrapsOnResize()
    {
        // Narrow enough for the long line to scroll.
        const int wide = view->Columns();
        view->resize(300, 200);
        QTRY_VERIFY(view->Columns() < wide);
        Insert(QByteArray(1000, 'x') + "\r\nshort");
        const int columns = view->Columns();
        QVERIFY(columns > 10);
        // The rows are 1000 divided by the columns, rounded up, plus one row for "short". With 36
        // columns that is (1000 + 35) / 36 = 28 rows for the long line and 29 in all.
        QCOMPARE(view->RowCount(), (1000 + columns - 1) / columns + 1);
        // The character after a full row starts the next row at the left.
        QCOMPARE(view->CaretRectAt(columns).left(), view->CaretRectAt(0).left());
        QCOMPARE(view->CaretRectAt(columns).top(), view->CaretRectAt(0).top() + view->CaretRectAt(0).height());

        // Scrolls into the middle of the long line, so that narrowing the view moves row starts
        // above the screen as well as on it.
        view->verticalScrollBar()->setValue(3);
        const qint64 top = view->PositionAt(QPoint(2, 1));
        view->resize(160, 200);
        QTRY_VERIFY(view->Columns() < columns);
        QCOMPARE(view->RowCount(), (1000 + view->Columns() - 1) / view->Columns() + 1);
        // The text that was at the top is still in the top row.
        const qint64 nowTop = view->PositionAt(QPoint(2, 1));
        // The new top row must contain the old top position, though it need not begin there. If 36
        // columns put position 108 at the top, then at 17 columns the row from 102 up to 119 holds
        // it.
        QVERIFY(nowTop <= top && top < nowTop + view->Columns());
    }

    void editingKeys()
    {
        QTest::keyClicks(view.get(), "abc");
        QTest::keyClick(view.get(), Qt::Key_Return);
        QCOMPARE(Bytes(), QByteArray("abc\r\n"));
        // One Backspace takes back both bytes of the line break that Return wrote.
        QTest::keyClick(view.get(), Qt::Key_Backspace);
        QCOMPARE(Bytes(), QByteArray("abc"));
        QTest::keyClick(view.get(), Qt::Key_Left);
        QTest::keyClick(view.get(), Qt::Key_Left);
        QTest::keyClick(view.get(), Qt::Key_Delete);
        QCOMPARE(Bytes(), QByteArray("ac"));
        QTest::keyClick(view.get(), Qt::Key_End);
        // The selection now covers the "c", so typing Z replaces it and does not add to it.
        QTest::keyClick(view.get(), Qt::Key_Left, Qt::ShiftModifier);
        QTest::keyClicks(view.get(), "Z");
        QCOMPARE(Bytes(), QByteArray("aZ"));
        QTest::keyClick(view.get(), Qt::Key_Home);
        QCOMPARE(view->CaretPosition(), 0);

        Insert("top\r\n");
        QTest::keyClick(view.get(), Qt::Key_Down);
        // Insert() left the caret behind the new bytes, at 5, which is the start of the last row.
        // Down has no row to go to there and moves to the end, 7; Up then keeps the column and
        // arrives at 2.
        QCOMPARE(view->CaretPosition(), qint64(Bytes().size()));
        QTest::keyClick(view.get(), Qt::Key_Up);
        QCOMPARE(view->CaretPosition(), 2);
        QTest::keyClick(view.get(), Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(view->CaretPosition(), qint64(Bytes().size()));
        // Line breaks are stepped over whole.
        QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(view.get(), Qt::Key_End);
        QTest::keyClick(view.get(), Qt::Key_Right);
        // End put the caret at 3, after "top", and one Right went to 5, past both the carriage
        // return and the line feed.
        QCOMPARE(view->CaretPosition(), 5);

        // A character with no byte is not taken.
        QKeyEvent euro(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("\u20ac"));
        QApplication::sendEvent(view.get(), &euro);
        QCOMPARE(Bytes(), QByteArray("top\r\naZ"));

        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        // Three letters, two bytes of line break and two letters.
        QCOMPARE(SelectionLength(), 7);
        QTest::keyClick(view.get(), Qt::Key_Delete);
        QCOMPARE(Bytes(), QByteArray());
    }

    void pageKeysAndWheelScroll()
    {
        QByteArray lines;
        for (int i = 0; i < 200; ++i)
            lines += "line " + QByteArray::number(i) + "\r\n";
        Insert(lines);
        QTest::keyClick(view.get(), Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(view->FirstVisibleRow(), 0);
        QTest::keyClick(view.get(), Qt::Key_PageDown);
        QVERIFY(view->CaretPosition() > 0);
        // The first page may move the caret just within the rows already on screen. The second has
        // to scroll, and the check waits because the scrolling need not be done when the key
        // returns.
        QTest::keyClick(view.get(), Qt::Key_PageDown);
        QTRY_VERIFY(view->FirstVisibleRow() > 0);
        const qint64 before = view->FirstVisibleRow();
        // An angle of -120 is one notch of a common wheel, turned towards the user, which scrolls
        // down.
        QWheelEvent wheel(QPointF(50, 50), view->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(view->viewport(), &wheel);
        QVERIFY(view->FirstVisibleRow() > before);
    }

    void clipboard()
    {
        // The length is given because the zero byte would end the literal after "x".
        Insert(QByteArray("x\0y\r\nz", 6));
        QTest::keyClick(view.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
        // A zero byte cannot be shown as a character, so it is copied as the symbol U+2400.
        // Pasting below turns the symbol back into the zero byte.
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8("x\u2400y\r\nz"));
        QTest::keyClick(view.get(), Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(Bytes(), QByteArray());
        QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
        // The first paste leaves the caret behind its 6 bytes, so the second adds to them and
        // gives 12.
        QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(Bytes(), QByteArray("x\0y\r\nzx\0y\r\nz", 12));
    }

    void contextMenu()
    {
        QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));
        Insert("menu text");
        view->Select(0, 4);
        QStringList enabled;
        // The shot is set before the event is sent, because the menu holds sendEvent() until it
        // closes. Names are gathered before Cut is triggered, as cutting could change which items
        // are enabled. Without a menu the list stays empty and the comparison fails.
        QTimer::singleShot(0, [&enabled] {
            auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
            if (!menu)
                return;
            for (QAction* action : menu->actions())
                if (action->isEnabled() && !action->isSeparator())
                    enabled << action->text();
            for (QAction* action : menu->actions())
                if (action->text().startsWith(QStringLiteral("Cu&t\t")))
                    action->trigger();
            menu->close();
        });
        QTimer::singleShot(5000, [] {
            if (QWidget* popup = QApplication::activePopupWidget())
                popup->close();
        });
        const QPoint at = view->CaretRectAt(2).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
        QApplication::sendEvent(view->viewport(), &event);
        QCOMPARE(enabled, (QStringList{"Cu&t\tCtrl+X", "&Copy\tCtrl+C", "&Paste\tCtrl+V", "&Delete\tDel",
                                       "Se&lect All\tCtrl+A", "Copy as he&x\tCtrl+Shift+C", "&Find...\tCtrl+F",
                                       "Arri&val times", "&Hex view\tCtrl+H", "&Terminal view\tCtrl+Shift+T"}));
        // Cut took the four selected characters, so "menu" is on the clipboard and the space stays
        // with the rest.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("menu"));
        QCOMPARE(Bytes(), QByteArray(" text"));
    }

    void mouse()
    {
        Insert("alpha beta gamma");
        const QPoint beta = view->CaretRectAt(7).center();
        QTest::mouseClick(view->viewport(), Qt::LeftButton, {}, view->CaretRectAt(6).center());
        QCOMPARE(view->CaretPosition(), 6);
        QTest::mousePress(view->viewport(), Qt::LeftButton, {}, view->CaretRectAt(0).center());
        // Built by hand so that it reports the left button as held, which makes the move a drag
        // from 0 to 5.
        QMouseEvent move(QEvent::MouseMove, QPointF(view->CaretRectAt(5).center()),
                         view->viewport()->mapToGlobal(QPointF(view->CaretRectAt(5).center())), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(view->viewport(), &move);
        QTest::mouseRelease(view->viewport(), Qt::LeftButton, {}, view->CaretRectAt(5).center());
        QCOMPARE(view->SelectionStart(), 0);
        QCOMPARE(SelectionLength(), 5);
        QTest::mouseDClick(view->viewport(), Qt::LeftButton, {}, beta);
        QCOMPARE(view->SelectionStart(), 6);
        QCOMPARE(SelectionLength(), 4);
        // "beta" is bytes 6 to 10. A click with Shift at 16 keeps the start at 6 and moves the
        // end, which gives a length of 10.
        QTest::mouseClick(view->viewport(), Qt::LeftButton, Qt::ShiftModifier, view->CaretRectAt(16).center());
        QCOMPARE(view->SelectionStart(), 6);
        QCOMPARE(SelectionLength(), 10);
    }

    void hexViewShowsTheSameBytesReadOnly()
    {
        // The explicit length of 32 keeps the zero byte: 6 letters, 4 control bytes, 2 for the
        // line break and 20 of text.
        view->Replace(0, 0, QByteArray("Modbus\x00\x01\x02\x03\r\nreply frame of bytes", 32));
        const qint64 textRows = view->RowCount();
        view->Select(2, 2);
        QTest::keyClick(view.get(), Qt::Key_H, Qt::ControlModifier);
        QVERIFY(view->HexMode());
        // 32 bytes fill two rows of 16, and a third, empty row follows them, where the caret can
        // stand at the end.
        QCOMPARE(view->RowCount(), 3);
        QCOMPARE(view->Row(1).begin, 16);
        QCOMPARE(view->CaretPosition(), 2);
        // Read-only: typing, Delete and Paste change nothing.
        QTest::keyClicks(view.get(), "zz");
        QTest::keyClick(view.get(), Qt::Key_Delete);
        QGuiApplication::clipboard()->setText(QStringLiteral("pasted"));
        QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(view->Buffer().Size(), 32);
        // Arriving data still lands at the caret, a byte position.
        view->Replace(view->SelectionStart(), view->SelectionEnd(), "++");
        QCOMPARE(view->Buffer().Mid(0, 5), QByteArray("Mo++d"));
        // Right moves a byte; Down a row of 16.
        QTest::keyClick(view.get(), Qt::Key_Right);
        QTest::keyClick(view.get(), Qt::Key_Down);
        // The insertion moved the caret from 2 to 4, Right made it 5 and Down added 16.
        QCOMPARE(view->CaretPosition(), 21);
        // Selection and copy give the rows, with only the selected bytes.
        view->Select(16, 18);
        QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
        // Bytes 16 and 17 are now "pl", as the two inserted bytes shifted the text. The 44 blanks
        // are 14 blanked pairs at three columns each plus the gap of two before the characters;
        // the last 14 stand for the other characters.
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("00000010  70 6C") + QString(44, QChar(u' ')) +
                                                           QStringLiteral("pl") + QString(14, QChar(u' ')) +
                                                           QStringLiteral("\n"));
        QTest::keyClick(view.get(), Qt::Key_H, Qt::ControlModifier);
        QVERIFY(!view->HexMode());
        QCOMPARE(view->RowCount(), textRows);
        QCOMPARE(view->SelectionStart(), 16);
        QCOMPARE(view->SelectionEnd(), 18);
    }

    void hexViewIsReadAsItsRows()
    {
        QAccessible::setActive(true);
        view->Replace(0, 0, QByteArray("0123456789abcdefXY"));
        view->SetHexMode(true);
        QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(view.get())->textInterface();
        int start = -1, end = -1;
        const QString row = text->textAtOffset(0, QAccessible::LineBoundary, &start, &end);
        QVERIFY(row.startsWith(QStringLiteral("00000000  30 31 32 ")));
        // The characters drawn beside the pairs are not read: they would
        // read every row twice.
        QVERIFY(row.endsWith(QStringLiteral(" 64 65 66\n")));
        QVERIFY(!row.contains(QStringLiteral("0123456789abcdef")));
        // Both rows have the same length although the second holds two bytes, so its unused places
        // are read as blanks.
        QCOMPARE(text->characterCount(), 2 * row.size());
        const QString second = text->textAfterOffset(0, QAccessible::LineBoundary, &start, &end);
        QVERIFY(second.startsWith(QStringLiteral("00000010  58 59 ")));
        // The caret stands at its byte's hex pair.
        view->Select(17, 17);
        QCOMPARE(text->text(text->cursorPosition(), text->cursorPosition() + 2), QStringLiteral("59"));
        // The first pair of a row stands 10 characters in, after the offset and two blanks. One
        // row length plus 10 is therefore the pair of byte 16.
        text->setCursorPosition(row.size() + 10);
        QCOMPARE(view->CaretPosition(), 16);
        QAccessible::setActive(false);
    }

    void switchingToHexOnALargeTextIsInstant()
    {
        QByteArray lines;
        while (lines.size() < (64 << 20))
            lines += "a line of a long log, eighty bytes or so, to be shown as hex rows and back.....\r\n";
        view->Replace(0, 0, lines);
        view->Select(lines.size() / 2, lines.size() / 2);
        // Returns 0 when all is well, 1 when hex mode or its row count is wrong, and 2 when the
        // caret has moved; 3 is set below for an allocation that failed. repaint() paints at once,
        // so the painting falls under the memory limit too.
        const auto switching = [this, &lines] {
            view->SetHexMode(true);
            view->repaint();
            if (!view->HexMode() || view->RowCount() != lines.size() / 16 + 1)
                return 1;
            view->SetHexMode(false);
            view->repaint();
            return view->CaretPosition() == lines.size() / 2 ? 0 : 2;
        };
        // A conversion of 64 MiB into hex rows (600 MiB of characters) would
        // not fit in the memory left to the switch. The limit is this
        // process's own: painting in a forked child can wait forever on the
        // threads that Qt's raster engine had in the parent.
#ifdef __SANITIZE_ADDRESS__
        QCOMPARE(switching(), 0);
#else
        // Just the soft limit is lowered, so the process may raise it again afterwards.
        rlimit saved{};
        QCOMPARE(getrlimit(RLIMIT_AS, &saved), 0);
        rlimit limit = saved;
        limit.rlim_cur = rlim_t(AddressSpaceBytes() + (64 << 20));
        QCOMPARE(setrlimit(RLIMIT_AS, &limit), 0);
        int result = -1;
        try {
            result = switching();
        } catch (const std::bad_alloc&) {
            result = 3;
        }
        // Restored before the comparison, because a failing QCOMPARE leaves the function and the
        // later tests would run under the limit.
        setrlimit(RLIMIT_AS, &saved);
        QCOMPARE(result, 0);
#endif
    }

    void copyAsHex()
    {
        view->Replace(0, 0, QByteArray("\x01\x03\x00\x00\x00\x0a", 6));
        view->Select(0, 6);
        QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("01 03 00 00 00 0A"));
    }

    // Small selections are copied at once, large ones on the worker; the
    // text is the same either way, across the store's chunks and edits.
    void copyPutsTheSelectionOnTheClipboard_data()
    {
        QTest::addColumn<QString>("form");
        QTest::addColumn<qint64>("length");
        // Three forms by two lengths, one below the size that is copied at once and one just above
        // it.
        for (const char* form : {"text", "rows", "pairs"})
            for (const qint64 length : {qint64(37), TBackgroundCopy::kAtOnce + 5})
                QTest::addRow("%s, %lld bytes", form, static_cast<long long>(length))
                    << QString::fromLatin1(form) << length;
    }
    void copyPutsTheSelectionOnTheClipboard()
    {
        QFETCH(QString, form);
        QFETCH(qint64, length);
        QByteArray bytes(4 << 20, Qt::Uninitialized);
        char* byte = bytes.data();
        // The second term breaks the period of 256 that i * 7 alone would have: byte 0 is 0 and
        // byte 256 is 1. A piece copied from the wrong place is then likely to show.
        for (qsizetype i = 0; i < bytes.size(); ++i)
            byte[i] = char(i * 7 + i / 251);
        view->Replace(0, 0, bytes);
        // Edits in the middle leave chunks of odd sizes.
        view->Replace((2 << 20) + 1000, (2 << 20) + 1000, QByteArray(1001, '\0'));
        view->Replace((2 << 20) + 200000, (2 << 20) + 200003, "edit");
        // Eleven bytes before the 2 MiB mark is not a multiple of 16, so the first row is partly
        // blank. With 37 bytes the rows hold 11, 16 and 10 of them.
        const qint64 start = (2 << 20) - 11;
        view->Select(start, start + length);
        view->SetHexMode(form == QLatin1String("rows"));
        // Has to be worked out now, as the buffer is changed right after the copy is asked for.
        const QString expected = ReferenceCopy(*view, start, start + length, form);
        QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));
        if (form == QLatin1String("pairs"))
            QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        else
            QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
        // The bytes copied are the selection's at the moment of the copy.
        view->Replace(start, start + 10, "arrived meanwhile");
        QTRY_VERIFY_WITH_TIMEOUT(QGuiApplication::clipboard()->text() != QStringLiteral("earlier"), 60000);
        QVERIFY(QGuiApplication::clipboard()->text() == expected);
        QVERIFY(!view->Copying().Busy());
    }

    // The window goes on while a large copy is built; after half a second a
    // progress window shows it, and its Cancel leaves the clipboard as it was.
    void aLargeCopyShowsProgressAndCanBeCancelled()
    {
        view->Replace(0, 0, QByteArray(4 << 20, 'c'));
        view->Select(0, 4 << 20);
        QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));
        // Set up before the copy begins, so that the worker meets it on its way.
        CopyGate gate;
        QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
        QVERIFY(view->Copying().Busy());
        QTRY_VERIFY_WITH_TIMEOUT(view->findChild<QProgressDialog*>(QStringLiteral("copyProgress")) &&
                                     view->findChild<QProgressDialog*>(QStringLiteral("copyProgress"))->isVisible(),
                                 10000);
        QVERIFY(gate.reached);
        auto* progress = view->findChild<QProgressDialog*>(QStringLiteral("copyProgress"));
        QVERIFY(progress->labelText().contains(QStringLiteral("Copying")));
        // Shows that the buffer still takes data while the copy is unfinished.
        view->Replace(0, 0, "typed meanwhile");
        QCOMPARE(view->Buffer().Mid(0, 6), QByteArray("typed "));
        const auto cancel = progress->findChildren<QPushButton*>();
        QCOMPARE(cancel.size(), 1);
        QCOMPARE(cancel.first()->text(), QStringLiteral("Cancel"));
        cancel.first()->click();
        QVERIFY(!view->Copying().Busy());
        // The copy counts as ended at once, while the progress window may go a little later.
        // Events are then run so that a result still on its way could arrive before the clipboard
        // is checked.
        QTRY_VERIFY(!view->findChild<QProgressDialog*>(QStringLiteral("copyProgress")));
        QCoreApplication::processEvents();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("earlier"));
    }

    // A copy of more than 256 million characters (a 64 MiB view as hex rows)
    // is asked about first; declined, nothing is built.
    void aHugeCopyAsksFirst()
    {
        view->Replace(0, 0, QByteArray(64 << 20, 'h'));
        view->Select(0, 64 << 20);
        view->SetHexMode(true);
        QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));
        {
            BoxAnswer answer(QMessageBox::No);
            QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
            // 64 MiB make 4,194,304 rows of 76 characters with the line break, 318,767,104 in all.
            QVERIFY(answer.text.contains(QStringLiteral("318 million characters")));
        }
        QVERIFY(!view->Copying().Busy());
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("earlier"));
        CopyGate gate;
        {
            // A new object in a new scope: its text starts empty, so the check below proves that
            // the question was asked again.
            BoxAnswer answer(QMessageBox::Yes);
            QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
            QVERIFY(!answer.text.isEmpty());
        }
        QVERIFY(view->Copying().Busy());
        // Closing the view cancels the copy; the clipboard keeps its text.
        view.reset();
        QCoreApplication::processEvents();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("earlier"));
    }

    void contextMenuFromMouseMenuKeyAndShiftF10()
    {
        // The view owns the action, so it goes when the view does. Actions added to the view are
        // expected after the view's own items.
        auto* save = new QAction(QStringLiteral("Save received data..."), view.get());
        view->addAction(save);
        const QStringList expected{"Cu&t\tCtrl+X",         "&Copy\tCtrl+C",
                                   "&Paste\tCtrl+V",       "&Delete\tDel",
                                   "Se&lect All\tCtrl+A",  "Copy as he&x\tCtrl+Shift+C",
                                   "&Find...\tCtrl+F",     "Arri&val times",
                                   "&Hex view\tCtrl+H",    "&Terminal view\tCtrl+Shift+T",
                                   "Save received data..."};
        const QPoint at = view->CaretRectAt(0).center();
        QCOMPARE(MenuItems([&] {
                     QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
                     QApplication::sendEvent(view->viewport(), &event);
                 }),
                 expected);
        QCOMPARE(MenuItems([&] { QTest::keyClick(view.get(), Qt::Key_Menu); }), expected);
        QCOMPARE(MenuItems([&] { QTest::keyClick(view.get(), Qt::Key_F10, Qt::ShiftModifier); }), expected);
        view->SetHexMode(true);
        QVERIFY(MenuItems([&] { QTest::keyClick(view.get(), Qt::Key_Menu); }).contains("&Hex view\tCtrl+H [x]"));
    }

    // A user's edit that runs out of memory is reported once, through the
    // handler, and changes nothing; no exception leaves the event handler.
    void aFailedPasteIsReportedOnceAndChangesNothing()
    {
#ifdef __SANITIZE_ADDRESS__
        QSKIP("AddressSanitizer reserves more address space than any limit leaves");
#endif
        view->Replace(0, 0, "kept");
        view->Select(2, 2);
        // Each character becomes at least one byte, so the paste needs 64 MiB where the child has
        // 48 MiB left.
        QGuiApplication::clipboard()->setText(QString(64 << 20, QChar(u'p')));
        const int result = InChildWithMemoryLimit(48 << 20, [this] {
            int reports = 0;
            // The error arrives as an exception_ptr and has to be rethrown to learn its type;
            // std::bad_alloc is the one counted.
            view->SetEditFailureHandler([&reports](std::exception_ptr error) {
                try {
                    std::rethrow_exception(error);
                } catch (const std::bad_alloc&) {
                    ++reports;
                }
            });
            QTest::keyClick(view.get(), Qt::Key_V, Qt::ControlModifier);
            if (reports != 1)
                return 1;
            // Ten bytes are asked for where four are expected, so that anything left behind the
            // old text would show.
            if (view->Buffer().Mid(0, 10) != "kept" || view->CaretPosition() != 2)
                return 2;
            return 0;
        });
        QCOMPARE(result, 0);
    }
};

// Makes a main() with a QApplication. The .moc file is included after it because the class with
// Q_OBJECT is defined in this source file and not in a header.
QTEST_MAIN(TstTextView)
#include "tst_textview.moc"
