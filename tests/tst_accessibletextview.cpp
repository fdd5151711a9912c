/*
 * Checks what an accessibility client learns from a text view: its name, its text in units, its
 * caret and selection, and the events sent as it changes. A handler installed once for the run
 * copies text and caret events into a shared list. The tests empty that list before the step they
 * measure, and then compare the kinds, their order and their contents. Each test has a new window
 * with a label and an empty view, and asks its questions through the interface Qt gives for that
 * view. The last tests fill the view with 64 MiB and with over 2 GiB, where answers must stay
 * short and offsets must stay within an int.
 */
#include "accessibletextview.h"
#include "memorylimit.h"
#include "screenrelayout.h"
#include "textview.h"
#include "viewfixture.h"

#include <QAccessible>
#include <QLabel>
#include <QTest>
#include <QVBoxLayout>
#include <QtGui/private/qguiapplication_p.h>
#include <climits>
#include <qpa/qplatformaccessibility.h>
#include <qpa/qplatformintegration.h>

namespace {

// Holds copies, since the event lives only while the handler runs. A field its kind of event does
// not carry keeps its default, so a position of -1 means none was given.
struct Event {
    QAccessible::Event type = QAccessible::InvalidEvent;
    int position = -1;
    QString text;
    QString removed;
};

// In the order of sending. Tests index into it, so they compare Types() first to know which entry
// is which.
std::vector<Event> events;

void Record(QAccessibleEvent* event)
{
    Event e;
    e.type = event->type();
    // The type decides which class the event really has, so each static_cast is correct only
    // inside the case of its own type.
    switch (event->type()) {
    case QAccessible::TextInserted: {
        auto* inserted = static_cast<QAccessibleTextInsertEvent*>(event);
        e.position = inserted->changePosition();
        e.text = inserted->textInserted();
        break;
    }
    case QAccessible::TextRemoved: {
        auto* removed = static_cast<QAccessibleTextRemoveEvent*>(event);
        e.position = removed->changePosition();
        e.removed = removed->textRemoved();
        break;
    }
    // An update replaces text in one event and so carries both the new and the old words. The
    // tests that expect a removal and an insertion would fail if a replacement were told this way.
    case QAccessible::TextUpdated: {
        auto* updated = static_cast<QAccessibleTextUpdateEvent*>(event);
        e.position = updated->changePosition();
        e.text = updated->textInserted();
        e.removed = updated->textRemoved();
        break;
    }
    case QAccessible::TextCaretMoved:
        e.position = static_cast<QAccessibleTextCursorEvent*>(event)->cursorPosition();
        break;
    // Focus, state and other events are dropped here, which lets the tests compare the whole list
    // exactly even when a step also moves the focus.
    default:
        return;
    }
    events.push_back(e);
}

// Lets a test compare all kinds and their order in one step, so a missing, extra or misplaced
// event fails it.
std::vector<QAccessible::Event> Types()
{
    std::vector<QAccessible::Event> types;
    for (const Event& e : events)
        types.push_back(e.type);
    return types;
}

}  // namespace

class TstAccessibleTextView : public QObject {
    Q_OBJECT
    std::unique_ptr<QWidget> window;
    // The view and the label belong to the window through Qt's parent link. Both pointers dangle
    // after cleanup until init sets them again, and must not be deleted by hand.
    TTextView* view = nullptr;
    QLabel* label = nullptr;

    // Asks Qt on each call instead of keeping a pointer, because every test has a new view. Qt
    // owns the interface.
    QAccessibleTextInterface* Text() const { return QAccessible::queryAccessibleInterface(view)->textInterface(); }

private slots:
    void initTestCase()
    {
        // Comes before any view exists: Qt keeps the first interface it makes for an object, so
        // one made earlier would stay in use.
        InstallTextViewAccessibility();
        // Offscreen, events reach an update handler only once the
        // platform's accessibility is on.
        QGuiApplicationPrivate::platformIntegration()->accessibility()->setActive(true);
        QAccessible::installUpdateHandler(Record);
        QVERIFY(QAccessible::isActive());
    }

