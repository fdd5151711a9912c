#include "accessibletextview.h"
#include "readtext.h"
#include "screenrelayout.h"
#include "textview.h"
#include "viewfixture.h"
#include "workergate.h"

#include <QRandomGenerator>
#include <QTest>
#include <atomic>

namespace {

using RelayoutGate = TWorkerGate<TScreenRelayout>;

// Lines as a device console writes them, colours, carriage returns, a
// cursor moved up now and then, cut into pieces received at times of their
// own, now and then after a pause.
QList<QByteArray> Pieces(qint64 size, quint32 seed)
{
    QRandomGenerator random(seed);
    QByteArray stream;
    while (stream.size() < size) {
        const int length = random.bounded(8) == 0 ? 90 + random.bounded(300) : random.bounded(70);
        for (int i = 0; i < length; ++i)
            stream += char('a' + random.bounded(26));
        switch (random.bounded(6)) {
        case 0:
            stream += "\x1b[1;3" + QByteArray::number(random.bounded(8)) + "mbold\x1b[0m";
            break;
        case 1:
            stream += "\r50%\x1b[K";
            break;
        case 2:
            stream += "\x1b[2A\x1b[5Cup\x1b[2B";
            break;
        case 3:
            // Past the last row of a screen lower than 24 rows.
            if (random.bounded(20) == 0)
                stream += "\x1b[16Aup" + QByteArray(12, '\n') + "\x1b[16B";
            break;
        default:
            break;
        }
        stream += random.bounded(2) ? "\r\n" : "\n";
    }
    QList<QByteArray> pieces;
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype piece = std::min<qsizetype>(1 + random.bounded(4000), stream.size() - at);
        pieces << stream.mid(at, piece);
        at += piece;
    }
    return pieces;
}

struct Received {
    QList<QByteArray> pieces;
    QList<qint64> times;
};

void Receive(TTextView& view, const QList<QByteArray>& pieces, Received& record, qint64& time)
{
    for (const QByteArray& piece : pieces) {
        time += record.pieces.size() % 17 == 0 ? 300000 : 2000;
        view.Receive(piece, true, time);
        record.pieces << piece;
        record.times << time;
    }
}

// Every row of one view against the other's, and what a screen reader
// reads of them.
void CompareRows(const TTextView& view, const TTextView& fresh)
{
    QCOMPARE(view.Columns(), fresh.Columns());
    QCOMPARE(view.RowCount(), fresh.RowCount());
    for (qint64 row = 0; row < fresh.RowCount(); ++row) {
        const TViewRows::Span is = view.Row(row);
        const TViewRows::Span was = fresh.Row(row);
        if (is.begin != was.begin || is.end != was.end)
            QFAIL(qPrintable(QStringLiteral("row %1: %2-%3, drawn at that width %4-%5")
                                 .arg(row)
                                 .arg(is.begin)
                                 .arg(is.end)
                                 .arg(was.begin)
                                 .arg(was.end)));
    }
    const TReadText read(view.Rows());
    const TReadText expected(fresh.Rows());
    QCOMPARE(read.Count(), expected.Count());
    const qint64 tail = std::max<qint64>(0, expected.Count() - 100000);
    QCOMPARE(read.Text(tail, expected.Count()), expected.Text(tail, expected.Count()));
}

}  // namespace

class TstViewResize : public QObject {
    Q_OBJECT
    std::unique_ptr<TTextView> view;
    qint64 time = 1700000000000000;

    // A view of the same size and settings, given the same bytes at the
    // same times from the start.
    std::unique_ptr<TTextView> Fresh(const Received& record, QSize size) const
    {
        auto fresh = std::make_unique<TTextView>(nullptr);
        if (!ShowFocusedView(*fresh, size))
            return nullptr;
        fresh->SetConnectedAt(view->Times().At(0));
        fresh->ShowTimes(view->TimesShown());
        fresh->BreakAtPauses(view->BreaksAtPauses());
        fresh->SetMode(view->Mode());
        fresh->SetTerminalRows(view->TerminalRows());
        for (qsizetype i = 0; i < record.pieces.size(); ++i)
            fresh->Receive(record.pieces[i], true, record.times[i]);
        return fresh;
    }

private slots:
    void initTestCase() { InstallTextViewAccessibility(); }
    void init()
    {
        view = std::make_unique<TTextView>(nullptr);
        QVERIFY(ShowFocusedView(*view, {700, 300}));
    }
    void cleanup()
    {
        view.reset();
        TScreenRelayout::BeforePiece = nullptr;
    }

