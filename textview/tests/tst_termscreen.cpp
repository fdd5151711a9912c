#include "termscreen.h"

#include <QTest>

namespace {

constexpr int kColumns = 20;

QString Text(const TTermCells& cells)
{
    QString text;
    for (const TTermCell& cell : cells) {
        const char32_t shown = cell.Shown();
        text += QString::fromUcs4(&shown, 1);
    }
    return text;
}

// The screen after `bytes`, fed in pieces of `piece` bytes.
struct Fed {
    TTermAttrs attrs;
    TTermScreen screen{kColumns, attrs, [this](qint64 from, qint64 to) { return bytes.mid(from, to - from); }};
    QByteArray bytes;

    Fed(const QByteArray& all, qsizetype piece) : bytes(all)
    {
        for (qsizetype at = 0; at < all.size(); at += piece)
            screen.Feed(all.constData() + at, std::min(piece, all.size() - at), at);
    }

    QByteArray Own(qint64 row) const
    {
        return bytes.mid(screen.RowBegin(row), screen.RowEnd(row) - screen.RowBegin(row));
    }
    TTermCells Cells(qint64 row) const { return screen.Cells(row, Own(row)); }
    QStringList Rows() const
    {
        QStringList rows;
        for (qint64 row = 0; row < screen.RowCount(); ++row)
            rows << Text(Cells(row));
        return rows;
    }
    TTermAttr At(int row, int col) const { return attrs.At(Cells(row).at(size_t(col)).attr); }
};

QString Described(const TTermAttr& attr)
{
    return QStringLiteral("%1/%2/%3").arg(attr.fg, 0, 16).arg(attr.bg, 0, 16).arg(attr.flags);
}

}  // namespace

class TstTermScreen : public QObject {
    Q_OBJECT
private slots:
    void drawsWhatTheSequencesSay_data();
    void drawsWhatTheSequencesSay();
    void rowsAboveTheScreenAreDrawnAgainAlike();
    void aHugeSequenceCostsNothing();
    void readsTheTextWithoutSequences();
};