    void init()
    {
        window = std::make_unique<QWidget>();
        auto* layout = new QVBoxLayout(window.get());
        label = new QLabel(QStringLiteral("Received &DATA"), window.get());
        view = new TTextView(window.get());
        // The buddy link is what gives the view its name and its label relation.
        label->setBuddy(view);
        layout->addWidget(label);
        layout->addWidget(view);
        QVERIFY(ShowView(*window, *view, {300, 200}));
        // Building and showing the window may send events too, and they are no part of what a test
        // measures.
        events.clear();
    }
    void cleanup() { window.reset(); }

    // A terminal view drawn anew at a narrower width reads with its line
    // breaks elsewhere, and tells where its caret reads now once the new
    // rows are in place.
    void aTerminalViewRelaidTellsWhereItsCaretReads()
    {
        QByteArray lines;
        // Adds lines until the text is more than twice kLeftOver bytes; i only numbers them and
        // varies their length from 40 to 69 letters, so that they do not all break alike. The test
        // needs a text long enough for the relayout to be seen in progress.
        for (int i = 0; lines.size() <= 2 * TScreenRelayout::kLeftOver; ++i)
            lines += "\x1b[32mline " + QByteArray::number(i) + "\x1b[0m " + QByteArray(40 + i % 30, 'w') + "\r\n";
        view->Replace(0, 0, lines);
        view->SetMode(TViewMode::Terminal);
        // The switch to the terminal view finishes while the event loop runs, so the caret's
        // offset is read only after it.
        QTRY_COMPARE_WITH_TIMEOUT(view->Mode(), TViewMode::Terminal, 60000);
        const int before = Text()->cursorPosition();
        events.clear();
        window->resize(window->width() - 100, window->height());
        QTRY_VERIFY(view->Relaying());
        // While the rows are still being made nothing may be told, as an offset given now would be
        // out of date once they are in place.
        QVERIFY(events.empty());
        QTRY_VERIFY_WITH_TIMEOUT(!view->Relaying(), 60000);
        const int after = Text()->cursorPosition();
        // The caret stands after the inserted lines. Narrower rows put more row breaks in front of
        // it, so it reads at a larger offset though it has not moved in the text.
        QVERIFY(after > before);
        QCOMPARE(Types(), std::vector<QAccessible::Event>{QAccessible::TextCaretMoved});
        QCOMPARE(events.back().position, after);
    }

    void namedByItsLabel()
    {
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
        QCOMPARE(accessible->role(), QAccessible::EditableText);
        // The caption's "&" marks an access key and is left out of the name.
        QCOMPARE(accessible->text(QAccessible::Name), QStringLiteral("Received DATA"));
        const auto labels = accessible->relations(QAccessible::Label);
        QCOMPARE(labels.size(), 1);
        QCOMPARE(labels.first().first->object(), label);
        QVERIFY(accessible->state().multiLine);
    }

