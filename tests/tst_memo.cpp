#include "memo.h"

#include <QAccessible>
#include <QApplication>
#include <QClipboard>
#include <QContextMenuEvent>
#include <QMenu>
#include <QRandomGenerator>
#include <QScrollBar>
#include <QTest>

namespace {

QStringList Lines(const TMemo& memo)
{
    QStringList lines;
    for (int i = 0; i < memo.LineCount(); ++i)
        lines << memo.LineText(i);
    return lines;
}

QByteArray RandomBytes(QRandomGenerator& random, int size)
{
    static const char alphabet[] = "ab \r\n\0\xff\x1b";
    QByteArray bytes(size, Qt::Uninitialized);
    for (char& byte : bytes)
        byte = alphabet[random.bounded(int(sizeof alphabet - 1))];
    return bytes;
}

}  // namespace

class TstMemo : public QObject {
    Q_OBJECT
    std::unique_ptr<TMemo> memo;

private slots:
    void init()
    {
        memo = std::make_unique<TMemo>(nullptr);
        QFont font(QStringLiteral("Courier"));
        font.setStyleHint(QFont::TypeWriter);
        font.setFixedPitch(true);
        font.setPixelSize(11);
        memo->setFont(font);
        memo->resize(300, 200);
        memo->show();
        QVERIFY(QTest::qWaitForWindowExposed(memo.get()));
        memo->setFocus();
        QTRY_VERIFY(memo->hasFocus());
    }
    void cleanup() { memo.reset(); }

    void storeFollowsAReferenceUnderRandomEdits()
    {
        QRandomGenerator random(20261215);
        TTextBuffer store;
        QByteArray reference;
        for (int step = 0; step < 3000; ++step) {
            const qint64 at = random.bounded(int(reference.size()) + 1);
            if (random.bounded(3) == 0 && !reference.isEmpty()) {
                const qint64 count = random.bounded(int(std::min<qint64>(reference.size() - at, 40)) + 1);
                store.Remove(at, count);
                reference.remove(at, count);
            } else {
                const QByteArray bytes = RandomBytes(random, random.bounded(1, 30));
                store.Insert(at, bytes.constData(), bytes.size());
                reference.insert(at, bytes);
            }
            QCOMPARE(store.Mid(0, store.Size()), reference);
            QCOMPARE(store.LineCount(), reference.count('\n') + 1);
        }
        qint64 start = 0;
        for (qint64 line = 0; line < store.LineCount(); ++line) {
            QCOMPARE(store.LineStart(line), start);
            const qint64 lf = reference.indexOf('\n', start);
            const qint64 limit = lf < 0 ? reference.size() : lf;
            const qint64 end = (lf > start && reference[lf - 1] == '\r') ? lf - 1 : limit;
            QCOMPARE(store.LineEnd(line), end);
            QCOMPARE(store.LineOf(start), line);
            start = limit + 1;
        }
    }

    void aStreamInRandomSplitsIsShownExactly()
    {
        for (quint32 seed : {1u, 2u, 3u}) {
            QRandomGenerator random(seed);
            const QByteArray stream = RandomBytes(random, 200000);
            memo->Clear();
            for (qsizetype at = 0; at < stream.size();) {
                const qsizetype piece = std::min<qsizetype>(random.bounded(1, 7000), stream.size() - at);
                memo->SetSelText(stream.mid(at, piece));
                at += piece;
            }
            QVERIFY(memo->Bytes() == stream);
            QCOMPARE(memo->Text().size(), stream.size());
            QCOMPARE(memo->Text().count(QChar(0x2400)), stream.count('\0'));
            QCOMPARE(memo->CaretPosition(), stream.size());
        }
    }

    void insertsAtTheCaretAndReplacesTheSelection()
    {
        memo->SetSelText("hello world");
        memo->SetSelStart(5);
        memo->SetSelText(",");
        QCOMPARE(memo->Bytes(), QByteArray("hello, world"));
        QCOMPARE(memo->CaretPosition(), 6);
        memo->Select(0, 5);
        QCOMPARE(memo->SelLength(), 5);
        memo->SetSelText("HELLO");
        QCOMPARE(memo->Bytes(), QByteArray("HELLO, world"));
        QCOMPARE(memo->SelLength(), 0);
        memo->AddLine("next");
        QCOMPARE(Lines(*memo), (QStringList{"HELLO, world", "next"}));
        QCOMPARE(memo->CaretPosition(), 5);
        memo->Clear();
        QCOMPARE(Lines(*memo), QStringList{""});
    }

