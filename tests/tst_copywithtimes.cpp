#include "accessibletextview.h"
#include "backgroundcopy.h"
#include "textview.h"
#include "timedrows.h"
#include "viewfixture.h"
#include "workergate.h"

#include <QApplication>
#include <QClipboard>
#include <QProgressDialog>
#include <QPushButton>
#include <QRandomGenerator>
#include <QSignalSpy>
#include <QTest>
#include <atomic>

namespace {

using CopyGate = TWorkerGate<TBackgroundCopy>;

// Roughly `size` bytes received in pieces of random lengths, a millisecond
// or more apart and now and then a second: lines of random lengths, some
// longer than the view is wide, some with CR LF, and in `coloured` with
// colour sequences among them.
void Receive(TTextView& view, qint64 size, bool coloured, quint32 seed, qint64& time)
{
    QRandomGenerator random(seed);
    QByteArray stream;
    while (stream.size() < size) {
        const int length = random.bounded(10) == 0 ? 100 + random.bounded(400) : random.bounded(60);
        for (int i = 0; i < length; ++i)
            stream += char('a' + random.bounded(26));
        if (coloured && random.bounded(3) == 0)
            stream += "\x1b[3" + QByteArray::number(random.bounded(8)) + "mcolour\x1b[0m";
        // Lines rewritten from below, as far up as a screen of 24 rows
        // lets the cursor go: on a lower screen the line feeds after them
        // pass its last row and add rows.
        if (coloured && random.bounded(50) == 0)
            stream += "\x1b[16Aup" + QByteArray(12, '\n') + "\x1b[16B";
        stream += random.bounded(2) ? "\r\n" : "\n";
    }
    for (qsizetype at = 0; at < stream.size();) {
        const qsizetype piece = std::min<qsizetype>(1 + random.bounded(3000), stream.size() - at);
        time += random.bounded(20) == 0 ? 1500000 : 1000 + random.bounded(5000);
        view.Receive(stream.mid(at, piece), true, time);
        at += piece;
    }
}

// What Copy with times holds, worked out the plain way from the rows the
// view shows: each row's time and the row's bytes within the range.
QString ReferenceCopy(const TTextView& view, qint64 from, qint64 to)
{
    const auto& timed = dynamic_cast<const TTimedRows&>(view.Rows());
    QString text;
    for (qint64 row = timed.RowOf(from); row < timed.RowCount() && timed.Row(row).begin < std::max(to, from + 1);
         ++row) {
        const TViewRows::Span span = timed.Row(row);
        const qint64 begin = std::max(span.begin, from);
        const qint64 end = std::min(span.end, to);
        text += timed.TimeOf(row).leftJustified(TTimedRows::kGutter, QLatin1Char(' ')) +
                view.TextRange(begin, std::max(begin, end)) + QLatin1Char('\n');
    }
    return text;
}

QProgressDialog* Progress(const TTextView& view)
{
    auto* progress = view.findChild<QProgressDialog*>(QStringLiteral("copyProgress"));
    return progress && progress->isVisible() ? progress : nullptr;
}

}  // namespace

class TstCopyWithTimes : public QObject {
    Q_OBJECT
    std::unique_ptr<TTextView> view;
    qint64 time = 1700000000000000;

private slots:
    void initTestCase() { InstallTextViewAccessibility(); }
    void init()
    {
        view = std::make_unique<TTextView>(nullptr);
        QVERIFY(ShowFocusedView(*view, {700, 300}));
        view->ShowTimes(true);
    }
    void cleanup()
    {
        view.reset();
        TBackgroundCopy::BeforePiece = nullptr;
    }

