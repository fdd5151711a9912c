#include "pausedialog.h"
#include "menus.h"
#include "pausedrows.h"
#include "sessiontap.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QApplication>
#include <QClipboard>
#include <QLabel>
#include <QSpinBox>
#include <QTest>
#include <QTimer>
#include <algorithm>

class TstViewPauses : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { window::StartApplication(); }
    void init() { QVERIFY(window::OpenForm()); }
    void cleanup() { window::CloseForm(); }

    void rowsBreakWhereThePeerPaused();
    void pauseLengthIsAsked();
    void theMenuTurnsBreakingOnAndAsksTheLength();
};

void TstViewPauses::rowsBreakWhereThePeerPaused()
{
    Peer peer;
    QVERIFY(window::ConnectTo(peer));
    TMemo* memo = Form1->Memo1;
    constexpr qint64 kPause = 40;
    memo->SetPause(kPause);
    // Each piece with whether the peer keeps quiet for longer than the
    // pause before it; one pause falls at a line break, which is a row's
    // end already.
    const QList<std::pair<QByteArray, bool>> pieces{{"one ", false},          {"two ", false}, {"three ", true},
                                                    {"four\r\nfive ", false}, {"six", true},   {"\r\nseven", true},
                                                    {" eight", false}};
    QByteArray sent;
    QList<qint64> starts;
    for (const auto& [piece, quiet] : pieces) {
        if (quiet) {
            const qint64 last = memo->Times().At(sent.size() - 1);
            QVERIFY(window::WaitFor([&] { return TSessionTap::Now() - last > 2 * kPause * 1000; }));
        }
        starts << sent.size();
        peer.send(piece);
        sent += piece;
        QVERIFY(window::WaitFor([&] { return memo->Buffer().Size() == sent.size(); }));
    }
    const QList<QByteArray> before = window::ShownRows(*memo);
    QCOMPARE(before, (QList<QByteArray>{"one two three four", "five six", "seven eight"}));
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(memo)->textInterface();
    const QString read = text->text(0, text->characterCount());

    memo->BreakAtPauses(true);
    // The rows expected, from the times the view itself keeps: a byte
    // starts a row where it came more than the pause after the byte before
    // it, unless a line starts there or its break follows.
    for (qsizetype index = 0; index < starts.size(); ++index)
        if (pieces[index].second)
            QVERIFY2(memo->Times().At(starts[index]) - memo->Times().At(starts[index] - 1) > kPause * 1000,
                     pieces[index].first.constData());
    QList<QByteArray> expected{QByteArray()};
    for (qsizetype at = 0; at < sent.size(); ++at) {
        if (sent[at] == '\r')
            continue;
        if (sent[at] == '\n') {
            expected << QByteArray();
            continue;
        }
        const bool paused = at > 0 && memo->Times().At(at) - memo->Times().At(at - 1) > kPause * 1000;
        if (paused && !expected.constLast().isEmpty())
            expected << QByteArray();
        expected.last() += sent[at];
    }
    QCOMPARE(window::ShownRows(*memo), expected);
    // The breaks that the peer's pauses guarantee, whatever else the
    // machine's load made of the rest.
    QVERIFY(
        std::any_of(expected.begin(), expected.end(), [](const QByteArray& row) { return row.startsWith("three"); }));
    QVERIFY(expected.contains("six"));
    QVERIFY(expected.size() >= 5);
    // Drawn, not inserted: the bytes, Copy and what a screen reader reads
    // are as before.
    QCOMPARE(memo->Buffer().Mid(0, memo->Buffer().Size()), sent);
    QCOMPARE(text->text(0, text->characterCount()), read);
    memo->Select(0, memo->Buffer().Size());
    memo->Copy();
    QVERIFY(window::WaitFor([&] { return QGuiApplication::clipboard()->text() == QString::fromLatin1(sent); }));
    // The caret stands on the row a pause began.
    const qint64 six = sent.indexOf("six");
    QCOMPARE(memo->RowOf(six), qint64(expected.indexOf("six")));
    QCOMPARE(memo->Row(memo->RowOf(six)).begin, six);
    // With times shown each row's time is its first piece's.
    memo->ShowTimes(true);
    QCOMPARE(window::ShownRows(*memo), expected);
    QCOMPARE(memo->Rows().RowCount(), qint64(expected.size()));
    // Hex rows keep their sixteen bytes, as their offsets count.
    memo->ShowTimes(false);
    memo->SetHexMode(true);
    QCOMPARE(memo->Rows().Row(1).begin, 16);
    memo->SetHexMode(false);
    QCOMPARE(window::ShownRows(*memo), expected);
    // A pause longer than any seen breaks nothing.
    memo->SetPause(TPausedRows::kLongestPause);
    QCOMPARE(window::ShownRows(*memo), before);
    memo->BreakAtPauses(false);
    QCOMPARE(window::ShownRows(*memo), before);
}

