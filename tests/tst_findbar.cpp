/*
 * Drives the find bar with key events and compares its label, its Match() offset and the view's
 * Confirmed signal with offsets worked out from the raw bytes. Four tests use a view that init()
 * builds anew and the bar taken from it; the last opens the real window and feeds it from a peer.
 * A test puts in data, opens the bar with Ctrl+F, sets the check boxes it needs and then types the
 * pattern. Counting goes on while the event loop runs, so the label is polled first and the values
 * that go with it are read after.
 */
#include "findbar.h"
#include "hextext.h"
#include "textview.h"
#include "viewfixture.h"
#include "windowfixture.h"

#include <QCheckBox>
#include <QLabel>
#include <QLineEdit>
#include <QSignalSpy>
#include <QTest>
#include <memory>

namespace {

// Where `pattern` is in `bytes`, overlapping matches included.
QList<qint64> Matches(const QByteArray& bytes, const QByteArray& pattern)
{
    // Going on from i + 1, not from the end of the match, is what finds overlaps: "aa" in "aaa"
    // gives 0 and 1. The loop ends when indexOf gives -1.
    QList<qint64> at;
    for (qsizetype i = bytes.indexOf(pattern); i >= 0; i = bytes.indexOf(pattern, i + 1))
        at << i;
    return at;
}

QString MatchWords(qint64 number, qint64 total, qint64 offset)
{
    return QStringLiteral("Match %1 of %2 at offset %3").arg(number).arg(total).arg(offset);
}

// Random letters with `pattern` laid across each border between the view's
// chunks and at a few other places.
QByteArray BytesWithMatches(const QByteArray& pattern)
{
    QByteArray bytes(3 * TByteStore::kChunk + 1000, Qt::Uninitialized);
    // A fixed start value gives the same bytes in each run. The letters go from a to t, so a
    // pattern with z or Q in it occurs only where it is laid below.
    quint32 state = 12345;
    for (char& c : bytes) {
        state = state * 1103515245 + 12345;
        c = char('a' + (state >> 16) % 20);
    }
    // With a pattern of four bytes, the match at kChunk - 2 has two bytes on each side of the
    // border, and the one at 2 * kChunk - 1 has one before it and three after.
    for (const qint64 at : {qint64(7), TByteStore::kChunk - 2, 2 * TByteStore::kChunk - 1, qint64(5000000)})
        bytes.replace(at, pattern.size(), pattern);
    return bytes;
}

}  // namespace

class TstFindBar : public QObject {
    Q_OBJECT
private slots:
    void init()
    {
        view_ = std::make_unique<TTextView>(nullptr);
        QVERIFY(ShowFocusedView(*view_, QSize(600, 300)));
        // A plain pointer that cleanup() does not reset, so it must be fetched again from each new
        // view.
        bar_ = view_->FindBar();
    }
    void cleanup() { view_.reset(); }

    void stepsThroughEveryMatchFromTheCaret();
    void refusesABadHexPattern_data();
    void refusesABadHexPattern();
    void matchesTextInEitherCaseOrHexBytes_data();
    void matchesTextInEitherCaseOrHexBytes();
    void escapeClosesAndGivesTheFocusBack();
    void countsMatchesOfDataStillArriving();

private:
    void Type(const QString& pattern)
    {
        // The first key replaces the selected text, so a second call does not add to the old
        // pattern.
        bar_->Edit_find->selectAll();
        QTest::keyClicks(bar_->Edit_find, pattern);
    }

    std::unique_ptr<TTextView> view_;
    TFindBar* bar_ = nullptr;
};

