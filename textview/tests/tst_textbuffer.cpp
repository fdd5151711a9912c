/*
 * Checks a text buffer against a plain QByteArray given the same edits: the bytes, the line count
 * and where lines start and end must agree. A small table fixes how line ends are counted, and a
 * long run of random edits compares the two after each step. Another test lets inserts run out of
 * memory in a child process with a limit, and reports what went wrong through the child's result.
 */
#include "memorylimit.h"
#include "textbuffer.h"
#include "textview_reference.h"

#include <QTest>
#include <cstring>
#include <new>

namespace {

// The length is given because the bytes include a NUL, at which a plain C string would end.
const QByteArray kAlphabet("ab \r\n\0\xff\x1b", 8);

// Compares without allocating: memory has run out when this is asked.
bool Same(const TTextBuffer& text, const QByteArray& reference)
{
    // A line is counted after each LF, so an empty text has one line.
    if (text.Size() != reference.size() || text.LineCount() != reference.count('\n') + 1)
        return false;
    // The buffer hands out its bytes in runs, and a run must not be empty or this loop would not
    // advance.
    for (qint64 at = 0; at < text.Size();) {
        qint64 length = 0;
        const char* piece = text.Piece(at, &length);
        if (std::memcmp(piece, reference.constData() + at, size_t(length)) != 0)
            return false;
        at += length;
    }
    // The last line must start right after the last LF: for "a\nb" that is 2. Without an LF there
    // is nothing to compare.
    const qint64 last = reference.lastIndexOf('\n');
    return last < 0 || text.LineStart(text.LineCount() - 1) == last + 1;
}

}  // namespace

class TstTextBuffer : public QObject {
    Q_OBJECT

private slots:
    void lineEnds_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("line");
        QTest::addColumn<qint64>("start");
        QTest::addColumn<qint64>("end");
        QTest::addColumn<qint64>("limit");
        QTest::newRow("CRLF") << QByteArray("ab\r\ncd") << qint64(0) << qint64(0) << qint64(2) << qint64(4);
        QTest::newRow("LF") << QByteArray("ab\ncd") << qint64(0) << qint64(0) << qint64(2) << qint64(3);
        QTest::newRow("lone CR stays in the line")
            << QByteArray("a\rb\n") << qint64(0) << qint64(0) << qint64(3) << qint64(4);
        // One CR belongs to the LF and the one before it is text, so the line ends at 2.
        QTest::newRow("CR CR LF") << QByteArray("a\r\r\n") << qint64(0) << qint64(0) << qint64(2) << qint64(4);
        QTest::newRow("empty line") << QByteArray("\r\n\r\nx") << qint64(1) << qint64(2) << qint64(2) << qint64(4);
        // With no terminator, the end and the limit are both the size of the text.
        QTest::newRow("last line") << QByteArray("a\r\nbc") << qint64(1) << qint64(3) << qint64(5) << qint64(5);
    }
    void lineEnds()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, line);
        QFETCH(qint64, start);
        QFETCH(qint64, end);
        QFETCH(qint64, limit);
        TTextBuffer text;
        text.Insert(0, bytes.constData(), bytes.size());
        QCOMPARE(text.LineStart(line), start);
        QCOMPARE(text.LineEnd(line), end);
        QCOMPARE(text.LineLimit(line), limit);
        QCOMPARE(text.LineOf(start), line);
    }

    // An insert that runs out of memory, wherever it does, leaves the bytes
    // and the lines as they were and keeps no memory.
    void aFailedInsertChangesNothingAndKeepsNothing()
    {
#ifdef __SANITIZE_ADDRESS__
        QSKIP("AddressSanitizer reserves more address space than any limit leaves");
#endif
        // Results 1 and 4 mean that the contents differ, 2 that retries took memory or changed the
        // text, 3 that the reference would have to grow, 5 that too few sizes ran out and 6 that a
        // retry succeeded.
        const int result = InChildWithMemoryLimit(24 << 20, [] {
            TTextBuffer text;
            QByteArray reference;
            // Reserved ahead, so that inserting into the reference needs no memory later on.
            reference.reserve(40 << 20);
            int failures = 0;
            // Once a large insert has failed, smaller ones still find room, and so run out at
            // other points.
            for (const qint64 size : {qint64(3) << 20, qint64(1) << 20, qint64(256) << 10, qint64(65536)}) {
                QByteArray piece(qsizetype(size), 'a');
                // An LF at 5, 14, 23 and so on makes the record of the lines grow along with the
                // bytes.
                for (qsizetype i = 5; i < piece.size(); i += 9)
                    piece[i] = '\n';
                for (int attempt = 0; attempt < 1000; ++attempt) {
                    const qint64 at = reference.size() / 3;
                    const auto insert = [&] {
                        try {
                            text.Insert(at, piece.constData(), piece.size());
                            return true;
                        } catch (const std::bad_alloc&) {
                            return false;
                        }
                    };
                    if (insert()) {
                        // Checked before the insert, which would otherwise allocate.
                        if (reference.size() + piece.size() > reference.capacity())
                            return 3;
                        reference.insert(at, piece);
                        continue;
                    }
                    if (!Same(text, reference))
                        return 1;
                    // Failing again and again takes no more memory: a failed
                    // insert keeps nothing.
                    const qint64 after = AddressSpaceBytes();
                    // The position and the bytes are those that just failed, and nothing was freed
                    // since, so success here is an error.
                    for (int again = 0; again < 20; ++again)
                        if (insert())
                            return 6;
                    if (AddressSpaceBytes() > after || !Same(text, reference))
                        return 2;
                    ++failures;
                    break;
                }
            }
            if (!Same(text, reference))
                return 4;
            return failures >= 3 ? 0 : 5;
        });
        QCOMPARE(result, 0);
    }

    void storeFollowsAReferenceUnderRandomEdits()
    {
        // The fixed seed gives the same edits in each run.
        QRandomGenerator random(20261215);
        TTextBuffer store;
        QByteArray reference;
        for (int step = 0; step < 3000; ++step) {
            // The position can equal the size, which appends.
            const qint64 at = random.bounded(int(reference.size()) + 1);
            if (random.bounded(3) == 0 && !reference.isEmpty()) {
                // At most 40 bytes go, and none past the end: at the end itself the count is 0.
                // Inserts bring 1 to 29 bytes and are twice as likely, so the text grows.
                const qint64 count = random.bounded(int(std::min<qint64>(reference.size() - at, 40)) + 1);
                store.Remove(at, count);
                reference.remove(at, count);
            } else {
                const QByteArray bytes = RandomBytes(random, random.bounded(1, 30), kAlphabet);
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
            // The CR before an LF is left out only when it lies in this line. On an empty line lf
            // equals start, and lf - 1 would be the line before or -1.
            const qint64 end = (lf > start && reference[lf - 1] == '\r') ? lf - 1 : limit;
            QCOMPARE(store.LineEnd(line), end);
            QCOMPARE(store.LineOf(start), line);
            // Here limit is the place of the LF itself, so the next line starts one further.
            start = limit + 1;
        }
    }
};

QTEST_GUILESS_MAIN(TstTextBuffer)
#include "tst_textbuffer.moc"
