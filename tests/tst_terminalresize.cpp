#include "screenrelayout.h"
#include "windowfixture.h"

#include <QSignalSpy>
#include <QTest>
#include <atomic>
#include <chrono>
#include <thread>

namespace {

// As a device console writes: coloured lines, a progress counter redrawn
// with CR and erase, now and then a line rewritten from below.
QByteArray Console(int lines, int first)
{
    QByteArray data;
    for (int i = first; i < first + lines; ++i) {
        data += "\x1b[1;3" + QByteArray::number(i % 8) + "mline " + QByteArray::number(i) + "\x1b[0m " +
                QByteArray(i % 97, char('a' + i % 26)) + "\r\n";
        if (i % 50 == 0)
            data += "progress 10%\r\x1b[Kprogress 99%\r\n";
        if (i % 333 == 0)
            data += "\x1b[3Aup\x1b[3B\r\n";
    }
    return data;
}

}  // namespace

class TstTerminalResize : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { window::StartApplication(); }
    void init() { QVERIFY(window::OpenForm()); }
    void cleanup()
    {
        window::CloseForm();
        TScreenRelayout::BeforePiece = nullptr;
    }

    void aResizeWhileADeviceSendsKeepsTheWindowAndEndsInTheRowsOfThatWidth();
    void aSwitchIntoTerminalViewOverManyBytesKeepsTheWindowAndReleasesItsRowsWhenLeft();
};