    void readsTheTextCaretAndSelection()
    {
        // The length is given because the bytes contain a NUL, at which a plain literal would end.
        view->Replace(0, 0, QByteArray("one\r\ntw\0o", 9));
        QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
        QVERIFY(accessible);
        QCOMPARE(accessible->role(), QAccessible::EditableText);
        QVERIFY(accessible->state().multiLine);
        QVERIFY(accessible->state().editable);
        QAccessibleTextInterface* text = accessible->textInterface();
        QVERIFY(text);
        QCOMPARE(text->characterCount(), 9);
        // The NUL reads as the one character U+2400, so one byte is still one character and the
        // offsets of both agree: "tw" is at 5 to 7 in either.
        QCOMPARE(text->text(0, 9), QString::fromUtf8("one\r\ntw\u2400o"));
        QCOMPARE(text->text(5, 7), QStringLiteral("tw"));
        QCOMPARE(text->cursorPosition(), 9);
        text->setCursorPosition(2);
        QCOMPARE(view->CaretPosition(), 2);
        text->setSelection(0, 5, 7);
        QCOMPARE(view->SelectionStart(), 5);
        QCOMPARE((view->SelectionEnd() - view->SelectionStart()), 2);
        int start = -1, end = -1;
        text->selection(0, &start, &end);
        QCOMPARE(start, 5);
        QCOMPARE(end, 7);
        // Goes from an offset to a point on the screen and back. The caret's rectangle is in the
        // viewport's coordinates, while clients ask in those of the screen.
        QCOMPARE(text->offsetAtPoint(view->viewport()->mapToGlobal(view->CaretRectAt(6).center())), 6);
        QCOMPARE(accessible->text(QAccessible::Value), view->TextRange(0, view->Buffer().Size()));
    }
    void units_data()
    {
        QTest::addColumn<int>("boundary");
        QTest::addColumn<int>("offset");
        QTest::addColumn<QString>("at");
        QTest::addColumn<QString>("before");
        QTest::addColumn<QString>("after");
        // The boundaries pass through the table as plain ints, and the test casts them back to the
        // enum.
        const int c = QAccessible::CharBoundary, w = QAccessible::WordBoundary, l = QAccessible::LineBoundary,
                  p = QAccessible::ParagraphBoundary;
        QTest::newRow("character") << c << 5 << "w"
                                   << "t"
                                   << "o";
        // There is nothing after the last character, 13 of 14, so the unit after it is empty.
        QTest::newRow("last character") << c << 13 << "e"
                                        << "e"
                                        << "";
        // In "one two\r\nthree" offset 5 is the w of "two", at 4 to 7. The space before it and the
        // carriage return after it count as units of their own, not as parts of a word.
        QTest::newRow("word") << w << 5 << "two"
                              << " "
                              << "\r";
        QTest::newRow("line") << l << 2 << "one two\r\n"
                              << ""
                              << "three";
        QTest::newRow("last line, whole") << l << 13 << "three"
                                          << "one two\r\n"
                                          << "";
        // The line is too short to wrap, so a paragraph and a line are the same here; the next
        // test shows rows of a wrapped line.
        QTest::newRow("paragraph") << p << 10 << "three"
                                   << "one two\r\n"
                                   << "";
    }
    void units()
    {
        QFETCH(int, boundary);
        QFETCH(int, offset);
        QFETCH(QString, at);
        QFETCH(QString, before);
        QFETCH(QString, after);
        view->Replace(0, 0, "one two\r\nthree");
        const auto type = QAccessible::TextBoundaryType(boundary);
        int start = -1, end = -1;
        QCOMPARE(Text()->textAtOffset(offset, type, &start, &end), at);
        // The offsets returned must span exactly the text returned, including a line's two break
        // characters.
        QCOMPARE(end - start, at.size());
        QCOMPARE(Text()->textBeforeOffset(offset, type, &start, &end), before);
        QCOMPARE(Text()->textAfterOffset(offset, type, &start, &end), after);
    }

    void aWrappedLineIsReadARowAtATime()
    {
        // Three full rows of x. With 40 columns, for example, the rows start at 0, 40 and 80, and
        // the line break is at 120 and 121.
        view->Replace(0, 0, QByteArray(3 * view->Columns(), 'x') + "\r\nend");
        int start = -1, end = -1;
        // In that example offset 41 is on the second row, so the answer is the row from 40 to 80
        // and not the whole line.
        QCOMPARE(Text()->textAtOffset(view->Columns() + 1, QAccessible::LineBoundary, &start, &end),
                 QString(view->Columns(), QChar(u'x')));
        QCOMPARE(start, view->Columns());
        // The end of the line is on its last row, with the line break.
        QCOMPARE(Text()->textAtOffset(3 * view->Columns(), QAccessible::LineBoundary, &start, &end),
                 QString(view->Columns(), QChar(u'x')) + QStringLiteral("\r\n"));
        QCOMPARE(Text()->textAfterOffset(3 * view->Columns(), QAccessible::LineBoundary, &start, &end),
                 QStringLiteral("end"));
    }

