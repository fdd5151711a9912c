/*
 * Checks a byte search that runs over chunked storage against a plain scan of one flat array.
 * RandomView builds the same bytes twice, once in a TByteStore and once in a QByteArray; the
 * finder reads a snapshot of the store, while ReferenceMatches reads the array. The list from that
 * scan is then the yardstick for Each, Count, First and Last, over whole texts and random ranges.
 * Two smaller tests use fixed text: one lays patterns across chunk borders, the other looks at
 * case folding beyond ASCII.
 */
#include "bytefinder.h"

#include <QRandomGenerator>
#include <QTest>
#include <vector>

namespace {

// Every match of `pattern` in `bytes`, by the plain definition.
std::vector<qint64> ReferenceMatches(const QByteArray& bytes, const TFindPattern& pattern, qint64 from, qint64 to)
{
    // A match counts only if it lies wholly inside the range: with from 0, to 5 and a pattern of 3
    // bytes, the starts tried are 0, 1 and 2. Limits outside the array are clamped, so no byte
    // beyond it is read.
    std::vector<qint64> matches;
    const qint64 m = pattern.bytes.size();
    for (qint64 at = std::max<qint64>(from, 0); at + m <= std::min<qint64>(to, bytes.size()); ++at) {
        qint64 i = 0;
        // Both sides are folded, so the case in which the pattern was typed makes no difference
        // when caseSensitive is false.
        while (i < m && (pattern.caseSensitive ? bytes[at + i] == pattern.bytes[i]
                                               : FoldCase(bytes[at + i]) == FoldCase(pattern.bytes[i])))
            ++i;
        if (i == m)
            matches.push_back(at);
    }
    return matches;
}

// A store filled by inserts at random places, so that its chunks have
// random sizes and borders, and the same bytes as one array.
struct RandomView {
    TByteStore store;
    QByteArray bytes;

    RandomView(QRandomGenerator& random, qint64 size, const QByteArray& alphabet)
    {
        // The last piece may overshoot, so the view holds at least size bytes and often more;
        // callers have to take the length from bytes, not from what they asked for.
        while (bytes.size() < size) {
            QByteArray piece(random.bounded(1, 600000), Qt::Uninitialized);
            for (char& c : piece)
                c = alphabet[random.bounded(int(alphabet.size()))];
            // The added 1 lets a piece land at the very end, and gives the first round, when bytes
            // is still empty, a valid range whose only value is 0.
            const qint64 at = random.bounded(int(bytes.size()) + 1);
            store.Insert(at, piece.constData(), piece.size());
            bytes.insert(at, piece);
        }
    }
};

std::vector<qint64> Found(const TByteFinder& finder, const TByteSnapshot& snapshot, qint64 from, qint64 to)
{
    std::vector<qint64> matches;
    // The callback answers true for each hit; the lists are compared in full, so that answer has
    // to let the search go on to the next match.
    finder.Each(snapshot, from, to, [&matches](qint64 at) {
        matches.push_back(at);
        return true;
    });
    return matches;
}

}  // namespace

class TstByteFinder : public QObject {
    Q_OBJECT
private slots:
    void findsWhatThePlainSearchFinds_data();
    void findsWhatThePlainSearchFinds();
    void matchesStraddleEveryBorder();
    void foldsLettersAsTheViewShowsThem();
};

void TstByteFinder::findsWhatThePlainSearchFinds_data()
{
    QTest::addColumn<QByteArray>("alphabet");
    QTest::addColumn<bool>("caseSensitive");
    QTest::newRow("two letters") << QByteArray("ab") << true;
    QTest::newRow("letters in either case") << QByteArray("aAbB") << false;
    QTest::newRow("every byte value") << QByteArray() << true;
    // The length is given because the text holds a zero byte; without it the array would end after
    // the line break.
    QTest::newRow("line breaks and zeros") << QByteArray("\r\n\0x", 4) << true;
}

