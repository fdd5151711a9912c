/*
 * Checks a chunked byte store against a QByteArray that goes through the same edits. Besides the
 * content, the tests watch the number of chunks and the memory held, since a store can read
 * correctly and still waste both. The rest is about bytes that outlive an edit: snapshots, which
 * are read piece by piece, also from another thread, and ranges handed out by Share, whose memory
 * must stay unchanged while the store is edited or cleared.
 */
#include "bytestore.h"
#include "textview_reference.h"

#include <QTest>
#include <cstring>
#include <thread>

namespace {

// Joins the pieces into one array. A piece without bytes would keep the loop at the same position
// forever, so it ends the reading with a marker that makes the later comparison fail.
QByteArray SnapshotBytes(const TByteSnapshot& snapshot)
{
    QByteArray bytes;
    for (qint64 at = 0; at < snapshot.Size();) {
        qint64 length = 0;
        const char* piece = snapshot.Piece(at, &length);
        if (length <= 0)
            return bytes + "<ended early>";
        bytes.append(piece, length);
        at += length;
    }
    return bytes;
}

// Compares in place, without building a copy as SnapshotBytes does, which matters for texts of
// several chunks checked again and again. The sizes are compared first because the loop reads the
// array at the snapshot's offsets and would run past a shorter one.
bool SnapshotReads(const TByteSnapshot& snapshot, const QByteArray& bytes)
{
    if (snapshot.Size() != bytes.size())
        return false;
    for (qint64 at = 0; at < snapshot.Size();) {
        qint64 length = 0;
        const char* piece = snapshot.Piece(at, &length);
        if (length <= 0 || std::memcmp(piece, bytes.constData() + at, size_t(length)) != 0)
            return false;
        at += length;
    }
    return true;
}

}  // namespace

class TstByteStore : public QObject {
    Q_OBJECT

private slots:
    void followsAReferenceUnderRandomEdits_data()
    {
        QTest::addColumn<int>("steps");
        QTest::addColumn<qint64>("largestEdit");
        QTest::addColumn<bool>("snapshots");
        // The casts are needed: QTest checks that a value has the type of its column, and a plain
        // 40 is an int. The rows with edits of several chunks take far fewer steps, as their whole
        // text is compared after each one.
        QTest::newRow("small edits within a chunk") << 3000 << qint64(40) << false;
        QTest::newRow("edits around the chunk size") << 60 << 3 * TByteStore::kChunk << false;
        // Snapshots taken along the way keep reading as the text was then.
        QTest::newRow("small edits, snapshots") << 3000 << qint64(40) << true;
        QTest::newRow("edits around the chunk size, snapshots") << 30 << 3 * TByteStore::kChunk << true;
    }
    void followsAReferenceUnderRandomEdits()
    {
        QFETCH(int, steps);
        QFETCH(qint64, largestEdit);
        QFETCH(bool, snapshots);
        QRandomGenerator random(20261215);
        TByteStore store;
        QByteArray reference;
        // Each snapshot is kept with the reference of the same moment. That copy is cheap, since
        // QByteArray shares its data until the next edit of reference detaches it.
        std::vector<std::pair<TByteSnapshot, QByteArray>> taken;
        for (int step = 0; step < steps; ++step) {
            // Taken before the edit of this step, at steps 3, 10, 17 and so on, so that this very
            // edit is the first that could disturb it.
            if (snapshots && step % 7 == 3)
                taken.emplace_back(store.Snapshot(), reference);
            // At most three are kept. Dropping the oldest also tests that the store goes on
            // working when a snapshot of it is destroyed.
            if (taken.size() > 3)
                taken.erase(taken.begin());
            const qint64 at = qint64(random.bounded(quint64(reference.size()) + 1));
            const qint64 count = qint64(random.bounded(quint64(largestEdit))) + 1;
            if (random.bounded(2) == 0) {
                // The count is passed on unclipped and may reach past the end, or start at the end
                // and take nothing; the store has to cut it itself.
                store.Remove(at, count);
                reference.remove(at, std::min<qint64>(count, reference.size() - at));
            } else {
                QByteArray bytes(qsizetype(count), char('a' + step % 26));
                bytes[0] = '\n';
                // The last byte follows the step number and so takes on every byte value, zero at
                // step 256 for instance, in the long runs. With a count of 1 it replaces the line
                // break just set.
                bytes[bytes.size() - 1] = char(step);
                store.Insert(at, bytes.constData(), bytes.size());
                reference.insert(at, bytes);
            }
            QCOMPARE(store.Size(), reference.size());
            if (step % 10 == 0 || largestEdit > 1000)
                QVERIFY(store.Mid(0, store.Size()) == reference);
            // Holds if no chunk is empty; in particular, a text that was removed entirely may
            // leave no chunk behind.
            QVERIFY(store.ChunkCount() <= reference.size());
            if (step % 10 == 0)
                for (const auto& [snapshot, then] : taken)
                    QVERIFY(SnapshotReads(snapshot, then));
        }
        for (const auto& [snapshot, then] : taken)
            QVERIFY(SnapshotReads(snapshot, then));
        for (int i = 0; i < 100 && !reference.isEmpty(); ++i) {
            const qint64 at = random.bounded(int(reference.size()));
            QCOMPARE(store.At(at), reference[at]);
            qint64 length = 0;
            const char* piece = store.Piece(at, &length);
            // Piece may return fewer bytes than remain in the text, but has to include the one
            // asked for, or loops that advance by length would stand still.
            QVERIFY(length >= 1);
            QVERIFY(QByteArray(piece, length) == reference.mid(at, length));
            // Near the end fewer than 5000 bytes are left, and Mid is then expected to return just
            // those, as QByteArray does.
            QVERIFY(store.Mid(at, 5000) == reference.mid(at, 5000));
        }
    }