    // After a change of width the rows are those of a view made at that
    // width, in every way of showing, also when data arrived meanwhile,
    // more of it than the window feeds at once, or bytes drawn already
    // were replaced. Meanwhile the window shows the rows of the old width,
    // every byte on one of them, and takes what arrives.
    void rowsAfterAResizeAreThoseOfAViewMadeAtThatWidth_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("times");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<qint64>("meanwhile");
        QTest::addColumn<bool>("edited");
        QTest::addColumn<int>("screenRows");
        const qint64 little = 50000;
        const qint64 much = 3 * TScreenRelayout::kLeftOver;
        QTest::newRow("text") << int(TViewMode::Text) << false << false << little << false << 0;
        QTest::newRow("text with times, broken at pauses")
            << int(TViewMode::Text) << true << true << little << false << 0;
        QTest::newRow("hex with times") << int(TViewMode::Hex) << true << false << little << false << 0;
        QTest::newRow("terminal") << int(TViewMode::Terminal) << false << false << little << false << 0;
        QTest::newRow("terminal with times") << int(TViewMode::Terminal) << true << false << little << false << 0;
        QTest::newRow("terminal of 10 screen rows")
            << int(TViewMode::Terminal) << false << false << little << false << 10;
        QTest::newRow("terminal, much arriving") << int(TViewMode::Terminal) << false << false << much << false << 0;
        QTest::newRow("terminal, edited meanwhile")
            << int(TViewMode::Terminal) << false << false << little << true << 0;
    }
    void rowsAfterAResizeAreThoseOfAViewMadeAtThatWidth()
    {
        QFETCH(int, mode);
        QFETCH(bool, times);
        QFETCH(bool, paused);
        QFETCH(qint64, meanwhile);
        QFETCH(bool, edited);
        QFETCH(int, screenRows);
        Received record;
        if (screenRows > 0)
            view->SetTerminalRows(screenRows);
        view->SetConnectedAt(time);
        view->ShowTimes(times);
        view->BreakAtPauses(paused);
        view->SetMode(TViewMode(mode));
        Receive(*view, Pieces(4 * TScreenRelayout::kLeftOver, 3), record, time);
        const qint64 rowsBefore = view->RowCount();
        const int columnsBefore = view->Columns();
        RelayoutGate gate;
        const QSize size(460, 300);
        view->resize(size);
        QTRY_VERIFY(view->Columns() != columnsBefore);
        const bool terminal = mode == int(TViewMode::Terminal);
        QCOMPARE(view->Relaying(), terminal);
        if (terminal) {
            QTRY_VERIFY(gate.reached);
            // The old rows, every byte on one of them, taking more.
            QCOMPARE(view->RowCount(), rowsBefore);
            Receive(*view, Pieces(meanwhile, 4), record, time);
            const qint64 last = view->Buffer().Size() - 1;
            const TViewRows::Span shown = view->Row(view->RowOf(last));
            QVERIFY(shown.begin <= last && last <= shown.end);
            QVERIFY(!view->viewport()->grab().isNull());
            if (edited) {
                view->Replace(1000, 1010, "replaced");
                record = {};
                record.pieces << view->Buffer().Mid(0, view->Buffer().Size());
                record.times << view->Times().At(0);
                QVERIFY(!view->Relaying());
            }
            QVERIFY(view->Relaying() != edited);
            gate.open = true;
        } else {
            Receive(*view, Pieces(meanwhile, 4), record, time);
        }
        QTRY_VERIFY_WITH_TIMEOUT(!view->Relaying(), 60000);
        // An edit makes every byte's time the first's in the fresh view;
        // the rows compared are the same either way.
        const std::unique_ptr<TTextView> fresh = Fresh(record, size);
        QVERIFY(fresh);
        CompareRows(*view, *fresh);
    }

    // A worker that runs short of memory drawing the new width does not
    // end the program: the drawing is given up, and the view goes on
    // showing every byte on the rows it had and taking what arrives.
    void aWorkerShortOfMemoryGivesTheDrawingUp()
    {
        Received record;
        view->SetConnectedAt(time);
        view->SetMode(TViewMode::Terminal);
        Receive(*view, Pieces(4 * TScreenRelayout::kLeftOver, 5), record, time);
        const qint64 rowsBefore = view->RowCount();
        const int columnsBefore = view->Columns();
        std::atomic<bool> thrown = false;
        TScreenRelayout::BeforePiece = [&](const std::atomic<bool>&) {
            thrown = true;
            throw std::bad_alloc();
        };
        view->resize(460, 300);
        QTRY_VERIFY(view->Columns() != columnsBefore);
        QTRY_VERIFY(thrown);
        QTRY_VERIFY_WITH_TIMEOUT(!view->Relaying(), 60000);
        QCOMPARE(view->RowCount(), rowsBefore);
        Receive(*view, Pieces(50000, 6), record, time);
        const qint64 last = view->Buffer().Size() - 1;
        const TViewRows::Span shown = view->Row(view->RowOf(last));
        QVERIFY(shown.begin <= last && last <= shown.end);
        QVERIFY(!view->viewport()->grab().isNull());
    }
};

QTEST_MAIN(TstViewResize)
#include "tst_viewresize.moc"