// The window made narrower while a device keeps sending to its terminal
// view: the worker drawing the new width is held, and meanwhile the window
// takes what comes and shows every byte on the rows of the old width; let
// go, the rows are those of a screen drawn from all the bytes at the new
// width.
void TstTerminalResize::aResizeWhileADeviceSendsKeepsTheWindowAndEndsInTheRowsOfThatWidth()
{
    Peer peer;
    QVERIFY(window::ConnectTo(peer));
    TMemo* memo = Form1->Memo1;
    memo->SetMode(TViewMode::Terminal);
    QByteArray sent = Console(40000, 0);
    QVERIFY(sent.size() > 2 * TScreenRelayout::kLeftOver);
    peer.send(sent);
    QVERIFY(window::WaitFor([&] { return memo->Buffer().Size() == sent.size(); }, 60000));
    const qint64 rowsBefore = memo->RowCount();
    const int columnsBefore = memo->Columns();

    std::atomic<bool> open = false;
    std::atomic<bool> reached = false;
    TScreenRelayout::BeforePiece = [&](const std::atomic<bool>& cancelled) {
        reached = true;
        while (!open && !cancelled)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    Form1->resize(Form1->width() - 200, Form1->height());
    QVERIFY(window::WaitFor([&] { return memo->Columns() < columnsBefore; }));
    QVERIFY(memo->Relaying());
    QVERIFY(window::WaitFor([&] { return bool(reached); }));
    QCOMPARE(memo->RowCount(), rowsBefore);
    const QByteArray more = Console(3000, 40000);
    peer.send(more);
    sent += more;
    QVERIFY(window::WaitFor([&] { return memo->Buffer().Size() == sent.size(); }, 60000));
    QVERIFY(memo->Relaying());
    const qint64 last = sent.size() - 1;
    const TViewRows::Span shown = memo->Row(memo->RowOf(last));
    QVERIFY(shown.begin <= last && last <= shown.end);
    QVERIFY(memo->RowCount() > rowsBefore);
    open = true;
    QVERIFY(window::WaitFor([&] { return !memo->Relaying(); }, 60000));
    QCOMPARE(memo->Buffer().Mid(0, memo->Buffer().Size()), sent);

    TTermAttrs attrs;
    TTermScreen screen(memo->Columns(), attrs, [&](qint64 from, qint64 to) { return sent.mid(from, to - from); });
    screen.Feed(sent.constData(), sent.size(), 0);
    QCOMPARE(memo->RowCount(), screen.RowCount());
    for (qint64 row = 0; row < screen.RowCount(); ++row)
        if (memo->Row(row).begin != screen.RowBegin(row) || memo->Row(row).end != screen.RowEnd(row))
            QFAIL(qPrintable(QStringLiteral("row %1 differs").arg(row)));
}

// Terminal view chosen over a text view of many bytes: the worker drawing
// the screen is held, and meanwhile the text view goes on showing what
// comes and answering the keys; let go, the terminal view shows the rows
// of a screen drawn from all the bytes. Left, its rows no longer count in
// the view's memory; chosen again, they are drawn again.
void TstTerminalResize::aSwitchIntoTerminalViewOverManyBytesKeepsTheWindowAndReleasesItsRowsWhenLeft()
{
    Peer peer;
    QVERIFY(window::ConnectTo(peer));
    TMemo* memo = Form1->Memo1;
    QByteArray sent = Console(40000, 0);
    QVERIFY(sent.size() > 2 * TScreenRelayout::kLeftOver);
    peer.send(sent);
    QVERIFY(window::WaitFor([&] { return memo->Buffer().Size() == sent.size(); }, 60000));
    const qint64 textMemory = memo->MemoryBytes();

    std::atomic<bool> open = false;
    std::atomic<bool> reached = false;
    TScreenRelayout::BeforePiece = [&](const std::atomic<bool>& cancelled) {
        reached = true;
        while (!open && !cancelled)
            std::this_thread::sleep_for(std::chrono::milliseconds(1));
    };
    memo->setFocus();
    QSignalSpy told(memo, &TTextView::Confirmed);
    QTest::keyClick(memo, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(memo->Mode(), TViewMode::Text);
    QCOMPARE(memo->Entering(), TViewMode::Terminal);
    QVERIFY(told.contains({QStringLiteral("drawing the terminal view")}));
    QVERIFY(window::WaitFor([&] { return bool(reached); }));
    // The text view meanwhile: what comes shows, the keys move the caret.
    const QByteArray more = Console(3000, 40000);
    peer.send(more);
    sent += more;
    QVERIFY(window::WaitFor([&] { return memo->Buffer().Size() == sent.size(); }, 60000));
    QCOMPARE(memo->Mode(), TViewMode::Text);
    const qint64 last = sent.size() - 3;
    const TViewRows::Span shown = memo->Row(memo->RowOf(last));
    QVERIFY(shown.begin <= last && last < shown.end);
    QCOMPARE(memo->TextRange(shown.begin, shown.end),
             QString::fromLatin1(sent.mid(shown.begin, shown.end - shown.begin)));
    QTest::keyClick(memo, Qt::Key_Home, Qt::ControlModifier);
    QCOMPARE(memo->SelectionStart(), 0);
    QTest::keyClick(memo, Qt::Key_End, Qt::ControlModifier);
    QCOMPARE(memo->SelectionStart(), sent.size());
    QCOMPARE(memo->Entering(), TViewMode::Terminal);
    open = true;
    QVERIFY(window::WaitFor([&] { return memo->Mode() == TViewMode::Terminal; }, 60000));
    QVERIFY(!memo->Entering());
    QVERIFY(told.contains({QStringLiteral("terminal view on")}));

    TTermAttrs attrs;
    TTermScreen screen(memo->Columns(), attrs, [&](qint64 from, qint64 to) { return sent.mid(from, to - from); });
    screen.Feed(sent.constData(), sent.size(), 0);
    QCOMPARE(memo->RowCount(), screen.RowCount());
    for (qint64 row = 0; row < screen.RowCount(); ++row)
        if (memo->Row(row).begin != screen.RowBegin(row) || memo->Row(row).end != screen.RowEnd(row))
            QFAIL(qPrintable(QStringLiteral("row %1 differs").arg(row)));

    // Left, and chosen again.
    const qint64 least = TTermScreen::LeastMemoryFor(memo->Buffer().LineCount());
    for (const TViewMode other : {TViewMode::Text, TViewMode::Hex}) {
        const qint64 terminalMemory = memo->MemoryBytes();
        QVERIFY(terminalMemory - textMemory > least);
        memo->SetMode(other);
        QCOMPARE(memo->Mode(), other);
        QCOMPARE(memo->RowsOf(TViewMode::Terminal).MemoryBytes(), 0);
        QVERIFY2(terminalMemory - memo->MemoryBytes() >= least,
                 qPrintable(QStringLiteral("%1 then %2").arg(terminalMemory).arg(memo->MemoryBytes())));
        memo->SetMode(TViewMode::Terminal);
        QVERIFY(window::WaitFor([&] { return memo->Mode() == TViewMode::Terminal; }, 60000));
        QCOMPARE(memo->RowCount(), screen.RowCount());
    }
    QCOMPARE(memo->Buffer().Mid(0, memo->Buffer().Size()), sent);
}

QTEST_MAIN(TstTerminalResize)
#include "tst_terminalresize.moc"