    // Clients build what they read from the attribute runs: a run must
    // cover the text, or they drop its last character.
    void attributeRunsCoverTheText()
    {
        view->Replace(0, 0, "Test");
        // Offset 4 is the place after the last character of "Test", where the caret stands after
        // typing. It too must be answered with the run from 0 to 4.
        for (int offset : {0, 3, 4}) {
            int start = -1, end = -1;
            Text()->attributes(offset, &start, &end);
            QCOMPARE(start, 0);
            QCOMPARE(end, 4);
        }
    }

    void eventsOfEveryChange()
    {
        view->Replace(0, 0, "hello");
        // The insertion is told before the caret move, so a client knows the new text when it
        // hears of the caret's place in it.
        QCOMPARE(Types(), (std::vector{QAccessible::TextInserted, QAccessible::TextCaretMoved}));
        QCOMPARE(events[0].position, 0);
        QCOMPARE(events[0].text, QStringLiteral("hello"));
        QCOMPARE(events[1].position, 5);

        // Data arriving where the user put the caret, over a selection.
        events.clear();
        // The selection itself moves the caret, which gives the first of the four events.
        // Replacing 1 to 3 then removes "el", inserts two characters at 1 and leaves the caret at
        // 3.
        view->Select(1, 3);
        view->Replace(view->SelectionStart(), view->SelectionEnd(), QByteArray("A\0", 2));
        QCOMPARE(Types(), (std::vector{QAccessible::TextCaretMoved, QAccessible::TextRemoved, QAccessible::TextInserted,
                                       QAccessible::TextCaretMoved}));
        QCOMPARE(events[1].position, 1);
        QCOMPARE(events[1].removed, QStringLiteral("el"));
        QCOMPARE(events[2].text, QString::fromUtf8("A\u2400"));
        QCOMPARE(events[3].position, 3);

        events.clear();
        view->setFocus();
        QTest::keyClick(view, Qt::Key_Backspace);
        QCOMPARE(Types(), (std::vector{QAccessible::TextRemoved, QAccessible::TextCaretMoved}));
        // The caret was at 3, so Backspace takes the NUL at 2 and leaves "hAlo", the text that the
        // clearing below reports as removed.
        QCOMPARE(events[0].position, 2);

        events.clear();
        view->ClearText();
        QCOMPARE(Types(), (std::vector{QAccessible::TextRemoved, QAccessible::TextCaretMoved}));
        QCOMPARE(events[0].position, 0);
        QCOMPARE(events[0].removed, QStringLiteral("hAlo"));
        QCOMPARE(events[1].position, 0);
        QCOMPARE(Text()->characterCount(), 0);
    }