void TstTermScreen::drawsWhatTheSequencesSay_data()
{
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("rows");
    // A cell and its colours: "row,col fg/bg/flags" (hex colours).
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("attr");
    const QString none;
    QTest::newRow("plain lines") << QByteArray("one\r\ntwo\r\n") << QStringList{"one", "two", ""} << none << none;
    QTest::newRow("16 colours") << QByteArray("a\x1b[31mb\x1b[0mc") << QStringList{"abc"} << "0,1"
                                << "1000001/0/0";
    QTest::newRow("bright and background") << QByteArray("\x1b[92;104mx") << QStringList{"x"} << "0,0"
                                           << "100000a/100000c/0";
    QTest::newRow("256 colours") << QByteArray("\x1b[38;5;208;48;5;17mx") << QStringList{"x"} << "0,0"
                                 << "10000d0/1000011/0";
    QTest::newRow("24-bit colours") << QByteArray("\x1b[38;2;255;128;0mx") << QStringList{"x"} << "0,0"
                                    << "2ff8000/0/0";
    QTest::newRow("24-bit with colons") << QByteArray("\x1b[48:2:1:2:3mx") << QStringList{"x"} << "0,0"
                                        << "0/2010203/0";
    QTest::newRow("bold underline reverse") << QByteArray("\x1b[1;4;7mx\x1b[22;24my") << QStringList{"xy"} << "0,1"
                                            << "0/0/4";
    QTest::newRow("reset by an empty SGR") << QByteArray("\x1b[1;31m\x1b[mx") << QStringList{"x"} << "0,0"
                                           << "0/0/0";
    QTest::newRow("carriage return overwrites") << QByteArray("12345\rab") << QStringList{"ab345"} << none << none;
    QTest::newRow("backspace") << QByteArray("abc\b\bX") << QStringList{"aXc"} << none << none;
    QTest::newRow("tab") << QByteArray("a\tb") << QStringList{"a       b"} << none << none;
    QTest::newRow("erase to the end of the line")
        << QByteArray("abcdef\r\x1b[2C\x1b[K") << QStringList{"ab"} << none << none;
    QTest::newRow("erase the start of the line")
        << QByteArray("abcdef\x1b[3G\x1b[1K") << QStringList{"   def"} << none << none;
    QTest::newRow("progress bar redrawn")
        << QByteArray("10%\r\x1b[K50%\r\x1b[K100%\r\n") << QStringList{"100%", ""} << none << none;
    QTest::newRow("cursor up and back down")
        << QByteArray("row1\r\nrow2\r\n\x1b[2AROW\x1b[2B\rend") << QStringList{"ROW1", "row2", "end"} << none << none;
    QTest::newRow("cursor position and erase display")
        << QByteArray("old\r\nold\r\n\x1b[H\x1b[2Jnew\x1b[2;3Hx") << QStringList{"new", "  x", ""} << none << none;
    QTest::newRow("erase below") << QByteArray("aaa\r\nbbb\r\nccc\x1b[1;2H\x1b[J") << QStringList{"a", "", ""} << none
                                 << none;
    QTest::newRow("wrap at the width") << QByteArray(25, 'w') << QStringList{QString(20, 'w'), QString(5, 'w')} << none
                                       << none;
    QTest::newRow("a character of several bytes wrapped whole")
        << QByteArray(19, 'w') + "\xc5\xbe\xc5\xbe"
        << QStringList{QString(19, 'w') + u'\u017e', QStringLiteral("\u017e")} << none << none;
    QTest::newRow("no wrap before a CR at the width") << QByteArray(20, 'w') + "\r\n"
                                                      << QStringList{QString(20, 'w'), ""} << none << none;
    QTest::newRow("delete and insert characters")
        << QByteArray("abcdef\x1b[4G\x1b[2P\x1b[2G\x1b[1@") << QStringList{"a bcf"} << none << none;
    QTest::newRow("window title left out")
        << QByteArray("\x1b]0;user@host: ~\x07$ ") << QStringList{"$ "} << none << none;
    QTest::newRow("title ended by ST") << QByteArray("\x1b]2;t\x1b\\ok") << QStringList{"ok"} << none << none;
    QTest::newRow("private modes change nothing")
        << QByteArray("\x1b[?25l\x1b[?2004hok\x1b[?25h") << QStringList{"ok"} << none << none;
    QTest::newRow("UTF-8") << QByteArray("\xc5\xbe\xe2\x82\xac\xf0\x9f\x98\x80")
                           << QStringList{"\u017e\u20ac\U0001F600"} << none << none;
    QTest::newRow("invalid UTF-8") << QByteArray(
                                          "a\xff"
                                          "b\xc3(\xe2\x82"
                                          "c\xc0\xaf")
                                   << QStringList{"a\ufffdb\ufffd(\ufffdc\ufffd\ufffd"} << none << none;
    QTest::newRow("UTF-8 cut by ESC") << QByteArray("\xe2\x82\x1b[31mx") << QStringList{"\ufffdx"} << "0,1"
                                      << "1000001/0/0";
    QTest::newRow("CAN cancels a sequence") << QByteArray("\x1b[31\x18x") << QStringList{"x"} << "0,0"
                                            << "0/0/0";
    QTest::newRow("control inside a sequence") << QByteArray("ab\x1b[\b31mx") << QStringList{"ax"} << "0,1"
                                               << "1000001/0/0";
}

void TstTermScreen::drawsWhatTheSequencesSay()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, rows);
    QFETCH(QString, probe);
    QFETCH(QString, attr);
    // Whole, and cut at every place between two reads.
    for (const qsizetype piece : {bytes.size(), qsizetype(1), qsizetype(2), qsizetype(3)}) {
        const Fed fed(bytes, std::max<qsizetype>(piece, 1));
        QCOMPARE(fed.Rows(), rows);
        if (!probe.isEmpty()) {
            const QStringList at = probe.split(',');
            QCOMPARE(Described(fed.At(at[0].toInt(), at[1].toInt())), attr);
        }
    }
}

