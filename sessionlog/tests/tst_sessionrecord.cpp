// The session record on its own: rows, their bytes and times, what goes
// when the budget is reached and what stays, the cells' texts, and the
// table that catches up with the record in batches.
#include "commitgate.h"
#include "pcapngsave.h"
#include "referencerecord.h"
#include "sessioncells.h"
#include "sessionmodel.h"
#include "sessionrecord.h"

#include "filebytes.h"
#include "pcapngreader.h"
#include "shark.h"

#include <QCryptographicHash>
#include <QDir>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>
#include <cstring>
#include <memory>
#include <netinet/in.h>

namespace {

TEndpoint Loopback(quint16 localPort, quint16 remotePort)
{
    TEndpoint info;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(localPort);
    info.local = TSocketAddress::FromRaw(reinterpret_cast<sockaddr*>(&address), sizeof address);
    address.sin_port = htons(remotePort);
    info.peer = TSocketAddress::FromRaw(reinterpret_cast<sockaddr*>(&address), sizeof address);
    return info;
}

QByteArray Pattern(qsizetype size, int seed)
{
    QByteArray bytes(size, Qt::Uninitialized);
    for (qsizetype i = 0; i < size; ++i)
        bytes[i] = char((i * 31 + seed * 7 + i / 251) & 0xff);
    return bytes;
}

// Everything a replay tells, as text, one line each.
class Transcript : public TSessionObserver {
public:
    QStringList lines;
    void Opened(qint64, const TEndpoint& connection) override
    {
        lines << QStringLiteral("opened %1 %2").arg(connection.local.Endpoint(), connection.peer.Endpoint());
    }
    void Passed(qint64, TPassKind kind, QByteArrayView bytes) override
    {
        lines << QStringLiteral("%1 %2")
                     .arg(kind == TPassKind::Sent ? "sent" : "received")
                     .arg(QString::fromLatin1(QCryptographicHash::hash(bytes, QCryptographicHash::Md5).toHex()));
    }
    void Ended(qint64, TEndKind how) override { lines << QStringLiteral("ended %1").arg(int(how)); }
    void Noted(qint64, const QString& text) override { lines << QStringLiteral("noted ") + text; }
    void Redirected(qint64, const TSocketAddress& peer) override { lines << QStringLiteral("to ") + peer.Endpoint(); }
    bool takesUnread = false;
    bool TakesUnreadFiles() const override { return takesUnread; }
    void SentUnread(qint64, qint64 count) override { lines << QStringLiteral("unread %1").arg(count); }
};

// Where two records differ in the rows both hold, or "" when they do not.
QString Difference(const TSessionRecord& record, const TReferenceRecord& reference)
{
    if (record.End() != reference.End())
        return QStringLiteral("%1 rows against %2").arg(record.End()).arg(reference.End());
    for (qint64 serial = std::max(record.Begin(), reference.Begin()); serial < record.End(); ++serial) {
        const TSessionRow a = record.Row(serial);
        const TSessionRow b = reference.Row(serial);
        if (a.kind != b.kind || a.time != b.time || a.bytes != b.bytes || a.response != b.response ||
            a.count != b.count || a.how != b.how || a.connection != b.connection)
            return QStringLiteral("row %1 differs").arg(serial);
        const TEndpoint* x = record.Connection(a.connection);
        const TEndpoint* y = reference.Connection(b.connection);
        if (!x != !y || (x && (x->local.Endpoint() != y->local.Endpoint() || x->peer.Endpoint() != y->peer.Endpoint())))
            return QStringLiteral("row %1's connection differs").arg(serial);
    }
    return QString();
}

}  // namespace

Q_DECLARE_METATYPE(TRowKind)

