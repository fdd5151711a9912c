/*
 * Checks TArrivalTimes, which is told of each edit through Changed and asked afterwards which time
 * a byte has and where datagrams begin or end. Two tests make random edits to it and to a plain
 * vector with one entry per byte, and compare the two after each step. The other two append pieces
 * of a fixed size and bound the marks and memory these take. Each test builds its own objects, so
 * the order they run in does not matter.
 */
#include "arrivaltimes.h"

#include <QRandomGenerator>
#include <QTest>
#include <algorithm>
#include <iterator>
#include <vector>

class TstArrivalTimes : public QObject {
    Q_OBJECT
private slots:
    void eachByteKeepsItsTimeThroughEdits();
    void aStreamCostsAMarkAPiece();
    void datagramsKeepWhereTheyBeginThroughEdits();
    void datagramsAtOneTimeStayApart();
};

void TstArrivalTimes::eachByteKeepsItsTimeThroughEdits()
{
    // Against one time per byte, edited alike.
    QRandomGenerator random(38);
    // The seed is fixed, so a failing step comes back on the next run.
    for (int round = 0; round < 20; ++round) {
        TArrivalTimes times;
        std::vector<qint64> reference;
        for (int step = 0; step < 300; ++step) {
            const qint64 size = qint64(reference.size());
            // Two steps in three append; the others replace [from, to) anywhere. The bound of
            // bounded() is exclusive, so the + 1 lets both ends reach the size and keeps the call
            // valid while there are no bytes.
            const bool atEnd = random.bounded(3) > 0;
            const qint64 from = atEnd ? size : random.bounded(int(size) + 1);
            const qint64 to = atEnd ? from : from + random.bounded(int(size - from) + 1);
            const qint64 count = random.bounded(5);
            // Now and then the same time again, or none (typed).
            const qint64 time = random.bounded(4) == 0 ? TArrivalTimes::kNone : 1000 + random.bounded(6);
            times.Changed(from, to, count, time);
            // Erased first, so that `from` still names the place to insert at: with from 2, to 5
            // and count 3, bytes 2 to 4 give way to three new ones.
            reference.erase(reference.begin() + from, reference.begin() + to);
            reference.insert(reference.begin() + from, size_t(count), time);
            for (qint64 at = 0; at < qint64(reference.size()); ++at)
                QCOMPARE(times.At(at), reference[size_t(at)]);
        }
        times.Clear();
        QCOMPARE(times.At(0), TArrivalTimes::kNone);
    }
}

void TstArrivalTimes::aStreamCostsAMarkAPiece()
{
    TArrivalTimes times;
    qint64 size = 0;
    for (int piece = 0; piece < 10000; ++piece) {
        times.Changed(size, size, 1000, 5000 + piece);
        size += 1000;
    }
    QVERIFY(times.Marks() <= 10001);
    QVERIFY(times.MemoryBytes() <= 16 * 10001);
    QCOMPARE(times.At(0), 5000);
    QCOMPARE(times.At(size - 1), 5000 + 9999);
    // Byte 123456 lies in piece 123, as each piece has 1000 bytes.
    QCOMPARE(times.At(123456), 5000 + 123);
}

