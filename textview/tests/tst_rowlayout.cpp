/*
 * Checks how text is wrapped into rows of a given number of columns, against a reference that
 * wraps the whole text anew each time. Edits go to the text buffer alone; the layout is bound to
 * it at construction and has to take account of them when it is next asked. Compare does the
 * checking for the random tests, in both directions: from a row to its bytes and from a position
 * to its row. A last test pins down, on a tiny text, which row owns the position between two rows.
 */
#include "rowlayout.h"
#include "textview_reference.h"

#include <QTest>

class TstRowLayout : public QObject {
    Q_OBJECT

    static void Compare(const TTextBuffer& text, const TRowLayout& layout, const QByteArray& reference,
                        QRandomGenerator& random)
    {
        const std::vector<ReferenceRow> rows = Rows(reference, layout.Columns());
        QCOMPARE(layout.RowCount(), qint64(rows.size()));
        for (int probe = 0; probe < 60; ++probe) {
            // Random rows make the layout search from a new place each time, unlike the walk
            // further down.
            const qint64 row = random.bounded(int(rows.size()));
            const TRowLayout::Span span = layout.Row(row);
            QCOMPARE(span.begin, rows[size_t(row)].begin);
            QCOMPARE(span.end, rows[size_t(row)].end);
            // A position inside the row, or where the next row begins, is
            // shown by that row (the end of a full row stays on it).
            const qint64 inside = span.begin + random.bounded(int(span.end - span.begin) + 1);
            const qint64 shown = layout.RowOf(inside);
            // The ends are ambiguous where a line wraps: with 4 columns over "abcdefgh", position
            // 4 is the end of row 0 and the start of row 1, and either row may have been the one
            // drawn.
            QVERIFY2(shown == row || (inside == span.begin && shown == row - 1) ||
                         (inside == span.end && shown == row + 1),
                     qPrintable(QStringLiteral("position %1 on row %2, not %3").arg(inside).arg(shown).arg(row)));
        }
        // Rows asked for in order, as painting and copying ask, then back
        // again: each found from where the one before was.
        const qint64 start = random.bounded(int(rows.size()));
        const qint64 stop = std::min<qint64>(qint64(rows.size()), start + 300);
        for (const bool forward : {true, false})
            for (qint64 i = start; i < stop; ++i) {
                // The way back covers the same rows in reverse: for start 10 and stop 13 it asks
                // for 12, 11 and 10.
                const qint64 row = forward ? i : stop - 1 - (i - start);
                const TRowLayout::Span span = layout.Row(row);
                QCOMPARE(span.begin, rows[size_t(row)].begin);
                QCOMPARE(span.end, rows[size_t(row)].end);
                // In a row of two or more bytes, the position after the first is strictly inside,
                // so only one row can be right. Asking for it between the calls to Row also mixes
                // both kinds of lookup.
                if (span.end - span.begin >= 2)
                    QCOMPARE(layout.RowOf(span.begin + 1), row);
            }
        Q_UNUSED(text);
    }

private slots:
    void wrapsLikeTheReferenceUnderEditsAndColumnChanges_data()
    {
        QTest::addColumn<QByteArray>("alphabet");
        QTest::addColumn<int>("largestEdit");
        QTest::addColumn<int>("steps");
        QTest::newRow("short lines") << QByteArray("abcdefgh\r\n") << 50 << 300;
        QTest::newRow("long lines") << QByteArray("abcdefghijklmnopqrstuvwxyz0123456789\r\n") << 3000 << 300;
        QTest::newRow("many blocks") << QByteArray("abc\r\n\n") << 40000 << 60;
        QTest::newRow("no line break") << QByteArray("ab\r") << 3000 << 300;
    }
    void wrapsLikeTheReferenceUnderEditsAndColumnChanges()
    {
        QFETCH(QByteArray, alphabet);
        QFETCH(int, largestEdit);
        QFETCH(int, steps);
        QRandomGenerator random(11);
        TTextBuffer text;
        // Declared after the text it refers to, and so destroyed before it.
        TRowLayout layout(text);
        layout.SetColumns(7);
        QByteArray reference;
        for (int step = 0; step < steps; ++step) {
            const qint64 at = random.bounded(int(reference.size()) + 1);
            const qint64 count = random.bounded(largestEdit) + 1;
            if (random.bounded(4) == 0) {
                // The layout is not told of the edit; an outdated answer from it would show up in
                // the Compare below.
                text.Remove(at, count);
                reference.remove(at, std::min<qint64>(count, reference.size() - at));
            } else {
                const QByteArray bytes = RandomBytes(random, count, alphabet);
                text.Insert(at, bytes.constData(), bytes.size());
                reference.insert(at, bytes);
            }
            // The width changes at every twentieth step only, so that most edits meet a layout
            // already worked out for the current width.
            if (step % 20 == 19)
                layout.SetColumns(1 + random.bounded(30));
            Compare(text, layout, reference, random);
            // A failed check inside Compare returns from Compare alone. Without this test the loop
            // would go on and report follow-up failures.
            if (QTest::currentTestFailed())
                return;
        }
    }