class TstSessionRecord : public QObject {
    Q_OBJECT

private slots:
    void sameRowsAsTheRecordBefore_data()
    {
        QTest::addColumn<int>("seed");
        QTest::addColumn<qint64>("budget");
        QTest::addColumn<int>("largest");
        QTest::addColumn<int>("steps");
        const qint64 block = TSessionRecord::kBlock;
        QTest::newRow("small chunks, far over the budget") << 1 << 3 * block << 200 << 200000;
        QTest::newRow("chunks over several blocks") << 2 << 3 * block << (9 << 20) << 300;
        QTest::newRow("a budget never reached") << 3 << (qint64(1) << 30) << (64 << 10) << 5000;
        QTest::newRow("rows of a few bytes, the least budget") << 4 << 2 * block << 4 << 400000;
    }
    // The record's compact rows against the record as it was, fed the same
    // session of random events, chunks and memory shared: every row both
    // hold is the same row, with its bytes, times, values and connection,
    // neither goes over the budget, and the compact one holds as many rows.
    void sameRowsAsTheRecordBefore()
    {
        QFETCH(int, seed);
        QFETCH(qint64, budget);
        QFETCH(int, largest);
        QFETCH(int, steps);
        QRandomGenerator random{quint32(seed)};
        TSessionRecord record(budget);
        TReferenceRecord reference(budget);
        constexpr qint64 capacity = 1 << 20;
        std::shared_ptr<char> memory;
        qint64 used = capacity;
        qint64 time = 0;
        quint16 port = 40000;
        const auto both = [&](const auto& call) {
            call(static_cast<TSessionObserver&>(record));
            call(static_cast<TSessionObserver&>(reference));
        };
        for (int step = 0; step < steps; ++step) {
            time += random.bounded(1000);
            const int event = random.bounded(100);
            if (event < 3) {
                const TEndpoint endpoint = Loopback(port++, 502);
                both([&](TSessionObserver& to) { to.Opened(time, endpoint); });
            } else if (event < 5) {
                const TEndKind how = TEndKind(random.bounded(3));
                both([&](TSessionObserver& to) { to.Ended(time, how); });
            } else if (event < 8) {
                const QString text = QStringLiteral("note %1").arg(step);
                both([&](TSessionObserver& to) { to.Noted(time, text); });
            } else if (event < 9) {
                const TSocketAddress peer = Loopback(0, port++).peer;
                both([&](TSessionObserver& to) { to.Redirected(time, peer); });
            } else if (event < 10) {
                const qint64 count = random.bounded(1 << 30);
                both([&](TSessionObserver& to) { to.SentUnread(time, count); });
            } else {
                const TPassKind kind = event < 40 ? TPassKind::Sent : TPassKind::Received;
                const QByteArray bytes = Pattern(random.bounded(largest + 1), step);
                both([&](TSessionObserver& to) { to.Passed(time, kind, bytes); });
                if (random.bounded(2) && bytes.size() <= capacity) {
                    if (used + bytes.size() > capacity) {
                        memory = std::shared_ptr<char>(new char[capacity], std::default_delete<char[]>());
                        used = 0;
                    }
                    char* held = memory.get() + used;
                    std::memcpy(held, bytes.constData(), size_t(bytes.size()));
                    used += bytes.size();
                    record.Refer(memory, capacity, held, bytes.size());
                    reference.Refer(memory, capacity, held, bytes.size());
                }
            }
            QVERIFY(record.MemoryBytes() <= budget);
            QVERIFY(reference.MemoryBytes() <= budget);
            if (step % 9973 == 0 || step == steps - 1) {
                const QString difference = Difference(record, reference);
                QVERIFY2(difference.isEmpty(), qPrintable(difference));
            }
        }
        QCOMPARE(record.Lost(), 0);
        QVERIFY(record.Begin() <= reference.Begin());
        if (budget < (qint64(1) << 30))
            QVERIFY(reference.Begin() > 0);
    }