void TstArrivalTimes::datagramsKeepWhereTheyBeginThroughEdits()
{
    // Against a flag per byte: whether it is a datagram's first, and
    // whether that datagram was cut; edited alike.
    enum TByte { Other, Begins, BeginsCut };
    QRandomGenerator random(35);
    for (int round = 0; round < 20; ++round) {
        TArrivalTimes times;
        std::vector<TByte> reference;
        for (int step = 0; step < 300; ++step) {
            const qint64 size = qint64(reference.size());
            const bool atEnd = random.bounded(3) > 0;
            const qint64 from = atEnd ? size : random.bounded(int(size) + 1);
            const qint64 to = atEnd ? from : from + random.bounded(int(size - from) + 1);
            const qint64 count = random.bounded(5);
            const TPieceKind kind = TPieceKind(random.bounded(3));
            // Datagrams mostly come at one time, as a batch read at once.
            const qint64 time = kind == TPieceKind::Stream && random.bounded(4) == 0 ? TArrivalTimes::kNone : 1000;
            times.Changed(from, to, count, time, kind);
            reference.erase(reference.begin() + from, reference.begin() + to);
            reference.insert(reference.begin() + from, size_t(count), Other);
            // Only the first byte carries the flag, and an empty datagram leaves none. Once that
            // byte is erased, the rest of its datagram counts as part of whatever comes before it.
            if (count > 0)
                reference[size_t(from)] = kind == TPieceKind::Stream     ? Other
                                          : kind == TPieceKind::Datagram ? Begins
                                                                         : BeginsCut;
            std::vector<qint64> begins;
            std::vector<qint64> cutEnds;
            for (qint64 at = 0; at < qint64(reference.size()); ++at) {
                if (reference[size_t(at)] == Other)
                    continue;
                begins.push_back(at);
                if (reference[size_t(at)] == BeginsCut) {
                    // Its bytes run on to the next datagram or untimed byte.
                    qint64 end = at + 1;
                    // The reference holds no times, so they are asked of `times`. A cut datagram
                    // at 3, with timed bytes at 4 and 5 and an untimed one at 6, ends at 6; timed
                    // stream bytes after it count as its own.
                    while (end < qint64(reference.size()) && reference[size_t(end)] == Other &&
                           times.At(end) != TArrivalTimes::kNone)
                        ++end;
                    cutEnds.push_back(end);
                }
            }
            QCOMPARE(times.BreaksFrom(0, TArrivalTimes::kNoPause, true), begins);
            QCOMPARE(times.CutEndsFrom(0), cutEnds);
            // From a place on: the breaks there and after.
            const qint64 part = random.bounded(int(reference.size()) + 1);
            std::vector<qint64> after;
            std::copy_if(begins.begin(), begins.end(), std::back_inserter(after),
                         [part](qint64 at) { return at >= part; });
            QCOMPARE(times.BreaksFrom(part, TArrivalTimes::kNoPause, true), after);
            std::vector<qint64> endsAfter;
            // Chosen by the end, not the beginning: a cut datagram that begins before `part` is
            // still expected when it ends there or later.
            std::copy_if(cutEnds.begin(), cutEnds.end(), std::back_inserter(endsAfter),
                         [part](qint64 at) { return at >= part; });
            QCOMPARE(times.CutEndsFrom(part), endsAfter);
            QCOMPARE(times.Cuts(), qint64(std::count(reference.begin(), reference.end(), BeginsCut)));
            // Not asked for, datagrams break nothing.
            QVERIFY(times.BreaksFrom(0, TArrivalTimes::kNoPause, false).empty());
        }
    }
}

void TstArrivalTimes::datagramsAtOneTimeStayApart()
{
    // A batch of datagrams read at once, all at one time: a mark each,
    // where a stream at one time would take one in all.
    TArrivalTimes times;
    qint64 size = 0;
    for (int datagram = 0; datagram < 100; ++datagram) {
        times.Changed(size, size, 64, 7000, TPieceKind::Datagram);
        size += 64;
    }
    QCOMPARE(times.BreaksFrom(0, TArrivalTimes::kNoPause, true).size(), size_t(100));
    // A break right at the place asked from is included: 6336 is where the last datagram begins.
    QCOMPARE(times.BreaksFrom(64 * 99, TArrivalTimes::kNoPause, true), std::vector<qint64>{64 * 99});
    QVERIFY(times.MemoryBytes() <= 16 * 101);
    QVERIFY(times.Rewritten() == 0);
    // Appending left Rewritten at 0; taking ten bytes out of the first datagram must bring it up
    // to the current revision.
    times.Changed(10, 20, 0, TArrivalTimes::kNone);
    QCOMPARE(times.Rewritten(), times.Revision());
    TArrivalTimes stream;
    for (qint64 at = 0; at < 6400; at += 64)
        stream.Changed(at, at, 64, 7000);
    QVERIFY(stream.Marks() <= 2);
}

QTEST_GUILESS_MAIN(TstArrivalTimes)
#include "tst_arrivaltimes.moc"