    // A stream's pieces run together into one short insert a frame, at
    // the caret or at the end; a change of any other kind first tells what
    // is pending, so that clients hear the changes in order.
    void streamedBytesAreToldOnceAFrame_data()
    {
        QTest::addColumn<bool>("atEnd");
        QTest::newRow("at the caret") << false;
        QTest::newRow("at the end") << true;
    }
    void streamedBytesAreToldOnceAFrame()
    {
        QFETCH(bool, atEnd);
        view->Replace(0, 0, "ab");
        view->Select(1, 1);
        events.clear();
        const QByteArray piece(64 << 10, 'x');
        // 100 pieces of 64 KiB make 6,553,600 bytes, received without returning to the event loop.
        for (int i = 0; i < 100; ++i)
            view->Receive(piece, atEnd);
        QCOMPARE(view->Buffer().Size(), 2 + 100 * piece.size());
        // The buffer already holds every byte, yet nothing has been told: the one event waits for
        // the event loop, which the next line runs.
        QVERIFY(events.empty());
        QTRY_VERIFY(!events.empty());
        // The text was "ab" with the caret at 1, so the bytes start at 1 when they land at the
        // caret and at 2 when they are added to the end.
        const qint64 at = atEnd ? 2 : 1;
        QCOMPARE(events[0].type, QAccessible::TextInserted);
        QCOMPARE(events[0].position, at);
        // The event carries at most 256 characters of the millions inserted, so its text does not
        // give the size of the change.
        QVERIFY(!events[0].text.isEmpty() && events[0].text.size() <= 256);
        QCOMPARE(events[0].text, QString(events[0].text.size(), QLatin1Char('x')));
        // Bytes added at the end leave the caret at 1, so no caret move is told. At the caret they
        // push it on to 6,553,601.
        if (atEnd) {
            QCOMPARE(Types(), (std::vector{QAccessible::TextInserted}));
        } else {
            QCOMPARE(Types(), (std::vector{QAccessible::TextInserted, QAccessible::TextCaretMoved}));
            QCOMPARE(events[1].position, 1 + 100 * piece.size());
        }

        events.clear();
        view->Receive("yz", atEnd);
        // Clears before the event loop can run, with "yz" still pending. The insertion must be
        // told first, or the removal would name text the client never heard of.
        view->ClearText();
        QCOMPARE(events.front().type, QAccessible::TextInserted);
        QCOMPARE(events.front().text, QStringLiteral("yz"));
        QCOMPARE(events.back().type, QAccessible::TextCaretMoved);
        const std::vector<QAccessible::Event> types = Types();
        QCOMPARE(std::count(types.begin(), types.end(), QAccessible::TextRemoved), 1);

        // Over a selection, bytes replace it and are told at once.
        view->Replace(0, 0, "hello");
        view->Select(1, 3);
        events.clear();
        // The events are checked without waiting: replacing a selection is no plain addition to
        // the stream and cannot be held back for a frame.
        view->Receive("A", false);
        QCOMPARE(Types(),
                 (std::vector{QAccessible::TextRemoved, QAccessible::TextInserted, QAccessible::TextCaretMoved}));
        QCOMPARE(events[1].text, QStringLiteral("A"));
    }

    // Whatever a client asks of a large view, in text or hex view, the
    // answer is a bounded piece of it, right at the offset asked about, and
    // building it needs no copy of the whole text (which the memory left to
    // the check would not hold: 128 MiB as characters, 600 MiB as hex rows).
    void answersOnALargeViewAreBounded_data()
    {
        QTest::addColumn<bool>("hex");
        QTest::newRow("text view") << false;
        QTest::newRow("hex view") << true;
    }
    void answersOnALargeViewAreBounded()
    {
        QFETCH(bool, hex);
        // Each line is 29 bytes with its number padded to 8 digits, so the text is a little over
        // 64 MiB.
        QByteArray lines;
        for (int i = 0; lines.size() < (64 << 20); ++i)
            lines += "line " + QByteArray::number(i).rightJustified(8, '0') + " of a long log\r\n";
        view->Replace(0, 0, lines);
        view->SetHexMode(hex);
        const qint64 middle = lines.size() / 2;
        // Puts the caret in the middle while the top is on screen, so the two parts of the value
        // come from places far apart and neither can stand in for the other.
        view->Select(middle, middle);
        view->ScrollToPosition(0);
        const int bound = 1 << 20;
        // Returns 0, or a number that names the first check to fail, so that one int can carry the
        // result out of InChildWithMemoryLimit. Units add their boundary type: 10 and up for a
        // wrong size, 20 and up for a unit that misses its offset.
        const auto check = [&]() -> int {
            QAccessibleInterface* accessible = QAccessible::queryAccessibleInterface(view);
            // The value: the rows on screen and the caret's line.
            const QString value = accessible->text(QAccessible::Value);
            const int rowLength = hex ? 76 : view->Columns() + 2;
            // Allows a row for every 8 pixels of height and two more, for the caret's line and a
            // row partly in view. A viewport 200 pixels high in hex view may give 27 rows of 76,
            // or 2052 characters.
            if (value.isEmpty() || value.size() > (view->viewport()->height() / 8 + 2) * rowLength)
                return 1;
            int start = -1, end = -1;
            const QString caretLine =
                Text()->textAtOffset(Text()->cursorPosition(), QAccessible::LineBoundary, &start, &end);
            // The caret's line comes first in the value, ahead of the rows on screen.
            if (!value.startsWith(caretLine) || end - start != caretLine.size())
                return 2;
            // The first row shows that the screen's part is there too; in hex view the word "line"
            // reads as its four byte values.
            if (!value.contains(hex ? QStringLiteral("6C 69 6E 65") : QStringLiteral("line 00000000")))
                return 3;
            const int count = Text()->characterCount();
            const QString all = Text()->text(0, count);
            // A request for everything is cut to the first 1,048,576 characters, so it equals a
            // request for just those.
            if (all.size() != bound || all != Text()->text(0, bound))
                return 4;
            for (const int offset : {0, count / 2, count - 1}) {
                for (const auto type :
                     {QAccessible::CharBoundary, QAccessible::WordBoundary, QAccessible::LineBoundary,
                      QAccessible::SentenceBoundary, QAccessible::ParagraphBoundary, QAccessible::NoBoundary}) {
                    for (int ask = 0; ask < 3; ++ask) {
                        const QString unit = ask == 0   ? Text()->textAtOffset(offset, type, &start, &end)
                                             : ask == 1 ? Text()->textBeforeOffset(offset, type, &start, &end)
                                                        : Text()->textAfterOffset(offset, type, &start, &end);
                        if (unit.size() > bound || end - start != unit.size())
                            return 10 + type;
                        // A unit cut to the bound must still contain the offset asked about, and
                        // not merely be the start of a longer unit.
                        if (ask == 0 && unit.size() > 0 && (offset < start || offset >= end))
                            return 20 + type;
                    }
                }
            }
            const QString line = Text()->textAtOffset(count / 2, QAccessible::LineBoundary, &start, &end);
            // An ordinary line is far below the bound and must come whole, from its first word to
            // its break.
            if (!line.endsWith(hex ? QStringLiteral("\n") : QStringLiteral(" of a long log\r\n")))
                return 5;
            if (!hex && !line.startsWith(QStringLiteral("line ")))
                return 6;
            return 0;
        };
#ifdef __SANITIZE_ADDRESS__
        QCOMPARE(check(), 0);
#else
        QCOMPARE(InChildWithMemoryLimit(64 << 20, check), 0);
#endif
    }