    // Messages cut from reads another holder keeps are read there, each at
    // its place in the read, so the record's own blocks do not grow with
    // them; a message begun in an earlier read keeps its own bytes, and so
    // do a read's rows when its memory is not shared.
    void messagesReadWhereTheReadIsHeld()
    {
        TSessionRecord record(qint64(1) << 30);
        record.Opened(1, Loopback(40007, 502));
        constexpr qint64 capacity = 1 << 20;
        constexpr qsizetype readSize = 64 << 10;
        QRandomGenerator random{7};
        std::vector<char> buffer(readSize);
        std::vector<QByteArray> expected;
        std::vector<const char*> where;
        std::shared_ptr<char> memory;
        qint64 used = capacity;
        qint64 memories = 0;
        QByteArray pending;
        for (int read = 0; read < 160; ++read) {
            const QByteArray bytes = Pattern(readSize, read);
            std::memcpy(buffer.data(), bytes.constData(), size_t(readSize));
            const bool shared = read % 40 != 39;
            if (shared && used + readSize > capacity) {
                memory = std::shared_ptr<char>(new char[capacity], std::default_delete<char[]>());
                used = 0;
                ++memories;
            }
            char* held = shared ? memory.get() + used : nullptr;
            // The message pending from the read before ends in this one.
            qsizetype at = random.bounded(100);
            const QByteArray first = pending + bytes.first(at);
            record.Passed(read, TPassKind::Received, first);
            expected.push_back(first);
            where.push_back(nullptr);
            while (true) {
                const qsizetype size = 1 + random.bounded(200);
                if (at + size > readSize)
                    break;
                record.Passed(read, TPassKind::Received, QByteArrayView(buffer.data() + at, size));
                expected.push_back(bytes.sliced(at, size));
                where.push_back(held ? held + at : nullptr);
                at += size;
            }
            pending = bytes.sliced(at);
            if (shared) {
                std::memcpy(held, bytes.constData(), size_t(readSize));
                used += readSize;
            }
            record.ReferRead(shared ? memory : nullptr, capacity, held, buffer.data(), readSize);
            std::memset(buffer.data(), 0, size_t(readSize));
        }
        QCOMPARE(record.End(), qint64(expected.size()) + 1);
        for (qint64 serial = 1; serial < record.End(); ++serial) {
            const TSessionRow row = record.Row(serial);
            QCOMPARE(row.bytes, QByteArrayView(expected[size_t(serial - 1)]));
            // The buffer read into was emptied after each read: a row that
            // kept its own bytes shows them all the same.
            if (where[size_t(serial - 1)])
                QCOMPARE(static_cast<const void*>(row.bytes.data()),
                         static_cast<const void*>(where[size_t(serial - 1)]));
        }
        // Ten MiB received: a block of its own, the memories shared, the
        // rows, and the few messages each read began.
        QVERIFY2(record.MemoryBytes() < TSessionRecord::kBlock + memories * capacity + record.End() * 64,
                 qPrintable(QString::number(record.MemoryBytes())));
    }

    // Rows in order with their kinds, bytes, connection and times; the
    // response time only on the first chunk received after a send, from the
    // last chunk sent.
    void rowsAndResponseTimes()
    {
        TSessionRecord record(qint64(64) << 20);
        TSessionTap tap;
        tap.Attach(&record);
        tap.Note(QStringLiteral("Connecting with 127.0.0.1 port 502"));
        tap.Open(Loopback(40000, 502));
        tap.Pass(TPassKind::Sent, "first");
        QTest::qWait(2);
        tap.Pass(TPassKind::Sent, "second");
        QTest::qWait(5);
        tap.Pass(TPassKind::Received, "answer");
        tap.Pass(TPassKind::Received, "more");
        tap.End(TEndKind::ByDevice);
        tap.Note(QStringLiteral("after"));
        QCOMPARE(record.Begin(), 0);
        QCOMPARE(record.End(), 8);
        const QList<TRowKind> kinds{TRowKind::Noted,    TRowKind::Opened,   TRowKind::Sent,  TRowKind::Sent,
                                    TRowKind::Received, TRowKind::Received, TRowKind::Ended, TRowKind::Noted};
        qint64 before = 0;
        for (qint64 serial = 0; serial < record.End(); ++serial) {
            const TSessionRow row = record.Row(serial);
            QCOMPARE(row.kind, kinds[serial]);
            QVERIFY(row.time >= before);
            before = row.time;
            QCOMPARE(row.connection, serial == 0 || serial == 7 ? -1 : 0);
        }
        QCOMPARE(QString::fromUtf8(record.Row(0).bytes), QStringLiteral("Connecting with 127.0.0.1 port 502"));
        QCOMPARE(record.Row(3).bytes, QByteArrayView("second"));
        QCOMPARE(record.Row(4).bytes, QByteArrayView("answer"));
        QCOMPARE(record.Row(4).response, record.Row(4).time - record.Row(3).time);
        QVERIFY(record.Row(4).response >= 5000);
        QCOMPARE(record.Row(5).response, -1);
        QCOMPARE(record.Row(2).response, -1);
        QCOMPARE(record.Row(6).how, TEndKind::ByDevice);
        QCOMPARE(record.Connection(0)->peer.Port(), 502);
        tap.Detach(&record);
    }

    // A chunk larger than a block is kept whole, over rows of a block each;
    // zero bytes and every byte value are kept as they came.
    void largeChunksAndEveryByte()
    {
        TSessionRecord record(qint64(64) << 20);
        TSessionTap tap;
        tap.Attach(&record);
        tap.Open(Loopback(1, 2));
        QByteArray all(256, Qt::Uninitialized);
        for (int i = 0; i < 256; ++i)
            all[i] = char(i);
        const QByteArray large = Pattern(TSessionRecord::kBlock * 2 + 17, 3);
        tap.Pass(TPassKind::Received, all);
        tap.Pass(TPassKind::Sent, large);
        QCOMPARE(record.End(), 5);
        QCOMPARE(record.Row(1).bytes, QByteArrayView(all));
        QByteArray joined;
        for (qint64 serial = 2; serial < record.End(); ++serial) {
            QCOMPARE(record.Row(serial).kind, TRowKind::Sent);
            QVERIFY(record.Row(serial).bytes.size() <= TSessionRecord::kBlock);
            joined += record.Row(serial).bytes.toByteArray();
        }
        QCOMPARE(joined, large);
        tap.Detach(&record);
    }