    // Data that keeps arriving where the caret stands, in the middle of a
    // large text, fills chunks one after another instead of splitting them.
    void dataArrivingInTheMiddleFillsWholeChunks()
    {
        TByteStore store;
        const QByteArray before(5 * TByteStore::kChunk, 'a');
        store.Insert(0, before.constData(), before.size());
        // One and a half chunks in, so the first insert falls inside a chunk and not on a border.
        qint64 caret = 3 * TByteStore::kChunk / 2;
        const QByteArray piece(65536, 'b');
        for (int i = 0; i < 200; ++i, caret += piece.size())
            store.Insert(caret, piece.constData(), piece.size());
        const qint64 size = before.size() + 200 * piece.size();
        QCOMPARE(store.Size(), size);
        // The allowance of 3 covers the partly filled chunks around the caret. Splitting a chunk
        // at each of the 200 inserts would go far beyond it.
        QVERIFY(store.ChunkCount() <= size / TByteStore::kChunk + 3);
        QVERIFY(store.MemoryBytes() < size + 4 * TByteStore::kChunk);
        // The caret now stands behind the last piece, with the old text following; the next check
        // looks at the border where the first piece began.
        QVERIFY(store.Mid(caret - 1, 2) == "ba");
        QVERIFY(store.Mid(3 * TByteStore::kChunk / 2 - 1, 2) == "ab");
    }

    // A save reads a snapshot on its own thread while data keeps arriving
    // and the user edits; it reads the text of its moment, whole.
    void aSnapshotIsReadOnAnotherThreadWhileTheStoreChanges()
    {
        TByteStore store;
        QByteArray reference;
        for (int i = 0; i < 5 * TByteStore::kChunk / 64; ++i)
            reference += QByteArray(63, char('a' + i % 26)) + '\n';
        store.Insert(0, reference.constData(), reference.size());
        // Taken before the thread starts. From here to the join, the reader alone uses read, and
        // this thread leaves snapshot untouched, so the two share no changing variable.
        TByteSnapshot snapshot = store.Snapshot();
        QByteArray read;
        std::thread reader([&] {
            for (int round = 0; round < 20; ++round)
                read = SnapshotBytes(snapshot);
        });
        QRandomGenerator random(5);
        for (int step = 0; step < 300; ++step) {
            const qint64 at = qint64(random.bounded(quint64(store.Size()) + 1));
            if (step % 3 == 0)
                store.Remove(at, random.bounded(3 * TByteStore::kChunk));
            else
                store.Insert(at, "inserted\n", 9);
        }
        // The reader may still be at work here, so the snapshot has to keep its bytes alive
        // without the store.
        store.Clear();
        // The join comes before the first QVERIFY for two reasons: read may not be looked at while
        // the thread writes it, and a failing check returns from the method, where destroying a
        // running std::thread would end the program.
        reader.join();
        QVERIFY(read == reference);
        QVERIFY(SnapshotBytes(snapshot) == reference);
        snapshot = TByteSnapshot();
        QCOMPARE(SnapshotBytes(snapshot), QByteArray());
    }