    // Any size of selection, in every way of showing and every form of
    // time, gives the lines of the rows shown; a large one is built on the
    // worker while the window goes on taking data.
    void givesTheRowsShownWithTheirTimes_data()
    {
        QTest::addColumn<int>("mode");
        QTest::addColumn<bool>("paused");
        QTest::addColumn<int>("form");
        QTest::addColumn<qint64>("size");
        QTest::addColumn<bool>("large");
        QTest::addColumn<int>("screenRows");
        const qint64 big = 5 << 20;
        QTest::newRow("text, a few rows")
            << int(TViewMode::Text) << false << int(TTimeForm::OfDay) << big << false << 0;
        QTest::newRow("text") << int(TViewMode::Text) << false << int(TTimeForm::OfDay) << big << true << 0;
        QTest::newRow("text broken at pauses")
            << int(TViewMode::Text) << true << int(TTimeForm::SincePreviousRow) << big << true << 0;
        QTest::newRow("text broken at pauses, a few rows")
            << int(TViewMode::Text) << true << int(TTimeForm::SincePreviousRow) << big << false << 0;
        QTest::newRow("hex") << int(TViewMode::Hex) << false << int(TTimeForm::SinceConnect) << big << true << 0;
        QTest::newRow("terminal") << int(TViewMode::Terminal) << false << int(TTimeForm::OfDay) << big << true << 0;
        QTest::newRow("terminal of 10 screen rows")
            << int(TViewMode::Terminal) << false << int(TTimeForm::OfDay) << big << true << 10;
        QTest::newRow("terminal, a few rows")
            << int(TViewMode::Terminal) << false << int(TTimeForm::OfDay) << big << false << 0;
    }
    void givesTheRowsShownWithTheirTimes()
    {
        QFETCH(int, mode);
        QFETCH(bool, paused);
        QFETCH(int, form);
        QFETCH(qint64, size);
        QFETCH(bool, large);
        QFETCH(int, screenRows);
        view->SetConnectedAt(time);
        if (screenRows > 0)
            view->SetTerminalRows(screenRows);
        Receive(*view, size, mode == int(TViewMode::Terminal), 5, time);
        // Typed bytes, with no time, among them.
        view->Replace(1000, 1000, "typed");
        view->SetMode(TViewMode(mode));
        view->BreakAtPauses(paused);
        view->SetTimeForm(TTimeForm(form));
        const qint64 from = large ? 777 : view->Buffer().Size() / 2 + 3;
        const qint64 to = large ? view->Buffer().Size() - 333 : from + 2000;
        view->Select(from, to);
        const QString expected = ReferenceCopy(*view, from, to);
        QVERIFY(expected.count(QLatin1Char('\n')) > (large ? 10000 : 20));
        QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));
        CopyGate gate;
        QVERIFY(view->CopyWithTimes());
        if (large) {
            // Held on the worker, the window takes data and the copy is
            // still of the rows as they were.
            QVERIFY(view->Copying().Busy());
            QTRY_VERIFY(gate.reached);
            Receive(*view, 100000, false, 9, time);
            view->Replace(from, from + 10, "arrived meanwhile");
            QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("earlier"));
            gate.open = true;
        }
        QTRY_VERIFY_WITH_TIMEOUT(!view->Copying().Busy(), 120000);
        QCOMPARE(QGuiApplication::clipboard()->text().size(), expected.size());
        QVERIFY(QGuiApplication::clipboard()->text() == expected);
    }

    // A long one shows its progress and words of its own, and Cancel
    // leaves the clipboard as it was.
    void aLongOneShowsProgressAndCanBeCancelled()
    {
        Receive(*view, 3 << 20, false, 7, time);
        view->Select(0, view->Buffer().Size());
        QGuiApplication::clipboard()->setText(QStringLiteral("earlier"));
        CopyGate gate;
        QSignalSpy told(view.get(), &TTextView::Confirmed);
        QVERIFY(view->CopyWithTimes());
        QVERIFY(view->Copying().Busy());
        QTRY_VERIFY_WITH_TIMEOUT(Progress(*view), 10000);
        QVERIFY(gate.reached);
        QProgressDialog* progress = Progress(*view);
        QCOMPARE(progress->labelText(),
                 QStringLiteral("Copying the selection with its arrival times to the clipboard..."));
        QVERIFY(progress->value() < progress->maximum());
        const auto cancel = progress->findChildren<QPushButton*>();
        QCOMPARE(cancel.size(), 1);
        QCOMPARE(cancel.first()->text(), QStringLiteral("Cancel"));
        cancel.first()->click();
        QVERIFY(!view->Copying().Busy());
        QTRY_VERIFY(!view->findChild<QProgressDialog*>(QStringLiteral("copyProgress")));
        QCoreApplication::processEvents();
        QCOMPARE(QGuiApplication::clipboard()->text(), QStringLiteral("earlier"));
        QVERIFY(!told.contains({QStringLiteral("copied with times")}));
        // Let run, the same copy ends on the clipboard and is told.
        gate.open = true;
        const QString expected = ReferenceCopy(*view, 0, view->Buffer().Size());
        QVERIFY(view->CopyWithTimes());
        QTRY_VERIFY_WITH_TIMEOUT(!view->Copying().Busy(), 120000);
        QVERIFY(QGuiApplication::clipboard()->text() == expected);
        QVERIFY(told.contains({QStringLiteral("copied with times")}));
    }
};

QTEST_MAIN(TstCopyWithTimes)
#include "tst_copywithtimes.moc"
