#include "arrivaltimes.h"

#include <QRandomGenerator>
#include <QTest>
#include <vector>

class TstArrivalTimes : public QObject {
    Q_OBJECT
private slots:
    void eachByteKeepsItsTimeThroughEdits();
    void aStreamCostsAMarkAPiece();
};

void TstArrivalTimes::eachByteKeepsItsTimeThroughEdits()
{
    // Against one time per byte, edited alike.
    QRandomGenerator random(38);
    for (int round = 0; round < 20; ++round) {
        TArrivalTimes times;
        std::vector<qint64> reference;
        for (int step = 0; step < 300; ++step) {
            const qint64 size = qint64(reference.size());
            const bool atEnd = random.bounded(3) > 0;
            const qint64 from = atEnd ? size : random.bounded(int(size) + 1);
            const qint64 to = atEnd ? from : from + random.bounded(int(size - from) + 1);
            const qint64 count = random.bounded(5);
            // Now and then the same time again, or none (typed).
            const qint64 time = random.bounded(4) == 0 ? TArrivalTimes::kNone : 1000 + random.bounded(6);
            times.Changed(from, to, count, time);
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
    QCOMPARE(times.At(123456), 5000 + 123);
}

QTEST_GUILESS_MAIN(TstArrivalTimes)
#include "tst_arrivaltimes.moc"
