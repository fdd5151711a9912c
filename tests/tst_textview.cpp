#include "memorylimit.h"
#include "textview.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QElapsedTimer>
#include <QMenu>
#include <QTest>
#include <QTimer>

namespace {

// Opens the context menu with `open`, and returns its items as shown
// (text, and whether checked), closing it again.
QStringList MenuItems(const std::function<void()>& open)
{
    QStringList items;
    QTimer poll;
    poll.setInterval(10);
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto* menu = qobject_cast<QMenu*>(QApplication::activePopupWidget());
        if (!menu)
            return;
        for (QAction* action : menu->actions())
            if (!action->isSeparator())
                items << action->text() + (action->isChecked() ? QStringLiteral(" [x]") : QString());
        menu->close();
    });
    poll.start();
    QTimer::singleShot(5000, [] {
        if (QWidget* popup = QApplication::activePopupWidget())
            popup->close();
    });
    open();
    return items;
}

}  // namespace

class TstTextView : public QObject {
    Q_OBJECT
    std::unique_ptr<TTextView> view;

private slots:
    void init()
    {
        view = std::make_unique<TTextView>(nullptr);
        QFont font(QStringLiteral("Courier"));
        font.setStyleHint(QFont::TypeWriter);
        font.setFixedPitch(true);
        font.setPixelSize(11);
        view->setFont(font);
        view->resize(600, 200);
        view->show();
        QVERIFY(QTest::qWaitForWindowExposed(view.get()));
        view->setFocus();
        QTRY_VERIFY(view->hasFocus());
    }
    void cleanup() { view.reset(); }

    void hexViewShowsTheSameBytesReadOnly()
    {
        view->Replace(0, 0, QByteArray("Modbus\x00\x01\x02\x03\r\nreply frame of bytes", 32));
        const qint64 textRows = view->RowCount();
        view->Select(2, 2);
        QTest::keyClick(view.get(), Qt::Key_H, Qt::ControlModifier);
        QVERIFY(view->HexMode());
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
        QCOMPARE(view->CaretPosition(), 21);
        // Selection and copy give the rows, with only the selected bytes.
        view->Select(16, 18);
        QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(),
                 QStringLiteral("00000010  70 6C") + QString(44, QChar(u' ')) + QStringLiteral("pl") +
                     QString(14, QChar(u' ')) + QStringLiteral("\n"));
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
        QVERIFY(row.endsWith(QStringLiteral("0123456789abcdef\n")));
        QCOMPARE(text->characterCount(), 2 * row.size());
        const QString second = text->textAfterOffset(0, QAccessible::LineBoundary, &start, &end);
        QVERIFY(second.startsWith(QStringLiteral("00000010  58 59 ")));
        // The caret stands at its byte's hex pair.
        view->Select(17, 17);
        QCOMPARE(text->text(text->cursorPosition(), text->cursorPosition() + 2), QStringLiteral("59"));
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
        QElapsedTimer timer;
        timer.start();
        view->SetHexMode(true);
        view->repaint();
        view->SetHexMode(false);
        view->repaint();
        // A conversion pass over 64 MiB would take far longer.
        QVERIFY2(timer.elapsed() < 1000, qPrintable(QString::number(timer.elapsed())));
        QCOMPARE(view->CaretPosition(), lines.size() / 2);
    }

    void copyAsHex()
    {
        view->Replace(0, 0, QByteArray("\x01\x03\x00\x00\x00\x0a", 6));
        view->Select(0, 6);
        QTest::keyClick(view.get(), Qt::Key_C, Qt::ControlModifier | Qt::ShiftModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("01 03 00 00 00 0A"));
    }

    void contextMenuFromMouseMenuKeyAndShiftF10()
    {
        auto* save = new QAction(QStringLiteral("Save received data..."), view.get());
        view->addAction(save);
        const QStringList expected{"Cu&t",   "&Copy",         "&Paste",    "&Delete",
                                   "Select &All", "Copy as he&x", "&Hex view", "Save received data..."};
        const QPoint at = view->CaretRectAt(0).center();
        QCOMPARE(MenuItems([&] {
                     QContextMenuEvent event(QContextMenuEvent::Mouse, at, view->viewport()->mapToGlobal(at));
                     QApplication::sendEvent(view->viewport(), &event);
                 }),
                 expected);
        QCOMPARE(MenuItems([&] { QTest::keyClick(view.get(), Qt::Key_Menu); }), expected);
        QCOMPARE(MenuItems([&] { QTest::keyClick(view.get(), Qt::Key_F10, Qt::ShiftModifier); }), expected);
        view->SetHexMode(true);
        QVERIFY(MenuItems([&] { QTest::keyClick(view.get(), Qt::Key_Menu); }).contains("&Hex view [x]"));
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
        QGuiApplication::clipboard()->setText(QString(64 << 20, QChar(u'p')));
        const int result = InChildWithMemoryLimit(48 << 20, [this] {
            int reports = 0;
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
            if (view->Buffer().Mid(0, 10) != "kept" || view->CaretPosition() != 2)
                return 2;
            return 0;
        });
        QCOMPARE(result, 0);
    }
};

QTEST_MAIN(TstTextView)
#include "tst_textview.moc"