    void budget_data()
    {
        QTest::addColumn<qsizetype>("chunk");
        QTest::newRow("64 KiB chunks") << qsizetype(64 << 10);
        QTest::newRow("chunks that leave a block's end unused") << qsizetype(3 << 20);
        QTest::newRow("tiny chunks, rows outweigh bytes") << qsizetype(3);
    }
    // Beyond the budget the oldest rows go, counted; the memory stays within
    // the budget whatever passes; the newest rows keep their bytes intact;
    // a connection whose opening was dropped keeps its addresses, and a
    // replay of the rows held opens it first.
    void budget()
    {
        QFETCH(qsizetype, chunk);
        const qint64 budget = 3 * TSessionRecord::kBlock;
        TSessionRecord record(budget);
        TSessionTap tap;
        tap.Attach(&record);
        tap.Open(Loopback(40001, 1883));
        // Ten budgets' worth of bytes, or for tiny chunks, rows.
        const qint64 passes = chunk < 64 ? 10 * budget / 32 : 10 * budget / chunk;
        for (qint64 pass = 0; pass < passes; ++pass) {
            tap.Pass(pass % 2 ? TPassKind::Received : TPassKind::Sent, Pattern(chunk, int(pass)));
            QVERIFY2(record.MemoryBytes() <= budget, qPrintable(QString::number(record.MemoryBytes())));
        }
        QVERIFY(record.Begin() > 0);
        QCOMPARE(record.End(), passes + 1);
        QVERIFY(record.End() - record.Begin() >= 2);
        // Row 1 + n holds pass n.
        for (qint64 serial = record.Begin(); serial < record.End(); ++serial)
            QCOMPARE(record.Row(serial).bytes, QByteArrayView(Pattern(chunk, int(serial - 1))));
        QVERIFY(record.Row(record.Begin()).kind != TRowKind::Opened);
        QVERIFY(record.Connection(0));
        QCOMPARE(record.Connection(0)->peer.Port(), 1883);
        tap.End(TEndKind::Reset);
        Transcript transcript;
        record.Replay(record.Begin(), record.End(), transcript);
        QCOMPARE(transcript.lines.size(), record.End() - record.Begin() + 1);
        QCOMPARE(transcript.lines.first(), QStringLiteral("opened 127.0.0.1:40001 127.0.0.1:1883"));
        QCOMPARE(transcript.lines.last(), QStringLiteral("ended %1").arg(int(TEndKind::Reset)));
        tap.Detach(&record);
    }

    // Received bytes another holder keeps are read there: the record's own
    // copy goes, each piece of memory counts once against the budget however
    // many rows it holds, rows dropped let it go, and only the chunk just
    // received, of the size told, can be pointed elsewhere.
    void receivedBytesReadWhereTheyAreHeld()
    {
        const qint64 budget = 3 * TSessionRecord::kBlock;
        constexpr qsizetype piece = 64 << 10;
        constexpr qint64 capacity = 1 << 20;
        constexpr qsizetype perMemory = capacity / piece;
        TSessionRecord record(budget);
        TSessionTap tap;
        tap.Attach(&record);
        tap.Open(Loopback(40001, 1883));
        std::vector<std::weak_ptr<const char>> memories;
        std::shared_ptr<char> memory;
        const qint64 passes = 10 * budget / piece;
        for (qint64 pass = 0; pass < passes; ++pass) {
            if (pass % perMemory == 0) {
                memory = std::shared_ptr<char>(new char[capacity], std::default_delete<char[]>());
                memories.push_back(memory);
            }
            const QByteArray bytes = Pattern(piece, int(pass));
            char* held = memory.get() + pass % perMemory * piece;
            std::memcpy(held, bytes.constData(), size_t(piece));
            tap.Pass(TPassKind::Received, bytes);
            record.Refer(memory, capacity, held, piece);
            QCOMPARE(static_cast<const void*>(record.Row(record.End() - 1).bytes.data()),
                     static_cast<const void*>(held));
            QVERIFY2(record.MemoryBytes() <= budget, qPrintable(QString::number(record.MemoryBytes())));
            // One block of its own, the first memory once, a few rows.
            if (pass == perMemory - 1)
                QVERIFY(record.MemoryBytes() < TSessionRecord::kBlock + capacity + 4096);
        }
        memory.reset();
        // Far more than the budget's worth of bytes: the record holds the
        // newest memories only.
        QVERIFY(record.Begin() > 0);
        QVERIFY(memories.front().expired());
        QVERIFY(!memories.back().expired());
        for (qint64 serial = record.Begin(); serial < record.End(); ++serial)
            QCOMPARE(record.Row(serial).bytes, QByteArrayView(Pattern(piece, int(serial - 1))));

        const std::shared_ptr<const char> other(new char[capacity], std::default_delete<char[]>());
        const QByteArray sent = Pattern(piece, 7);
        tap.Pass(TPassKind::Received, Pattern(piece, 5));
        record.Refer(other, capacity, other.get(), piece - 1);
        tap.Pass(TPassKind::Sent, sent);
        record.Refer(other, capacity, other.get(), piece);
        QCOMPARE(record.Row(record.End() - 2).bytes, QByteArrayView(Pattern(piece, 5)));
        QCOMPARE(record.Row(record.End() - 1).bytes, QByteArrayView(sent));
        QCOMPARE(other.use_count(), 1);
        tap.Detach(&record);
    }