void TstTermScreen::rowsAboveTheScreenAreDrawnAgainAlike()
{
    // Rows as a shell's colour listing makes them, with a row changed from
    // below now and then: what each row showed while on the screen is what
    // it shows once it has scrolled away.
    QByteArray bytes;
    for (int i = 0; i < 200; ++i) {
        bytes += "\x1b[0" + QByteArray(i % 3 ? ";1" : "") + ";3" + QByteArray::number(i % 8) + "mfile" +
                 QByteArray::number(i) + "\x1b[0m\tx" + QByteArray(i % 7, 'y') + "\r\n";
        if (i % 50 == 10)
            bytes += "\x1b[3A\x1b[5G*\x1b[3B\r";
        if (i % 9 == 0)
            bytes += "long " + QByteArray(30, 'z') + "\r\n";
    }
    TTermAttrs attrs;
    TTermScreen screen(kColumns, attrs, [&bytes](qint64 from, qint64 to) { return bytes.mid(from, to - from); });
    std::vector<TTermCells> seen;
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        screen.Feed(bytes.constData() + at, 1, at);
        // Each row as it was when it left the screen.
        while (qint64(seen.size()) < screen.ScreenTop())
            seen.push_back({});
        const qint64 top = screen.ScreenTop();
        if (top > 0) {
            const qint64 row = top - 1;
            if (seen[size_t(row)].empty())
                seen[size_t(row)] =
                    screen.Cells(row, bytes.mid(screen.RowBegin(row), screen.RowEnd(row) - screen.RowBegin(row)));
        }
    }
    QVERIFY(screen.ScreenTop() > 200);
    const Fed whole(bytes, bytes.size());
    qint64 replayed = 0;
    for (qint64 row = 0; row < screen.ScreenTop(); ++row) {
        const TTermCells cells = whole.Cells(row);
        replayed += whole.screen.Kept(row) ? 0 : 1;
        QCOMPARE(Text(cells), Text(seen[size_t(row)]));
        for (size_t i = 0; i < cells.size(); ++i)
            QCOMPARE(Described(whole.attrs.At(cells[i].attr)), Described(attrs.At(seen[size_t(row)][i].attr)));
    }
    // Most rows keep no cells.
    QVERIFY(replayed > screen.ScreenTop() * 9 / 10);
}

void TstTermScreen::aHugeSequenceCostsNothing()
{
    // A megabyte of parameters, and one of a title: read and dropped.
    QByteArray bytes = "a\x1b[" + QByteArray(1 << 20, '7') + ";" + QByteArray(1 << 19, ';') + "31mb";
    bytes += "\x1b]0;" + QByteArray(1 << 20, 't') + "\x07" + "c";
    for (const qsizetype piece : {bytes.size(), qsizetype(4093)}) {
        const Fed fed(bytes, piece);
        QCOMPARE(fed.Rows(), QStringList{"abc"});
        // 65535, past any colour: the SGR reads as unknown.
        QCOMPARE(Described(fed.At(0, 1)), QStringLiteral("0/0/0"));
    }
}

void TstTermScreen::readsTheTextWithoutSequences()
{
    const Fed fed("\x1b[1;32mok\x1b[0m\r\n\x1b[31merr\x1b[m\r\n", 5);
    QCOMPARE(fed.screen.ReadLength(), 7);
    QCOMPARE(fed.screen.ReadStart(1), 3);
    QCOMPARE(fed.screen.ReadStart(2), 7);
    QCOMPARE(fed.screen.ReadRowOf(4), 1);
    QCOMPARE(fed.screen.RowOf(fed.bytes.indexOf("err")), 1);
    QCOMPARE(fed.Own(0), QByteArray("\x1b[1;32mok\x1b[0m\r"));
}

QTEST_GUILESS_MAIN(TstTermScreen)
#include "tst_termscreen.moc"
