#include "dialogs.h"
#include "findbar.h"
#include "screenrelayout.h"
#include "termscreen.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QImage>
#include <QSignalSpy>
#include <QTest>

namespace {

bool Painted(const QImage& image, QColor color)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == color)
                return true;
    return false;
}

// As `ls --color=always` and a shell's prompt write them.
const QByteArray kListing =
    "\x1b]0;user@host: ~\x07"
    "\x1b[0m\x1b[01;34mbin\x1b[0m  \x1b[01;32mrun.sh\x1b[0m  notes.txt\r\n"
    "\x1b[48;2;0;128;0mgreen\x1b[0m \x1b[7mreverse\x1b[27m\r\n"
    "50%\r\x1b[K100%\r\n$ ";

}  // namespace

class TstTerminalView : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { window::StartApplication(); }
    void init() { QVERIFY(window::OpenForm()); }
    void cleanup() { window::CloseForm(); }

    void showsAShellsColoursAndKeepsItsBytes();
    void aFloodOfKeptRowsStaysWithinTheBudget();
    void theScreenIsAsHighAsTold();
    void combiningMarksAreReadWithTheirCharacter();
    void aScreenPastTheBudgetIsNotDrawn_data();
    void aScreenPastTheBudgetIsNotDrawn();
};

void TstTerminalView::showsAShellsColoursAndKeepsItsBytes()
{
    Peer peer;
    QVERIFY(window::ConnectTo(peer));
    TMemo* memo = Form1->Memo1;
    // A sequence cut between two sends.
    const qsizetype cut = kListing.indexOf("32m") + 1;
    peer.send(kListing.left(cut));
    QVERIFY(window::WaitFor([&] { return memo->Buffer().Size() == cut; }));
    memo->setFocus();
    QSignalSpy told(memo, &TTextView::Confirmed);
    QTest::keyClick(memo, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(memo->Mode(), TViewMode::Terminal);
    QVERIFY(told.contains({QStringLiteral("terminal view on")}));
    peer.send(kListing.mid(cut));
    QVERIFY(window::WaitFor([&] { return memo->Buffer().Size() == kListing.size(); }));
    QCOMPARE(memo->RowCount(), 4);
    // Read without the sequences, as the screen shows it.
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(memo)->textInterface();
    QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("bin  run.sh  notes.txt\ngreen reverse\n100%\n$ "));
    QTRY_VERIFY([&] {
        const QImage shown = memo->viewport()->grab().toImage();
        return Painted(shown, QColor(0, 0, 238)) && Painted(shown, QColor(0, 205, 0)) &&
               Painted(shown, QColor(0, 128, 0));
    }());
    // Find goes on working over the same bytes.
    QTest::keyClick(memo, Qt::Key_F, Qt::ControlModifier);
    QTest::keyClicks(memo->FindBar()->Edit_find, QStringLiteral("run.sh"));
    QTRY_COMPARE(memo->FindBar()->Match(), kListing.indexOf("run.sh"));
    QTest::keyClick(memo->FindBar()->Edit_find, Qt::Key_Escape);
    // Back in text view, the bytes are as they came.
    QTest::keyClick(memo, Qt::Key_T, Qt::ControlModifier | Qt::ShiftModifier);
    QCOMPARE(memo->Mode(), TViewMode::Text);
    QCOMPARE(memo->Buffer().Mid(0, memo->Buffer().Size()), kListing);
    QCOMPARE(text->text(0, text->characterCount()).size(), kListing.size());
}

void TstTerminalView::aFloodOfKeptRowsStaysWithinTheBudget()
{
    // Screens erased in a background colour and scrolled away: each row
    // keeps its cells, hundreds of bytes for each byte received.
    QByteArray flood = "\x1b[41m";
    while (flood.size() < (256 << 10))
        flood += "\x1b[2J" + QByteArray(TTermScreen::kRows, '\n');
    DialogCloser closer;
    Peer peer;
    QVERIFY(window::ConnectTo(peer));
    TMemo* memo = Form1->Memo1;
    memo->SetMode(TViewMode::Terminal);
    const qint64 read = qint64(sizeof Form1->ReceiveBuffer);
    Form1->ReceiveBudget = memo->MemoryBytes() + memo->MostMemoryFor(read) + (16 << 20);
    peer.send(flood);
    QVERIFY(window::WaitFor([&] { return closer.boxes.size() == 1; }));
    QVERIFY2(closer.boxes[0].text.contains(QStringLiteral("fills the memory")), qPrintable(closer.boxes[0].text));
    QVERIFY(Form1->CS->Socket()->ReadingHeld());
    // Held before the flood was all read, its bytes far below the budget:
    // what the terminal keeps made the difference.
    QVERIFY(memo->Buffer().Size() < flood.size());
    QVERIFY(memo->MemoryBytes() - memo->Buffer().MemoryBytes() > (8 << 20));
    QVERIFY2(memo->MemoryBytes() <= Form1->ReceiveBudget,
             qPrintable(QStringLiteral("%1 of %2").arg(memo->MemoryBytes()).arg(Form1->ReceiveBudget)));
    // Clear lets it all go.
    Form1->Button_disconnect->click();
    Form1->Button_clear->click();
    QCOMPARE(memo->RowCount(), 1);
    QVERIFY(memo->MemoryBytes() < (1 << 20));
}