    void sharedBytesStayAsTheyWere_data()
    {
        QTest::addColumn<int>("edit");
        QTest::newRow("more bytes at the end") << 0;
        QTest::newRow("insert before them") << 1;
        QTest::newRow("remove over them") << 2;
        QTest::newRow("their end removed, then more bytes") << 3;
        QTest::newRow("clear") << 4;
    }
    // Bytes shared out read the same whatever the store does next; bytes
    // arriving after them go into the same chunk, copying nothing; only
    // bytes that end where their chunk's bytes end are shared.
    void sharedBytesStayAsTheyWere()
    {
        QFETCH(int, edit);
        TByteStore store;
        const QByteArray first(100000, 'a');
        const QByteArray second = QByteArray(5000, 'b') + QByteArray(5000, 'c');
        store.Insert(0, first.constData(), first.size());
        store.Insert(store.Size(), second.constData(), second.size());
        const char* bytes = nullptr;
        // Refused, because the second insert went into the same chunk and its bytes follow these;
        // the 10000 bytes of second do end there and can be shared.
        QVERIFY(!store.Share(0, first.size(), &bytes));
        const std::shared_ptr<const char> memory = store.Share(first.size(), second.size(), &bytes);
        QVERIFY(memory);
        QCOMPARE(QByteArrayView(bytes, second.size()), QByteArrayView(second));
        const QByteArray more(3000, 'd');
        switch (edit) {
        case 0: {
            store.Insert(store.Size(), more.constData(), more.size());
            const char* after = nullptr;
            // The same owner and an address exactly 10000 bytes further on show that the new bytes
            // were appended in place, without moving the old ones.
            QCOMPARE(store.Share(store.Size() - more.size(), more.size(), &after), memory);
            QCOMPARE(after, bytes + second.size());
            break;
        }
        case 1:
            store.Insert(10, more.constData(), more.size());
            break;
        case 2:
            // Covers positions 99990 to 105990: the last 10 bytes of first, all 5000 of b and 990
            // of c, so the cut both begins before the shared range and ends inside it.
            store.Remove(first.size() - 10, 6000);
            break;
        case 3: {
            // The chunk is filled up, then loses its end with the chunk after
            // it: that end's bytes stay where they were, and so stay shared.
            const QByteArray big(3 << 20, 'e');
            store.Insert(store.Size(), big.constData(), big.size());
            store.Remove(first.size() + 5000, store.Size() - first.size() - 5000);
            // These bytes belong where the c bytes stood in the text, but may not be written over
            // them in memory, as they are still shared.
            store.Insert(store.Size(), more.constData(), more.size());
            QCOMPARE(store.Mid(store.Size() - more.size(), more.size()), more);
            break;
        }
        default:
            store.Clear();
        }
        // Reached after each kind of edit. After a clear the store no longer needs the bytes, and
        // memory is what keeps the pointer valid.
        QCOMPARE(QByteArrayView(bytes, second.size()), QByteArrayView(second));
    }

    void clearGivesTheMemoryBack()
    {
        TByteStore store;
        const QByteArray bytes(3 * TByteStore::kChunk, 'x');
        store.Insert(0, bytes.constData(), bytes.size());
        QVERIFY(store.MemoryBytes() >= bytes.size());
        store.Clear();
        QCOMPARE(store.Size(), 0);
        QCOMPARE(store.ChunkCount(), 0);
        // Less than was stored by far, so the chunks have to be released and not merely marked as
        // empty.
        QVERIFY(store.MemoryBytes() < 4096);
        store.Insert(0, "again", 5);
        QCOMPARE(store.Mid(0, 10), QByteArray("again"));
    }
};

QTEST_GUILESS_MAIN(TstByteStore)
#include "tst_bytestore.moc"