void TstViewPauses::pauseLengthIsAsked()
{
    TMemo* memo = Form1->Memo1;
    QCOMPARE(memo->Pause(), TPausedRows::kDefaultPause);
    QString label;
    QTimer::singleShot(0, this, [&] {
        QWidget* dialog = QApplication::activeModalWidget();
        QVERIFY(dialog);
        auto* length = dialog->findChild<QSpinBox*>(QStringLiteral("PauseLength"));
        QVERIFY(length);
        QCOMPARE(length->value(), 100);
        QCOMPARE(length->minimum(), 1);
        QCOMPARE(length->maximum(), 3600000);
        auto* name = dialog->findChild<QLabel*>(QStringLiteral("PauseLabel"));
        QCOMPARE(name->buddy(), length);
        label = name->text();
        length->setValue(250);
        QTest::keyClick(length, Qt::Key_Return);
    });
    const std::optional<qint64> asked = AskPause(memo, memo->Pause());
    QCOMPARE(asked, std::optional<qint64>(250));
    memo->SetPause(*asked);
    QVERIFY(label.contains(QStringLiteral("&pause")));
    QCOMPARE(memo->Pause(), 250);
}

// As a user reaches them: the items of the view's context menu.
void TstViewPauses::theMenuTurnsBreakingOnAndAsksTheLength()
{
    TMemo* memo = Form1->Memo1;
    const QString times = QStringLiteral("Arri&val times");
    const QString breaks = QStringLiteral("&Break rows at pauses");
    QVERIFY(window::ContextMenu(memo->viewport(), breaks, times).contains(breaks));
    QVERIFY(memo->BreaksAtPauses());
    window::ContextMenu(memo->viewport(), breaks, times);
    QVERIFY(!memo->BreaksAtPauses());
    // The length's dialog opens from the menu once it has closed; it is
    // answered as it appears, and a cancelled one changes nothing.
    for (const auto& [answer, expected] : {std::pair{Qt::Key_Return, qint64(1234)}, {Qt::Key_Escape, qint64(1234)}}) {
        bool answered = false;
        QTimer poll;
        connect(&poll, &QTimer::timeout, this, [&, answer = answer] {
            QWidget* dialog = QApplication::activeModalWidget();
            auto* length = dialog ? dialog->findChild<QSpinBox*>(QStringLiteral("PauseLength")) : nullptr;
            if (!length || answered)
                return;
            answered = true;
            length->setValue(answer == Qt::Key_Return ? 1234 : 99);
            QTest::keyClick(length, answer);
        });
        poll.start(10);
        window::ContextMenu(memo->viewport(), QStringLiteral("Pause le&ngth..."), times);
        QVERIFY(window::WaitFor([&] { return answered; }));
        QCOMPARE(memo->Pause(), expected);
    }
    QVERIFY(!memo->BreaksAtPauses());
}

QTEST_MAIN(TstViewPauses)
#include "tst_viewpauses.moc"