    // Offsets are ints: past 2 GiB they stop at the largest, never wrap.
    void offsetsPastTwoGiBAreClamped()
    {
#ifdef __SANITIZE_ADDRESS__
        QSKIP("Too large a text for the sanitizer build");
#endif
        const QByteArray piece(64 << 20, 'y');
        // 32 pieces of 64 MiB are 2,147,483,648 bytes, one more than the largest int, so the end
        // of the text is already out of range before "tail" is added there.
        for (int i = 0; i < 32; ++i)
            view->Replace(view->Buffer().Size(), view->Buffer().Size(), piece);
        events.clear();
        view->Replace(view->Buffer().Size(), view->Buffer().Size(), "tail");
        QVERIFY(view->Buffer().Size() > INT_MAX);
        QCOMPARE(Text()->characterCount(), INT_MAX);
        QCOMPARE(Text()->cursorPosition(), INT_MAX);
        QCOMPARE(Types(), (std::vector{QAccessible::TextInserted, QAccessible::TextCaretMoved}));
        // The true position, 2,147,483,648, would turn negative if it were simply cut to an int.
        QCOMPARE(events[0].position, INT_MAX);
        QCOMPARE(events[1].position, INT_MAX);
        int start = -1, end = -1;
        Text()->attributes(INT_MAX, &start, &end);
        QCOMPARE(end, INT_MAX);
        QVERIFY(start >= 0);
        // The highest character whose own offset and end both fit an int. It is still one of the y
        // bytes, as "tail" starts beyond it.
        QCOMPARE(Text()->textAtOffset(INT_MAX - 1, QAccessible::CharBoundary, &start, &end), QStringLiteral("y"));
        QVERIFY(start >= 0 && end >= start);
    }
};

QTEST_MAIN(TstAccessibleTextView)
#include "tst_accessibletextview.moc"