void TstFindBar::stepsThroughEveryMatchFromTheCaret()
{
    const QByteArray pattern = "zzQz";
    const QByteArray bytes = BytesWithMatches(pattern);
    const QList<qint64> expected = Matches(bytes, pattern);
    QCOMPARE(expected.size(), 4);
    view_->Append(bytes);
    // An empty selection past the match at 7, so that the second match is the first one shown.
    view_->Select(100, 100);
    QSignalSpy told(view_.get(), &TTextView::Confirmed);
    QTest::keyClick(view_.get(), Qt::Key_F, Qt::ControlModifier);
    QVERIFY(bar_->isVisible());
    QCOMPARE(QApplication::focusWidget(), bar_->Edit_find);
    Type(QString::fromLatin1(pattern));
    // From the caret on: the match before it comes last.
    QTRY_COMPARE(bar_->Label_match->text(), MatchWords(2, 4, expected[1]));
    QCOMPARE(bar_->Match(), expected[1]);
    // Marked, not selected: data goes on arriving at the caret.
    QCOMPARE(view_->SelectionStart(), 100);
    QCOMPARE(view_->SelectionEnd(), 100);
    QTRY_VERIFY(told.contains({MatchWords(2, 4, expected[1])}));
    // The view below the bar is above the bar.
    QVERIFY(view_->viewport()->geometry().bottom() < bar_->geometry().top());
    // From index 1, Return goes to 2 and 3, wraps to 0 and comes back to 1. Shift+F3 below then
    // goes to 0, wraps to 3 and goes on to 2.
    for (const int next : {2, 3, 0, 1}) {
        QTest::keyClick(bar_->Edit_find, Qt::Key_Return);
        QTRY_COMPARE(bar_->Label_match->text(), MatchWords(next + 1, 4, expected[next]));
        QCOMPARE(bar_->Match(), expected[next]);
    }
    for (const int previous : {0, 3, 2}) {
        QTest::keyClick(bar_->Edit_find, Qt::Key_F3, Qt::ShiftModifier);
        QTRY_COMPARE(bar_->Label_match->text(), MatchWords(previous + 1, 4, expected[previous]));
    }
    QTest::keyClick(bar_->Edit_find, Qt::Key_F3);
    QTRY_COMPARE(bar_->Label_match->text(), MatchWords(4, 4, expected[3]));
    // F3 in the view steps too.
    view_->setFocus();
    QTest::keyClick(view_.get(), Qt::Key_F3);
    QTRY_COMPARE(bar_->Label_match->text(), MatchWords(1, 4, expected[0]));
    // The w and the spaces cannot occur in letters from a to t with zzQz laid over them.
    Type(QStringLiteral("nowhere in it"));
    QTRY_COMPARE(bar_->Label_match->text(), QStringLiteral("No match"));
    QVERIFY(told.contains({QStringLiteral("No match")}));
}

void TstFindBar::refusesABadHexPattern_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::newRow("a letter past F") << "0D 0G";
    QTest::newRow("a lone digit") << "0D A";
    QTest::newRow("a prefix alone") << "0D 0x";
}

void TstFindBar::refusesABadHexPattern()
{
    QFETCH(QString, pattern);
    // Data that a lenient search would find something in: the text "0D 0G" stands there as typed,
    // and the bytes 0D 0A at the start would answer to "0D A" or to the valid 0D alone.
    view_->Append("\r\n0D 0G");
    QTest::keyClick(view_.get(), Qt::Key_F, Qt::ControlModifier);
    bar_->CheckBox_hexBytes->setChecked(true);
    QSignalSpy told(view_.get(), &TTextView::Confirmed);
    Type(pattern);
    // The hex parser's own words, with the place of the fault.
    const QString message = ParseHexText(pattern).Message();
    QVERIFY(!message.isEmpty());
    QCOMPARE(bar_->Label_match->text(), message);
    QVERIFY(told.contains({message}));
    QVERIFY(!bar_->Marking());
    QCOMPARE(bar_->Match(), -1);
}

void TstFindBar::matchesTextInEitherCaseOrHexBytes_data()
{
    QTest::addColumn<QString>("pattern");
    QTest::addColumn<bool>("matchCase");
    QTest::addColumn<bool>("hex");
    QTest::addColumn<QList<qint64>>("expected");
    QTest::newRow("either case") << "ok" << false << false << QList<qint64>{4, 14};
    QTest::newRow("this case") << "OK" << true << false << QList<qint64>{14};
    QTest::newRow("hex bytes") << "0d 0A" << false << true << QList<qint64>{2, 6, 12, 16};
    QTest::newRow("hex with prefixes") << "0x00 0x01" << false << true << QList<qint64>{18};
}