    // While the window is being resized the text stays as it is and only
    // the width changes, again and again.
    void wrapsLikeTheReferenceWhileTheWidthKeepsChanging_data()
    {
        QTest::addColumn<QByteArray>("text");
        QRandomGenerator random(3);
        QByteArray lines;
        // Lines have 0 to 89 letters, and every third ends in a bare line feed, so the carriage
        // return must be left out of the length in some lines and not in others.
        for (int i = 0; i < 3 * TLineIndex::kBlockBreaks; ++i)
            lines += RandomBytes(random, random.bounded(90), "abcdefgh") + (i % 3 ? "\r\n" : "\n");
        QTest::newRow("lines of a few lengths, many blocks") << lines;
        QByteArray varied;
        // Gives 2200 different line lengths, from 0 to 2199, each of them four times.
        for (int round = 0; round < 4; ++round)
            for (int length = 0; length < 2200; ++length)
                varied += QByteArray(length, 'v') + (length % 2 ? "\r\n" : "\n");
        QTest::newRow("lines of too many lengths to keep") << varied;
    }
    void wrapsLikeTheReferenceWhileTheWidthKeepsChanging()
    {
        QFETCH(QByteArray, text);
        QRandomGenerator random(17);
        TTextBuffer buffer;
        buffer.Insert(0, text.constData(), text.size());
        TRowLayout layout(buffer);
        // Neighbouring widths follow each other as in a slow resize, then come extremes. The 80
        // returns late, after other widths and more text, so figures kept from its first use would
        // be wrong.
        for (const int columns : {80, 79, 81, 1, 7, 80, 160}) {
            layout.SetColumns(columns);
            Compare(buffer, layout, text, random);
            if (QTest::currentTestFailed())
                return;
            // Data arriving between two widths changes only the last block.
            buffer.Insert(buffer.Size(), "tail\r\n", 6);
            // Keeps the reference level with the buffer. QFETCH made text a local copy, so the
            // data row is not altered.
            text += "tail\r\n";
        }
    }

    // Inside a line, the position after a full row starts the next row; at
    // the end of a line the caret stays on the line's last row.
    void theEndOfAFullRowStaysOnIt()
    {
        TTextBuffer text;
        TRowLayout layout(text);
        layout.SetColumns(4);
        text.Insert(0, "abcdefgh\r\nij", 12);
        // The rows are 0 to 4, 4 to 8 and 10 to 12; the line break at 8 and 9 belongs to none of
        // them and does not make a row of its own.
        QCOMPARE(layout.RowCount(), 3);
        QCOMPARE(layout.RowOf(3), 0);
        QCOMPARE(layout.RowOf(4), 1);
        // Row 1 is full, as row 0 is at position 4, but here the line ends, so there is no further
        // row of it to move to.
        QCOMPARE(layout.RowOf(8), 1);
        QCOMPARE(layout.RowOf(10), 2);
        QCOMPARE(layout.Row(1).begin, 4);
        QCOMPARE(layout.Row(1).end, 8);
        QCOMPARE(layout.LineFirstRow(1), 2);
    }
};

QTEST_GUILESS_MAIN(TstRowLayout)
#include "tst_rowlayout.moc"