    // A file's bytes went out unread: a replay tells an observer that takes
    // such sends the count, and one that does not, such as a pcapng save,
    // the note the log's cell shows in their place.
    void fileSentUnreadReplayed_data()
    {
        QTest::addColumn<bool>("takesUnread");
        QTest::addColumn<QString>("told");
        QTest::newRow("taken") << true << QStringLiteral("unread 123456");
        QTest::newRow("noted") << false << QStringLiteral("noted 123,456 bytes of a file, not kept in the log");
    }

    void fileSentUnreadReplayed()
    {
        QFETCH(bool, takesUnread);
        QFETCH(QString, told);
        TSessionRecord record(3 * TSessionRecord::kBlock);
        record.Opened(1, Loopback(40002, 23));
        record.SentUnread(2, 123456);
        record.Ended(3, TEndKind::ByUser);
        QCOMPARE(record.Row(1).kind, TRowKind::SentFile);
        QCOMPARE(sessioncells::Event(record.Row(1), record.Connection(0)),
                 QStringLiteral("123,456 bytes of a file, not kept in the log"));
        Transcript transcript;
        transcript.takesUnread = takesUnread;
        record.Replay(record.Begin(), record.End(), transcript);
        QCOMPARE(transcript.lines, (QStringList{QStringLiteral("opened 127.0.0.1:40002 127.0.0.1:23"), told,
                                                QStringLiteral("ended %1").arg(int(TEndKind::ByUser))}));
    }

    // Connections no row belongs to any more are let go of; the one up now
    // is kept, and so is every one a held row belongs to.
    void connectionsKeptApart()
    {
        const qint64 budget = 3 * TSessionRecord::kBlock;
        TSessionRecord record(budget);
        TSessionTap tap;
        tap.Attach(&record);
        const QByteArray chunk = Pattern(1 << 20, 1);
        for (int connection = 0; connection < 30; ++connection) {
            tap.Open(Loopback(quint16(41000 + connection), 502));
            tap.Pass(TPassKind::Received, chunk);
            tap.End(TEndKind::ByUser);
        }
        QVERIFY(!record.Connection(0));
        for (qint64 serial = record.Begin(); serial < record.End(); ++serial) {
            const TSessionRow row = record.Row(serial);
            QVERIFY(record.Connection(row.connection));
            QCOMPARE(record.Connection(row.connection)->local.Port(), 41000 + int(row.connection));
        }
        tap.Detach(&record);
    }