void TstFindBar::matchesTextInEitherCaseOrHexBytes()
{
    QFETCH(QString, pattern);
    QFETCH(bool, matchCase);
    QFETCH(bool, hex);
    QFETCH(QList<qint64>, expected);
    // The length is given because a zero byte would end the string early. The line ends are at 2,
    // 6, 12 and 16, "ok" is at 4, "OK" at 14, and the bytes 00 01 are the last two, at 18.
    view_->Append(QByteArray("AT\r\nok\r\nAT+X\r\nOK\r\n\0\1", 20));
    view_->Select(0, 0);
    QTest::keyClick(view_.get(), Qt::Key_F, Qt::ControlModifier);
    bar_->CheckBox_matchCase->setChecked(matchCase);
    bar_->CheckBox_hexBytes->setChecked(hex);
    Type(pattern);
    for (qsizetype i = 0; i < expected.size(); ++i) {
        QTRY_COMPARE(bar_->Label_match->text(), MatchWords(i + 1, expected.size(), expected[i]));
        QTest::keyClick(bar_->Edit_find, Qt::Key_Return);
    }
}

void TstFindBar::escapeClosesAndGivesTheFocusBack()
{
    view_->Append("one two one");
    QTest::keyClick(view_.get(), Qt::Key_F, Qt::ControlModifier);
    Type(QStringLiteral("one"));
    QTRY_VERIFY(bar_->Label_match->text().startsWith(QStringLiteral("Match 1 of 2")));
    QVERIFY(view_->viewport()->height() < view_->contentsRect().height());
    QTest::keyClick(bar_->Edit_find, Qt::Key_Escape);
    QVERIFY(!bar_->isVisible());
    QCOMPARE(QApplication::focusWidget(), view_.get());
    QCOMPARE(view_->viewport()->height(), view_->contentsRect().height());
    QVERIFY(!bar_->Marking());
    QCOMPARE(view_->Buffer().Mid(0, 11), QByteArray("one two one"));
}

void TstFindBar::countsMatchesOfDataStillArriving()
{
    // The real window, reading from a real peer while the bar counts.
    window::StartApplication();
    QVERIFY(window::OpenForm());
    Peer peer;
    QVERIFY(window::ConnectTo(peer));
    TMemo* memo = Form1->Memo1;
    TFindBar* bar = memo->FindBar();
    peer.send("first $OK$ line\r\n");
    QVERIFY(window::WaitFor([&] { return memo->Buffer().Size() == 17; }));
    memo->setFocus();
    QTest::keyClick(memo, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(bar->Edit_find, QStringLiteral("$OK$"));
    QTRY_COMPARE(bar->Label_match->text(), MatchWords(1, 1, 6));
    // Matches that arrive, one cut between two sends, are counted.
    QByteArray more;
    for (int i = 0; i < 2000; ++i)
        more += "line " + QByteArray::number(i) + " $OK$\r\n";
    // Two bytes past the start of a match near the middle: "$O" goes with the first send and "K$"
    // with the second. The first count therefore leaves this match out, and the final one has all
    // 2000 and the one at offset 6.
    const qsizetype cut = more.indexOf("$OK$", more.size() / 2) + 2;
    peer.send(more.left(cut));
    QTRY_COMPARE(bar->Label_match->text(), MatchWords(1, 1 + Matches(more.left(cut), "$OK$").size(), 6));
    peer.send(more.mid(cut));
    QTRY_COMPARE(bar->Label_match->text(), MatchWords(1, 2001, 6));
    QCOMPARE(bar->Match(), 6);
    QCOMPARE(memo->Buffer().Size(), 17 + more.size());
    QCOMPARE(memo->Buffer().Mid(17, more.size()), more);
    window::CloseForm();
}

QTEST_MAIN(TstFindBar)
#include "tst_findbar.moc"