void TstByteFinder::findsWhatThePlainSearchFinds()
{
    QFETCH(QByteArray, alphabet);
    QFETCH(bool, caseSensitive);
    // A row with an empty alphabet stands for all 256 byte values, filled in here.
    if (alphabet.isEmpty())
        for (int c = 0; c < 256; ++c)
            alphabet.append(char(c));
    // Fixed seeds make a failure repeat exactly. Rows whose alphabets have the same length draw
    // the same numbers but turn them into different bytes.
    QRandomGenerator random(0x5eed + uint(alphabet.size()));
    for (int round = 0; round < 3; ++round) {
        RandomView view(random, 5 << 20, alphabet);
        const TByteSnapshot snapshot = view.store.Snapshot();
        // With too few chunks the search would hardly cross a border and the comparison would
        // prove little, so the random build itself is checked first.
        QVERIFY(view.store.ChunkCount() > 2);
        for (int p = 0; p < 12; ++p) {
            // Patterns taken from the bytes, so that most are there, and
            // some of random bytes, that mostly are not.
            const int m = random.bounded(1, 9);
            const qint64 at = random.bounded(int(view.bytes.size() - m));
            TFindPattern pattern{view.bytes.mid(at, m), caseSensitive};
            // Patterns 3, 7 and 11 of the twelve are overwritten with random bytes. This has to
            // happen before the finder is built from the pattern.
            if (p % 4 == 3)
                for (char& c : pattern.bytes)
                    c = char(random.bounded(256));
            const TByteFinder finder(pattern);
            qint64 from = random.bounded(int(view.bytes.size()));
            // The range may be empty, or reach exactly to the end of the bytes; it often cuts
            // through a match, which then must not be reported.
            qint64 to = from + random.bounded(int(view.bytes.size() - from) + 1);
            if (p % 3 == 0) {
                from = 0;
                to = view.bytes.size();
            }
            const std::vector<qint64> expected = ReferenceMatches(view.bytes, pattern, from, to);
            QCOMPARE(Found(finder, snapshot, from, to), expected);
            QCOMPARE(finder.Count(snapshot, from, to), qint64(expected.size()));
            // First and Last answer -1 when nothing matches, since 0 is a valid position.
            QCOMPARE(finder.First(snapshot, from, to), expected.empty() ? -1 : expected.front());
            QCOMPARE(finder.Last(snapshot, from, to), expected.empty() ? -1 : expected.back());
        }
    }
}

void TstByteFinder::matchesStraddleEveryBorder()
{
    // A pattern laid across each border between chunks at every split.
    const QByteArray pattern = "0D0A<end>";
    TByteStore store;
    QByteArray bytes(3 * TByteStore::kChunk, '.');
    store.Insert(0, bytes.constData(), bytes.size());
    std::vector<qint64> expected;
    // One pattern per border, cut at a different place each time.
    qint64 border = TByteStore::kChunk;
    // Three chunks of text have two inner multiples of kChunk, so the patterns land at kChunk - 1,
    // with one byte before the border, and at 2 * kChunk - 2, with two.
    for (int split = 1; split < pattern.size() && border < bytes.size(); ++split, border += TByteStore::kChunk) {
        const qint64 at = border - split;
        // Removing as many bytes as are then inserted keeps the size, so the next multiple of
        // kChunk still falls on the same text.
        store.Remove(at, pattern.size());
        store.Insert(at, pattern.constData(), pattern.size());
        bytes.replace(at, pattern.size(), pattern);
        expected.push_back(at);
    }
    const TByteFinder finder({pattern, true});
    const TByteSnapshot snapshot = store.Snapshot();
    // The reference search confirms the hand-made list first, so a mistake in the setup is not
    // taken for one in the finder.
    QCOMPARE(ReferenceMatches(bytes, {pattern, true}, 0, bytes.size()), expected);
    QCOMPARE(Found(finder, snapshot, 0, snapshot.Size()), expected);
    QCOMPARE(finder.Last(snapshot, 0, snapshot.Size()), expected.back());
}

void TstByteFinder::foldsLettersAsTheViewShowsThem()
{
    // The literal is cut in two because a hex escape takes in all hex digits that follow, and the
    // letter e is one.
    const QByteArray text =
        "Stra\xdf"
        "e \xc4pfel \xe4PFEL \xd7\xf7";
    TByteStore store;
    store.Insert(0, text.constData(), text.size());
    const TByteSnapshot snapshot = store.Snapshot();
    // The two hits are at 7, where only the first letter is a capital, and at 13, where only the
    // first is small. The case-sensitive search that follows fits neither.
    QCOMPARE(TByteFinder({"\xe4pfel", false}).Count(snapshot, 0, text.size()), qint64(2));
    QCOMPARE(TByteFinder({"\xe4pfel", true}).Count(snapshot, 0, text.size()), qint64(0));
    QCOMPARE(TByteFinder({"STRA\xdf", false}).First(snapshot, 0, text.size()), qint64(0));
    // The multiplication and division signs are no pair of letters.
    QCOMPARE(TByteFinder({"\xf7", false}).First(snapshot, 0, text.size()), qint64(text.size() - 1));
}

QTEST_GUILESS_MAIN(TstByteFinder)
#include "tst_bytefinder.moc"