    void lineBreaks_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("CRLF") << QByteArray("a\r\nb") << QStringList{"a", "b"};
        QTest::newRow("LF") << QByteArray("a\nb") << QStringList{"a", "b"};
        QTest::newRow("lone CR") << QByteArray("a\rb") << QStringList{"a\rb"};
        QTest::newRow("trailing CRLF") << QByteArray("a\r\n") << QStringList{"a", ""};
        QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << QStringList{"a\r", "b"};
        QTest::newRow("null mark") << QByteArray("a\0b", 3) << QStringList{QString::fromUtf8("a\u2400b")};
        QTest::newRow("empty") << QByteArray() << QStringList{""};
    }
    void lineBreaks()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        memo->SetSelText(bytes);
        QCOMPARE(Lines(*memo), lines);
    }

    void wrapsAtTheViewWidthAndRewrapsOnResize()
    {
        memo->SetSelText(QByteArray(1000, 'x') + "\r\nshort");
        const int columns = memo->Columns();
        QVERIFY(columns > 10);
        QCOMPARE(memo->RowCount(), (1000 + columns - 1) / columns + 1);
        // The character after a full row starts the next row at the left.
        QCOMPARE(memo->CaretRectAt(columns).left(), memo->CaretRectAt(0).left());
        QCOMPARE(memo->CaretRectAt(columns).top(), memo->CaretRectAt(0).top() + memo->CaretRectAt(0).height());

        memo->verticalScrollBar()->setValue(3);
        const qint64 top = memo->PositionAt(QPoint(2, 1));
        memo->resize(160, 200);
        QTRY_VERIFY(memo->Columns() < columns);
        QCOMPARE(memo->RowCount(), (1000 + memo->Columns() - 1) / memo->Columns() + 1);
        // The text that was at the top is still in the top row.
        const qint64 nowTop = memo->PositionAt(QPoint(2, 1));
        QVERIFY(nowTop <= top && top < nowTop + memo->Columns());
    }

    void editingKeys()
    {
        QTest::keyClicks(memo.get(), "abc");
        QTest::keyClick(memo.get(), Qt::Key_Return);
        QCOMPARE(memo->Bytes(), QByteArray("abc\r\n"));
        QTest::keyClick(memo.get(), Qt::Key_Backspace);
        QCOMPARE(memo->Bytes(), QByteArray("abc"));
        QTest::keyClick(memo.get(), Qt::Key_Left);
        QTest::keyClick(memo.get(), Qt::Key_Left);
        QTest::keyClick(memo.get(), Qt::Key_Delete);
        QCOMPARE(memo->Bytes(), QByteArray("ac"));
        QTest::keyClick(memo.get(), Qt::Key_End);
        QTest::keyClick(memo.get(), Qt::Key_Left, Qt::ShiftModifier);
        QTest::keyClicks(memo.get(), "Z");
        QCOMPARE(memo->Bytes(), QByteArray("aZ"));
        QTest::keyClick(memo.get(), Qt::Key_Home);
        QCOMPARE(memo->CaretPosition(), 0);

        memo->SetSelText("top\r\n");
        QTest::keyClick(memo.get(), Qt::Key_Down);
        QCOMPARE(memo->CaretPosition(), qint64(memo->Bytes().size()));
        QTest::keyClick(memo.get(), Qt::Key_Up);
        QCOMPARE(memo->CaretPosition(), 2);
        QTest::keyClick(memo.get(), Qt::Key_End, Qt::ControlModifier);
        QCOMPARE(memo->CaretPosition(), qint64(memo->Bytes().size()));
        // Line breaks are stepped over whole.
        QTest::keyClick(memo.get(), Qt::Key_Home, Qt::ControlModifier);
        QTest::keyClick(memo.get(), Qt::Key_End);
        QTest::keyClick(memo.get(), Qt::Key_Right);
        QCOMPARE(memo->CaretPosition(), 5);

        // A character with no byte is not taken.
        QKeyEvent euro(QEvent::KeyPress, 0, Qt::NoModifier, QString::fromUtf8("\u20ac"));
        QApplication::sendEvent(memo.get(), &euro);
        QCOMPARE(memo->Bytes(), QByteArray("top\r\naZ"));

        QTest::keyClick(memo.get(), Qt::Key_A, Qt::ControlModifier);
        QCOMPARE(memo->SelLength(), 7);
        QTest::keyClick(memo.get(), Qt::Key_Delete);
        QCOMPARE(memo->Bytes(), QByteArray());
    }

    void pageKeysAndWheelScroll()
    {
        QByteArray lines;
        for (int i = 0; i < 200; ++i)
            lines += "line " + QByteArray::number(i) + "\r\n";
        memo->SetSelText(lines);
        QTest::keyClick(memo.get(), Qt::Key_Home, Qt::ControlModifier);
        QCOMPARE(memo->FirstVisibleRow(), 0);
        QTest::keyClick(memo.get(), Qt::Key_PageDown);
        QVERIFY(memo->CaretPosition() > 0);
        QTest::keyClick(memo.get(), Qt::Key_PageDown);
        QTRY_VERIFY(memo->FirstVisibleRow() > 0);
        const qint64 before = memo->FirstVisibleRow();
        QWheelEvent wheel(QPointF(50, 50), memo->mapToGlobal(QPointF(50, 50)), QPoint(), QPoint(0, -120), Qt::NoButton,
                          Qt::NoModifier, Qt::NoScrollPhase, false);
        QApplication::sendEvent(memo->viewport(), &wheel);
        QVERIFY(memo->FirstVisibleRow() > before);
    }

    void clipboard()
    {
        memo->SetSelText(QByteArray("x\0y\r\nz", 6));
        QTest::keyClick(memo.get(), Qt::Key_A, Qt::ControlModifier);
        QTest::keyClick(memo.get(), Qt::Key_C, Qt::ControlModifier);
        QCOMPARE(QGuiApplication::clipboard()->text(), QString::fromUtf8("x\u2400y\r\nz"));
        QTest::keyClick(memo.get(), Qt::Key_X, Qt::ControlModifier);
        QCOMPARE(memo->Bytes(), QByteArray());
        QTest::keyClick(memo.get(), Qt::Key_V, Qt::ControlModifier);
        QTest::keyClick(memo.get(), Qt::Key_V, Qt::ControlModifier);
        QCOMPARE(memo->Bytes(), QByteArray("x\0y\r\nzx\0y\r\nz", 12));
    }

    void contextMenu()
    {
        QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));
        memo->SetSelText("menu text");
        memo->Select(0, 4);
        QStringList enabled;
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
        const QPoint at = memo->CaretRectAt(2).center();
        QContextMenuEvent event(QContextMenuEvent::Mouse, at, memo->viewport()->mapToGlobal(at));
        QApplication::sendEvent(memo->viewport(), &event);
        QCOMPARE(enabled, (QStringList{"Cu&t\tCtrl+X", "&Copy\tCtrl+C", "&Paste\tCtrl+V", "&Delete\tDel",
                                       "Se&lect All\tCtrl+A", "Copy as he&x\tCtrl+Shift+C", "&Hex view\tCtrl+H"}));
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("menu"));
        QCOMPARE(memo->Bytes(), QByteArray(" text"));
    }

    void mouse()
    {
        memo->SetSelText("alpha beta gamma");
        const QPoint beta = memo->CaretRectAt(7).center();
        QTest::mouseClick(memo->viewport(), Qt::LeftButton, {}, memo->CaretRectAt(6).center());
        QCOMPARE(memo->CaretPosition(), 6);
        QTest::mousePress(memo->viewport(), Qt::LeftButton, {}, memo->CaretRectAt(0).center());
        QMouseEvent move(QEvent::MouseMove, QPointF(memo->CaretRectAt(5).center()),
                         memo->viewport()->mapToGlobal(QPointF(memo->CaretRectAt(5).center())), Qt::NoButton,
                         Qt::LeftButton, Qt::NoModifier);
        QApplication::sendEvent(memo->viewport(), &move);
        QTest::mouseRelease(memo->viewport(), Qt::LeftButton, {}, memo->CaretRectAt(5).center());
        QCOMPARE(memo->SelStart(), 0);
        QCOMPARE(memo->SelLength(), 5);
        QTest::mouseDClick(memo->viewport(), Qt::LeftButton, {}, beta);
        QCOMPARE(memo->SelStart(), 6);
        QCOMPARE(memo->SelLength(), 4);
        QTest::mouseClick(memo->viewport(), Qt::LeftButton, Qt::ShiftModifier, memo->CaretRectAt(16).center());
        QCOMPARE(memo->SelStart(), 6);
        QCOMPARE(memo->SelLength(), 10);
    }

    void accessibleText()
    {
        QAccessible::setActive(true);
        memo->SetSelText(QByteArray("one\r\ntw\0o", 9));
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(memo.get());
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::EditableText);
        QVERIFY(accessible->state().multiLine);
        QVERIFY(accessible->state().editable);
        QAccessibleTextInterface* text = accessible->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), 9);
        QCOMPARE(text->text(0, 9), QString::fromUtf8("one\r\ntw\u2400o"));
        QCOMPARE(text->text(5, 7), QStringLiteral("tw"));
        QCOMPARE(text->cursorPosition(), 9);
        text->setCursorPosition(2);
        QCOMPARE(memo->CaretPosition(), 2);
        text->setSelection(0, 5, 7);
        QCOMPARE(memo->SelStart(), 5);
        QCOMPARE(memo->SelLength(), 2);
        int start = -1, end = -1;
        text->selection(0, &start, &end);
        QCOMPARE(start, 5);
        QCOMPARE(end, 7);
        QCOMPARE(text->offsetAtPoint(memo->viewport()->mapToGlobal(memo->CaretRectAt(6).center())), 6);
        QCOMPARE(accessible->text(QAccessible::Value), memo->Text());
        QAccessible::setActive(false);
    }
};

QTEST_MAIN(TstMemo)
#include "tst_memo.moc"
