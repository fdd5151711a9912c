#include "sessionrecord.h"
#include "timedrows.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QDateTime>
#include <QSignalSpy>
#include <QTest>

namespace {

QString LogTime(qint64 time)
{
    return QDateTime::fromMSecsSinceEpoch(time / 1000).toString(QStringLiteral("HH:mm:ss.zzz"));
}

// The times of the pieces received, as the session record holds them.
QList<qint64> ReceivedTimes()
{
    QList<qint64> times;
    const TSessionRecord& record = *Form1->SessionRecord;
    for (qint64 row = record.Begin(); row < record.End(); ++row)
        if (record.Row(row).kind == TRowKind::Received)
            times << record.Row(row).time;
    return times;
}

const TTimedRows& Timed()
{
    return dynamic_cast<const TTimedRows&>(Form1->Memo1->Rows());
}

}  // namespace

class TstViewTimes : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { window::StartApplication(); }
    void init() { QVERIFY(window::OpenForm()); }
    void cleanup() { window::CloseForm(); }

    void eachRowShowsWhenItsFirstByteCame();
};

void TstViewTimes::eachRowShowsWhenItsFirstByteCame()
{
    Peer peer;
    QVERIFY(window::ConnectTo(peer));
    TMemo* memo = Form1->Memo1;
    const QList<QByteArray> pieces{"first line\r\n", "second ", "half\r\nthird\r\n"};
    QByteArray sent;
    for (const QByteArray& piece : pieces) {
        peer.send(piece);
        sent += piece;
        QVERIFY(window::WaitFor([&] { return memo->Buffer().Size() == sent.size(); }));
        // A piece a millisecond later than the one before, at least.
        const qint64 before = ReceivedTimes().constLast();
        QVERIFY(window::WaitFor([&] { return TSessionTap::Now() / 1000 > before / 1000; }));
    }
    const QList<qint64> times = ReceivedTimes();
    QCOMPARE(times.size(), 3);
    memo->setFocus();
    QSignalSpy told(memo, &TTextView::Confirmed);
    QTest::keyClick(memo, Qt::Key_T, Qt::ControlModifier);
    QVERIFY(memo->TimesShown());
    QVERIFY(told.contains({QStringLiteral("arrival times shown")}));
    // A row's time is its first byte's: the second row began with the
    // second piece, the third row within the third.
    QCOMPARE(Timed().TimeOf(0), LogTime(times[0]));
    QCOMPARE(Timed().TimeOf(1), LogTime(times[1]));
    QCOMPARE(Timed().TimeOf(2), LogTime(times[2]));
    // A screen reader hears the time first.
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(memo)->textInterface();
    QVERIFY(text->text(0, text->characterCount()).startsWith(LogTime(times[0]) + QStringLiteral(" first line")));
    // Drawn beside the bytes, not among them.
    QCOMPARE(memo->Buffer().Mid(0, memo->Buffer().Size()), sent);
    QVERIFY(memo->CaretRectAt(0).left() >= TTimedRows::kGutter * QFontMetrics(memo->font()).horizontalAdvance('M'));
    // Since the connection was made, as the log's opening row has it.
    memo->SetTimeForm(TTimeForm::SinceConnect);
    QVERIFY(Timed().TimeOf(0).trimmed().startsWith(u'+'));
    memo->SetTimeForm(TTimeForm::SincePreviousRow);
    QCOMPARE(Timed().TimeOf(0), QString());
    const qint64 gap = times[1] - times[0];
    QCOMPARE(Timed().TimeOf(1).trimmed(),
             QStringLiteral("+%1.%2").arg(gap / 1000000).arg(gap / 1000 % 1000, 3, 10, QLatin1Char('0')));
    memo->SetTimeForm(TTimeForm::OfDay);
    // What the user types has no time.
    memo->Select(sent.size(), sent.size());
    memo->UserReplace(sent.size(), sent.size(), "typed");
    QCOMPARE(Timed().TimeOf(3), QString());
    // Copy with times: a line a row, each with its time, the row's own
    // line break left out.
    memo->Select(0, memo->Buffer().Size());
    QVERIFY(memo->CopyWithTimes());
    const QString blank(TTimedRows::kGutter, u' ');
    QCOMPARE(QGuiApplication::clipboard()->text(), LogTime(times[0]) + " first line\n" + LogTime(times[1]) +
                                                       " second half\n" + LogTime(times[2]) + " third\n" + blank +
                                                       "typed\n");
    // In hex view too.
    memo->SetHexMode(true);
    QCOMPARE(Timed().TimeOf(0), LogTime(times[0]));
    QTest::keyClick(memo, Qt::Key_T, Qt::ControlModifier);
    QVERIFY(!memo->TimesShown());
    QVERIFY(!dynamic_cast<const TTimedRows*>(&memo->Rows()));
}

QTEST_MAIN(TstViewTimes)
#include "tst_viewtimes.moc"
