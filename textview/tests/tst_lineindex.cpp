/*
 * Checks an index of line breaks that is kept up to date under edits, without rereading the text.
 * A QByteArray goes through the same inserts and removes, and its breaks are gathered afresh after
 * each step to compare positions, line starts and line numbers. The index keeps its breaks in
 * blocks, so the tests also walk these one by one and watch their revisions, by which others can
 * tell what changed.
 */
#include "lineindex.h"
#include "textview_reference.h"

#include <QTest>
#include <algorithm>

class TstLineIndex : public QObject {
    Q_OBJECT

private slots:
    void followsAReferenceUnderRandomEdits_data()
    {
        QTest::addColumn<QByteArray>("alphabet");
        QTest::addColumn<int>("largestEdit");
        QTest::addColumn<bool>("streaming");
        QTest::addColumn<int>("steps");
        QTest::newRow("few lines") << QByteArray("abcdefg \r\n") << 60 << false << 400;
        QTest::newRow("many blocks") << QByteArray("a\n") << 20000 << false << 400;
        // Here the number of breaks has to stay 0 while the size changes; the probes below are
        // skipped, as there is no break to ask for.
        QTest::newRow("no line break") << QByteArray("xyz") << 5000 << false << 400;
        // Most data arriving at the end, as from a device, fills blocks up,
        // a read at a time or several blocks at once.
        QTest::newRow("stream of lines") << QByteArray("ab\r\n") << 30000 << true << 400;
        QTest::newRow("stream of large reads") << QByteArray("a\n") << 80000 << true << 60;
    }
    void followsAReferenceUnderRandomEdits()
    {
        QFETCH(QByteArray, alphabet);
        QFETCH(int, largestEdit);
        QFETCH(bool, streaming);
        QFETCH(int, steps);
        QRandomGenerator random(7);
        TLineIndex index;
        QByteArray reference;
        qint64 mostBlocks = 1;
        for (int step = 0; step < steps; ++step) {
            // When streaming, about seven edits in eight go to the end and the rest anywhere, so
            // that the blocks filled by appending are also broken into.
            const qint64 at =
                streaming && random.bounded(8) != 0 ? reference.size() : random.bounded(int(reference.size()) + 1);
            const qint64 count = random.bounded(largestEdit) + 1;
            quint64 revision = index.Revision();
            if (random.bounded(4) == 0) {
                index.Remove(at, count);
                reference.remove(at, std::min<qint64>(count, reference.size() - at));
            } else {
                const QByteArray bytes = RandomBytes(random, count, alphabet);
                index.Insert(at, bytes.constData(), bytes.size());
                reference.insert(at, bytes);
            }
            // The size is the one after the edit. An insert leaves at below it and so has to
            // change the revision; only a remove that reached the end of the text, perhaps taking
            // nothing, is excused.
            QVERIFY(index.Revision() != revision || at == reference.size());
            // The highest count is kept, since later removes can shrink the index again before the
            // check after the loop.
            mostBlocks = std::max(mostBlocks, index.BlockCount());
            const std::vector<qint64> breaks = Breaks(reference);
            QCOMPARE(index.Size(), reference.size());
            QCOMPARE(index.BreakCount(), qint64(breaks.size()));
            for (int probe = 0; probe < 50 && !breaks.empty(); ++probe) {
                const qint64 n = random.bounded(int(breaks.size()));
                QCOMPARE(index.Break(n), breaks[size_t(n)]);
                QCOMPARE(index.LineStart(n + 1), breaks[size_t(n)] + 1);
                const qint64 position = random.bounded(int(reference.size()) + 1);
                const qint64 line = std::lower_bound(breaks.begin(), breaks.end(), position) - breaks.begin();
                QCOMPARE(index.LineOf(position), line);
            }
        }
        // Makes sure that the rows with large edits really led to several blocks; with a single
        // one, splitting and searching across them would go untested.
        if (largestEdit > TLineIndex::kBlockBreaks)
            QVERIFY(mostBlocks > 3);
        // Every break, in order, through the blocks.
        const std::vector<qint64> breaks = Breaks(reference);
        qint64 n = 0;
        for (qint64 block = 0; block < index.BlockCount(); ++block) {
            // The first break of a block has to equal the number of breaks in the blocks before
            // it, which n has counted so far.
            QCOMPARE(index.BlockFirstBreak(block), n);
            for (qint64 i = 0; i < index.BlockBreaks(block); ++i, ++n)
                QCOMPARE(index.BlockBreak(block, i), breaks[size_t(n)]);
        }
        QCOMPARE(n, qint64(breaks.size()));
    }

    // Only the blocks whose lines changed get a new revision, so that those
    // who keep figures per block recount only those.
    void anEditRenewsOnlyTheBlocksOfTheLinesItTouches()
    {
        TLineIndex index;
        QByteArray text;
        for (int i = 0; i < 5 * TLineIndex::kBlockBreaks; ++i)
            text += "line\r\n";
        index.Insert(0, text.constData(), text.size());
        QVERIFY(index.BlockCount() >= 5);
        std::vector<quint64> before;
        for (qint64 b = 0; b < index.BlockCount(); ++b)
            before.push_back(index.BlockRevision(b));
        // Two bytes into a line, between "li" and "ne", so the insert neither adds a break nor
        // touches one.
        const qint64 middle = index.LineStart(2 * TLineIndex::kBlockBreaks + 10) + 2;
        index.Insert(middle, "xx", 2);
        int renewed = 0;
        for (qint64 b = 0; b < index.BlockCount(); ++b)
            renewed += index.BlockRevision(b) != before[size_t(b)];
        // All later breaks moved by 2 bytes, yet the blocks holding them must keep their
        // revisions: a shift alone does not change the lengths of their lines.
        QCOMPARE(renewed, 1);
        QCOMPARE(index.LineOf(middle), 2 * TLineIndex::kBlockBreaks + 10);
    }

    void clear()
    {
        TLineIndex index;
        index.Insert(0, "a\nb\nc", 5);
        index.Clear();
        QCOMPARE(index.LineCount(), 1);
        QCOMPARE(index.Size(), 0);
        QCOMPARE(index.LineOf(0), 0);
        index.Insert(0, "\n", 1);
        QCOMPARE(index.LineCount(), 2);
    }
};

QTEST_GUILESS_MAIN(TstLineIndex)
#include "tst_lineindex.moc"
