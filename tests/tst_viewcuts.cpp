// A datagram the system cut short is marked in the view: a bar drawn after
// its last byte and "(cut)" read in its place, in every way of showing the
// bytes, while the bytes, the rows and Copy stay as they came. The system
// cuts a datagram only when it is larger than the 65,535 bytes it is read
// into, which no datagram on the loopback can be, so the view is handed the
// pieces as the window hands over what the link read.
#include "cutrows.h"
#include "spokenbytes.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QImage>
#include <QTest>

namespace {

qint64 RedPixels(QWidget* widget)
{
    const QImage image = widget->grab().toImage();
    qint64 red = 0;
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            red += image.pixelColor(x, y) == QColor(Qt::red);
    return red;
}

const QString kMark = QString::fromUtf16(TCutRows::kMark);

}  // namespace

class TstViewCuts : public QObject {
    Q_OBJECT
private slots:
    void initTestCase() { window::StartApplication(); }
    void init() { QVERIFY(window::OpenForm()); }
    void cleanup() { window::CloseForm(); }

    void aCutDatagramIsMarkedNotInserted();
    void theAnnouncementSaysSo();
};

void TstViewCuts::aCutDatagramIsMarkedNotInserted()
{
    TMemo* memo = Form1->Memo1;
    memo->Clear();
    const qint64 time = 1'700'000'000'000'000;
    const QList<std::pair<QByteArray, TPieceKind>> datagrams{{"alpha", TPieceKind::Datagram},
                                                             {"bravo-cut", TPieceKind::CutDatagram},
                                                             {"charlie", TPieceKind::Datagram},
                                                             {"de\r\n", TPieceKind::CutDatagram}};
    QByteArray sent;
    memo->viewport()->repaint();
    const qint64 before = RedPixels(memo->viewport());
    for (const auto& [bytes, kind] : datagrams) {
        memo->Receive(bytes, true, time, kind);
        sent += bytes;
    }
    QCOMPARE(memo->Bytes(), sent);
    QCOMPARE(memo->Times().Cuts(), qint64(2));
    QCOMPARE(window::ShownRows(*memo), (QList<QByteArray>{"alphabravo-cutcharliede", ""}));
    // Read in its place, after the datagram's last byte.
    QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(memo)->textInterface();
    const QString read = text->text(0, text->characterCount());
    QCOMPARE(read, QStringLiteral("alphabravo-cut%1charliede\r\n%1").arg(kMark));
    QCOMPARE(text->characterCount(), sent.size() + 2 * TCutRows::kMarkLength);
    // The row that holds it reads it.
    int start = 0;
    int end = 0;
    const QString line = text->textAtOffset(int(read.indexOf(u'b')), QAccessible::LineBoundary, &start, &end);
    QVERIFY2(line.contains(kMark), qPrintable(line));
    // Every byte keeps its place through the reading and back.
    const TViewRows& rows = memo->Rows();
    for (qint64 at = 0; at <= sent.size(); ++at)
        QCOMPARE(rows.ReadPosition(rows.ReadOffset(at)), at);
    QCOMPARE(rows.ReadPosition(rows.ReadOffset(14) - 1), 14);
    // Drawn: a bar after each cut datagram shown.
    memo->viewport()->repaint();
    QVERIFY2(RedPixels(memo->viewport()) > before, qPrintable(QString::number(before)));
    // With times, in hex, in rows of their own, and in the terminal view
    // it is read alike.
    memo->ShowTimes(true);
    QCOMPARE(text->text(0, text->characterCount()).count(kMark), 2);
    memo->ShowTimes(false);
    memo->SetHexMode(true);
    QCOMPARE(text->text(0, text->characterCount()).count(kMark), 2);
    memo->SetHexMode(false);
    memo->SetDatagramRows(true);
    QCOMPARE(window::ShownRows(*memo), (QList<QByteArray>{"alpha", "bravo-cut", "charlie", "de", ""}));
    QCOMPARE(text->text(0, text->characterCount()), read);
    memo->SetDatagramRows(false);
    // More after it reads on past the mark, told as it comes.
    memo->Receive("echo", true, time, TPieceKind::Datagram);
    sent += "echo";
    QCOMPARE(text->text(0, text->characterCount()), read + QStringLiteral("echo"));
    // The cut datagram's bytes gone, its mark goes with them.
    memo->Select(5, 14);
    memo->UserRemoveSelection();
    QCOMPARE(memo->Times().Cuts(), qint64(1));
    QCOMPARE(text->text(0, text->characterCount()).count(kMark), 1);
    memo->Clear();
    QCOMPARE(memo->Times().Cuts(), qint64(0));
    QVERIFY(!text->text(0, text->characterCount()).contains(kMark));
}

void TstViewCuts::theAnnouncementSaysSo()
{
    QCOMPARE(SpokenBatch({"abc", 3, 0, 1}, false), QStringLiteral("abc (a datagram cut short)"));
    QCOMPARE(SpokenBatch({"abc", 3, 0, 2}, false), QStringLiteral("abc (2 datagrams cut short)"));
    QCOMPARE(SpokenBatch({"abc", 3, 0, 0}, false), QStringLiteral("abc"));
    QCOMPARE(SpokenBatch({"ab", 70000, 0, 1}, false), QStringLiteral("received 68.4 KiB (a datagram cut short)"));
}

QTEST_MAIN(TstViewCuts)
#include "tst_viewcuts.moc"