void TstTerminalView::theScreenIsAsHighAsTold()
{
    Peer peer;
    QVERIFY(window::ConnectTo(peer));
    TMemo* memo = Form1->Memo1;
    memo->SetMode(TViewMode::Terminal);
    memo->SetTerminalRows(4);
    // The cursor's home is the top of the last 4 rows.
    const QByteArray bytes = "1\r\n2\r\n3\r\n4\r\n5\x1b[1;1Hx";
    peer.send(bytes);
    QVERIFY(window::WaitFor([&] { return memo->Buffer().Size() == bytes.size(); }));
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(memo)->textInterface();
    QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("1\nx\n3\n4\n5"));
    // Drawn anew at another height.
    memo->SetTerminalRows(TTermScreen::kRows);
    QCOMPARE(text->text(0, text->characterCount()), QStringLiteral("x\n2\n3\n4\n5"));
    QCOMPARE(memo->Buffer().Mid(0, memo->Buffer().Size()), bytes);
}

void TstTerminalView::combiningMarksAreReadWithTheirCharacter()
{
    Peer peer;
    QVERIFY(window::ConnectTo(peer));
    TMemo* memo = Form1->Memo1;
    memo->SetMode(TViewMode::Terminal);
    const QByteArray bytes = "\x1b[32me\xcc\x81t\x1b[0m\xc3\xa9\r\n\xe6\xbc\xa2\xcc\x81!";
    peer.send(bytes);
    QVERIFY(window::WaitFor([&] { return memo->Buffer().Size() == bytes.size(); }));
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(memo)->textInterface();
    const QString read = QStringLiteral("e\u0301t\u00e9\n\u6f22\u0301!");
    QCOMPARE(text->characterCount(), read.size());
    QCOMPARE(text->text(0, text->characterCount()), read);
    QCOMPARE(memo->Buffer().Mid(0, memo->Buffer().Size()), bytes);
}

// Terminal view chosen over many bytes with little memory left: refused in
// words, before its rows are drawn or once they outgrow what is left, the
// bytes and the text view as they were; with enough, it shows.
void TstTerminalView::aScreenPastTheBudgetIsNotDrawn_data()
{
    QTest::addColumn<QByteArray>("line");
    QTest::addColumn<double>("roomPerRow");
    QTest::addColumn<bool>("drawn");
    const QByteArray listing = "\x1b[01;34mbin\x1b[0m  \x1b[01;32mrun.sh\x1b[0m  notes.txt ....\r\n";
    // Each erase of the screen in a colour leaves its rows keeping their
    // cells as they scroll away, hundreds of bytes a row.
    const QByteArray erased = "\x1b[41m\x1b[2Jerased in red ........................\r\n";
    QTest::newRow("fewer bytes left than a row a line") << listing << 0.5 << false;
    QTest::newRow("kept cells past what is left") << erased << 3.0 << false;
    QTest::newRow("room enough") << listing << 8.0 << true;
}

void TstTerminalView::aScreenPastTheBudgetIsNotDrawn()
{
    QFETCH(QByteArray, line);
    QFETCH(double, roomPerRow);
    QFETCH(bool, drawn);
    QByteArray bytes;
    while (bytes.size() <= 2 * TScreenRelayout::kLeftOver)
        bytes += line;
    DialogCloser closer;
    Peer peer;
    QVERIFY(window::ConnectTo(peer));
    TMemo* memo = Form1->Memo1;
    peer.send(bytes);
    QVERIFY(window::WaitFor([&] { return memo->Buffer().Size() == bytes.size(); }, 60000));
    const qint64 textMemory = memo->MemoryBytes();
    const qint64 least = TTermScreen::LeastMemoryFor(memo->Buffer().LineCount());
    Form1->ReceiveBudget = textMemory + qint64(roomPerRow * double(least));
    memo->SetMode(TViewMode::Terminal);
    // With room for a row a line, the rows are begun, on the worker.
    QCOMPARE(memo->Entering() == TViewMode::Terminal, roomPerRow >= 1);
    QVERIFY(window::WaitFor([&] { return !memo->Entering(); }, 60000));
    if (drawn) {
        QCOMPARE(memo->Mode(), TViewMode::Terminal);
        QVERIFY(closer.boxes.isEmpty());
        QVERIFY(memo->MemoryBytes() <= Form1->ReceiveBudget);
        return;
    }
    QVERIFY(window::WaitFor([&] { return closer.boxes.size() == 1; }));
    QVERIFY2(closer.boxes[0].text.startsWith(QStringLiteral("The terminal view was not drawn: its rows would take at "
                                                            "least ")),
             qPrintable(closer.boxes[0].text));
    QVERIFY(closer.boxes[0].text.contains(QStringLiteral("the text view goes on showing them")));
    QCOMPARE(memo->Mode(), TViewMode::Text);
    QCOMPARE(memo->MemoryBytes(), textMemory);
    QCOMPARE(memo->Buffer().Mid(0, memo->Buffer().Size()), bytes);
    QCOMPARE(memo->TextRange(0, line.size()), QString::fromLatin1(line));
    // Reading goes on.
    peer.send(line);
    QVERIFY(window::WaitFor([&] { return memo->Buffer().Size() == bytes.size() + line.size(); }));
}

QTEST_MAIN(TstTerminalView)
#include "tst_terminalview.moc"