    // A log that has lost its connection's opening still knows its
    // addresses: its pcapng holds the rows held, between the right ports,
    // in order, and tshark finds nothing malformed.
    void pcapngOfALogThatLostItsStart()
    {
        TSessionRecord record(3 * TSessionRecord::kBlock);
        TSessionTap tap;
        tap.Attach(&record);
        tap.Open(Loopback(40005, 502));
        for (int pass = 0; pass < 40; ++pass)
            tap.Pass(pass % 2 ? TPassKind::Received : TPassKind::Sent, Pattern(1 << 20, pass));
        tap.End(TEndKind::ByUser);
        QVERIFY(record.Row(record.Begin()).kind != TRowKind::Opened);
        QByteArray sent;
        QByteArray received;
        for (qint64 serial = record.Begin(); serial < record.End(); ++serial) {
            const TSessionRow row = record.Row(serial);
            (row.kind == TRowKind::Sent ? sent : received) += row.bytes.toByteArray();
        }
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.pcapng"));
        TPcapngSave save(&record, nullptr);
        QSignalSpy finished(&save, &TPcapngSave::Finished);
        QVERIFY(save.Start(path));
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.first().at(1).toString(), QString());
        QCOMPARE(finished.first().at(2).toLongLong(), record.End() - record.Begin());
        const auto [client, server] = shark::Followed(path);
        QCOMPARE(client.size(), sent.size());
        QVERIFY(client == sent);
        QVERIFY(server == received);
        QCOMPARE(shark::Errors(path), QByteArray());
        const QList<QByteArray> ports =
            shark::Fields(path, {}, QStringLiteral("tcp.len > 0"), {QStringLiteral("tcp.srcport")});
        QVERIFY(ports.contains("40005") && ports.contains("502"));
        tap.Detach(&record);
    }

    // Over datagrams each sender is kept with the rows that follow it: the
    // log says to whom writes go, and its pcapng has each datagram between
    // the addresses it went between.
    void datagramsKeepTheirSenders()
    {
        TSessionRecord record(3 * TSessionRecord::kBlock);
        TSessionTap tap;
        tap.Attach(&record);
        TEndpoint udp = Loopback(5000, 161);
        udp.transport = QStringLiteral("udp");
        udp.accepted = true;
        const TSocketAddress second = Loopback(0, 6000).peer;
        tap.Open(udp);
        tap.Pass(TPassKind::Received, "first");
        tap.Pass(TPassKind::Sent, "to first");
        tap.Redirect(second);
        tap.Pass(TPassKind::Received, "second");
        tap.Pass(TPassKind::Sent, "to second");
        tap.End(TEndKind::ByUser);
        tap.Detach(&record);
        const TSessionRow redirected = record.Row(record.Begin() + 3);
        QCOMPARE(redirected.kind, TRowKind::Redirected);
        QCOMPARE(sessioncells::Event(redirected, record.Connection(redirected.connection)),
                 QStringLiteral("Datagrams from 127.0.0.1:6000, and writes to it"));
        Transcript transcript;
        record.Replay(record.Begin(), record.End(), transcript);
        QCOMPARE(transcript.lines.value(3), QStringLiteral("to 127.0.0.1:6000"));

        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("datagrams.pcapng"));
        TPcapngSave save(&record, nullptr);
        QSignalSpy finished(&save, &TPcapngSave::Finished);
        QVERIFY(save.Start(path));
        QVERIFY(finished.wait(60000));
        const QStringList asData{QStringLiteral("-d"), QStringLiteral("udp.port==5000,data")};
        QCOMPARE(shark::Fields(path, asData, QStringLiteral("udp"),
                               {QStringLiteral("udp.srcport"), QStringLiteral("udp.dstport")}),
                 (QList<QByteArray>{"161\t5000", "5000\t161", "6000\t5000", "5000\t6000"}));
        QCOMPARE(shark::Errors(path,
                               asData + QStringList{QStringLiteral("-o"), QStringLiteral("udp.check_checksum:TRUE")}),
                 QByteArray());
    }

    // Every datagram's row names the device it came from or went to: the
    // connection's peer until another sender is heard, that sender after,
    // also once the row that told of it was dropped; a stream's row none.
    void eachDatagramNamesItsPeer()
    {
        TSessionRecord record(2 * TSessionRecord::kBlock);
        TSessionTap tap;
        tap.Attach(&record);
        TEndpoint udp = Loopback(5000, 161);
        udp.transport = QStringLiteral("udp");
        udp.accepted = true;
        TSocketAddress mapped = Loopback(0, 6000).peer;
        {
            // As a socket of both families gives an IPv4 sender.
            const QByteArray text = QByteArrayLiteral("::ffff:127.0.0.1");
            mapped = ParseHostText(QString::fromLatin1(text), 6000).address;
        }
        tap.Open(udp);
        tap.Pass(TPassKind::Received, "first");
        tap.Pass(TPassKind::Sent, "to first");
        tap.Redirect(mapped);
        tap.Pass(TPassKind::Received, "second");
        tap.Pass(TPassKind::Sent, "to second");
        TSessionModel model(&record, nullptr);
        model.Refresh();
        const auto direction = [&](qint64 serial) {
            return model.RowText(serial).section(u'\t', TSessionModel::Direction, TSessionModel::Direction);
        };
        QCOMPARE(direction(1), QStringLiteral("received from 127.0.0.1:161"));
        QCOMPARE(direction(2), QStringLiteral("sent to 127.0.0.1:161"));
        QCOMPARE(direction(3), QStringLiteral("event"));
        QCOMPARE(direction(4), QStringLiteral("received from 127.0.0.1:6000"));
        QCOMPARE(direction(5), QStringLiteral("sent to 127.0.0.1:6000"));
        QVERIFY(model.RowSpoken(4).startsWith(QStringLiteral("received from 127.0.0.1:6000 6 bytes at ")));
        // Rows enough to drop the sender's own row: those after it still
        // name it.
        const QByteArray large(TSessionRecord::kBlock, 'l');
        for (int i = 0; i < 3; ++i)
            tap.Pass(TPassKind::Received, large);
        QVERIFY(record.Begin() > 3);
        QCOMPARE(record.DatagramPeer(record.End() - 1)->Endpoint(), QStringLiteral("127.0.0.1:6000"));
        const TSocketAddress third = Loopback(0, 7000).peer;
        tap.Redirect(third);
        tap.Pass(TPassKind::Received, "third");
        QCOMPARE(record.DatagramPeer(record.End() - 1)->Endpoint(), QStringLiteral("127.0.0.1:7000"));
        QCOMPARE(record.DatagramPeer(record.End() - 3)->Endpoint(), QStringLiteral("127.0.0.1:6000"));
        tap.End(TEndKind::ByUser);
        // A stream's rows name nobody, also after datagrams.
        tap.Open(Loopback(40000, 502));
        tap.Pass(TPassKind::Received, "stream");
        QVERIFY(!record.DatagramPeer(record.End() - 1));
        model.Refresh();
        QCOMPARE(direction(record.End() - 1), QStringLiteral("received"));
        tap.Detach(&record);
    }

    // A cancel while the file is being made complete, as when the window
    // closes and its wait is cancelled, leaves the old file and tells no end.
    void cancelWhileCommitting()
    {
        TSessionRecord record(3 * TSessionRecord::kBlock);
        TSessionTap tap;
        tap.Attach(&record);
        tap.Open(Loopback(40006, 502));
        tap.Pass(TPassKind::Received, Pattern(1 << 20, 1));
        tap.End(TEndKind::ByDevice);
        QTemporaryDir dir;
        const QString path = dir.filePath(QStringLiteral("log.pcapng"));
        QFile old(path);
        QVERIFY(old.open(QIODevice::WriteOnly));
        old.write("the capture before");
        old.close();
        TCommitGate gate;
        TPcapngSave save(&record, nullptr);
        QSignalSpy finished(&save, &TPcapngSave::Finished);
        QVERIFY(save.Start(path));
        QTRY_VERIFY_WITH_TIMEOUT(gate.Held(), 60000);
        save.Cancel();
        QVERIFY(!gate.Held());
        QVERIFY(!save.Busy());
        QCoreApplication::processEvents();
        QCOMPARE(finished.size(), 0);
        QCOMPARE(FileBytes(path), QByteArray("the capture before"));
        QCOMPARE(QDir(dir.path()).entryList(QDir::Files), QStringList{QStringLiteral("log.pcapng")});
        // The next save is its own, told once.
        gate.Open();
        QVERIFY(save.Start(path));
        QVERIFY(finished.wait(60000));
        QCOMPARE(finished.size(), 1);
        QCOMPARE(finished.first().at(1).toString(), QString());
        const TCaptureRead read = ReadPcapng(FileBytes(path));
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QByteArray payload;
        for (const TCapturedSegment& segment : read.segments)
            payload += segment.payload;
        QVERIFY(payload == Pattern(1 << 20, 1));
        tap.Detach(&record);
    }

    // A file that cannot be made is told at once, and nothing is written.
    void pcapngToAFolderThatIsNot()
    {
        TSessionRecord record(3 * TSessionRecord::kBlock);
        TPcapngSave save(&record, nullptr);
        QVERIFY(!save.Start(QStringLiteral("/nonexistent-folder/log.pcapng")));
        QVERIFY(!save.Error().isEmpty());
        QVERIFY(!save.Busy());
    }

    void text_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qsizetype>("limit");
        QTest::addColumn<QString>("text");
        QTest::addColumn<QString>("hex");
        QTest::newRow("line") << QByteArray("+PONG\r\n") << qsizetype(-1) << "+PONG\\r\\n"
                              << "2B 50 4F 4E 47 0D 0A";
        QTest::newRow("controls and backslash")
            << QByteArray("\x02QPW\x03\\\t\x00\x7f", 9) << qsizetype(-1) << "\\x02QPW\\x03\\\\\\x09\\x00\\x7F"
            << "02 51 50 57 03 5C 09 00 7F";
        QTest::newRow("latin-1") << QByteArray("\xe9\xa0\xff\x85") << qsizetype(-1)
                                 << QString::fromUtf8("\u00e9\u00a0\u00ff\\x85") << "E9 A0 FF 85";
        QTest::newRow("limited") << QByteArray(1000, 'a') << qsizetype(4) << "aaaa ... (996 more bytes)"
                                 << "61 61 61 61 ... (996 more bytes)";
        QTest::newRow("empty") << QByteArray() << qsizetype(4) << ""
                               << "";
    }
    void text()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qsizetype, limit);
        QFETCH(QString, text);
        QFETCH(QString, hex);
        QCOMPARE(sessioncells::Text(bytes, limit), text);
        QCOMPARE(sessioncells::Hex(bytes, limit), hex);
    }

    // The date shows on the first row and where the day changes.
    void timeShowsTheDateWhenItChanges()
    {
        const QDateTime evening(QDate(2026, 12, 19), QTime(23, 59, 59, 250));
        const qint64 late = evening.toMSecsSinceEpoch() * 1000 + 7;
        const qint64 next = late + 1000 * 1000;
        QCOMPARE(sessioncells::Time(late, -1), QStringLiteral("2026-12-19 23:59:59.250"));
        QCOMPARE(sessioncells::Time(late + 1000, late), QStringLiteral("23:59:59.251"));
        QCOMPARE(sessioncells::Time(next, late), QStringLiteral("2026-12-20 00:00:00.250"));
        QCOMPARE(sessioncells::Response(12345), QStringLiteral("12.345 ms"));
    }

    // The table takes new rows in one batch when asked, never one signal per
    // chunk, and gives up dropped rows the same way; a cell shows a bounded
    // prefix while a row's text holds every byte.
    void tableCatchesUpInBatches()
    {
        TSessionRecord record(3 * TSessionRecord::kBlock);
        TSessionModel model(&record, nullptr);
        QSignalSpy inserted(&model, &QAbstractItemModel::rowsInserted);
        QSignalSpy removed(&model, &QAbstractItemModel::rowsRemoved);
        TSessionTap tap;
        tap.Attach(&record);
        tap.Open(Loopback(40002, 20200));
        const QByteArray chunk = Pattern(1000, 9);
        for (int i = 0; i < 500; ++i)
            tap.Pass(TPassKind::Received, chunk);
        QCOMPARE(inserted.size(), 0);
        QCOMPARE(model.rowCount(), 0);
        QCOMPARE(model.Refresh(), 501);
        QCOMPARE(inserted.size(), 1);
        QCOMPARE(model.rowCount(), 501);
        const QString cell = model.data(model.index(1, TSessionModel::Text), Qt::DisplayRole).toString();
        QVERIFY2(cell.endsWith(QStringLiteral(" ... (%1 more bytes)").arg(1000 - sessioncells::kShownBytes)),
                 qPrintable(cell));
        QCOMPARE(model.data(model.index(1, TSessionModel::Count), Qt::DisplayRole).toString(), QStringLiteral("1,000"));
        QCOMPARE(model.data(model.index(1, TSessionModel::Direction), Qt::AccessibleTextRole).toString(),
                 QStringLiteral("received"));
        QCOMPARE(model.data(model.index(0, TSessionModel::Text), Qt::DisplayRole).toString(),
                 QStringLiteral("Connected from 127.0.0.1:40002 to 127.0.0.1:20200"));
        const QStringList cells = model.RowText(1).split(u'\t');
        QCOMPARE(cells.size(), int(TSessionModel::ColumnCount));
        QCOMPARE(cells[TSessionModel::Text], sessioncells::Text(chunk, -1));
        QCOMPARE(cells[TSessionModel::Hex], sessioncells::Hex(chunk, -1));
        // Past the budget: the first rows go in one batch too.
        const QByteArray large = Pattern(1 << 20, 2);
        for (int i = 0; i < 12; ++i)
            tap.Pass(TPassKind::Sent, large);
        QVERIFY(record.Begin() > 0);
        model.Refresh();
        QCOMPARE(removed.size(), 1);
        QCOMPARE(inserted.size(), 2);
        QCOMPARE(model.rowCount(), record.End() - record.Begin());
        QCOMPARE(model.Serial(0), record.Begin());
        tap.Detach(&record);
    }
};

QTEST_MAIN(TstSessionRecord)
#include "tst_sessionrecord.moc"
