/*
 * Feeds byte strings holding text and escape sequences to a terminal screen 20 columns wide, then
 * compares the rows it shows, some cell colours and the lengths of the text read without
 * sequences. A helper keeps the fed bytes beside the screen, since the screen asks for ranges of
 * them through a callback and draws a row from the row's own bytes once its cells are no longer
 * kept. The data slots fill tables, and the slots they belong to feed the bytes of an entry whole
 * and again in pieces of 1, 2 and 3 bytes, so a sequence or character cut between two reads must
 * give the same rows. The longer tests compare rows above the screen with what they showed as they
 * left it, and feed sequences of a megabyte.
 */
#include "termscreen.h"

#include <QTest>

namespace {

// Many expected rows are written for this width with plain numbers, such as 25 letters wrapping
// into 20 and 5, so a change here means changing the tables too.
constexpr int kColumns = 20;

// The second cell of a wide character adds nothing to the text. The attrs must be the ones the
// cells' screen was built with, because the text of a cell is looked up there.
QString Text(const TTermAttrs& attrs, const TTermCells& cells)
{
    QString text;
    for (const TTermCell& cell : cells)
        text += attrs.Text(cell);
    return text;
}

// The screen after `bytes`, fed in pieces of `piece` bytes.
struct Fed {
    // The order of these members matters: screen is built from attrs and from a callback that
    // reads bytes, and members are initialised in the order they are declared. The callback
    // captures this, so a copied or moved Fed would hold a screen that still reads the bytes of
    // the first one.
    TTermAttrs attrs;
    QByteArray bytes;
    TTermScreen screen;

    // The whole input is stored before the first Feed, so the callback can answer for any range
    // already fed. The piece must be at least 1 when there are bytes, or the loop below would not
    // advance.
    Fed(const QByteArray& all, qsizetype piece, int rows = TTermScreen::kRows)
        : bytes(all),
          screen(
              kColumns, attrs, [this](qint64 from, qint64 to) { return bytes.mid(from, to - from); }, rows)
    {
        // Feed also gets the offset of the piece in the whole input. Seven bytes in pieces of 3 go
        // in as 3, 3 and 1 at offsets 0, 3 and 6.
        for (qsizetype at = 0; at < all.size(); at += piece)
            screen.Feed(all.constData() + at, std::min(piece, all.size() - at), at);
    }

    // The row's bytes as they came, with sequences and a CR but without the LF that ended it.
    QByteArray Own(qint64 row) const
    {
        return bytes.mid(screen.RowBegin(row), screen.RowEnd(row) - screen.RowBegin(row));
    }
    TTermCells Cells(qint64 row) const { return screen.Cells(row, Own(row)); }
    // Counts from the first row there is, so rows that scrolled above the screen come before those
    // on it.
    QStringList Rows() const
    {
        QStringList rows;
        for (qint64 row = 0; row < screen.RowCount(); ++row)
            rows << Text(attrs, Cells(row));
        return rows;
    }
    // The row is counted as in Rows(), not from the top of the screen. A cell holds a reference
    // into attrs, which is resolved here.
    TTermAttr At(int row, int col) const { return attrs.At(Cells(row).at(size_t(col)).attr); }
};

// Colours are in hex and flags in decimal. The expected values show the coding: 0 is the default
// colour, 1000000 plus a number is a palette colour and 2000000 plus RGB a direct one, so SGR 31
// gives 1000001 and 38;2;255;128;0 gives 2ff8000.
QString Described(const TTermAttr& attr)
{
    return QStringLiteral("%1/%2/%3").arg(attr.fg, 0, 16).arg(attr.bg, 0, 16).arg(attr.flags);
}

}  // namespace

// Qt Test runs a slot ending in _data before the slot of the same name, which then runs once for
// each entry of the table.
class TstTermScreen : public QObject {
    Q_OBJECT
private slots:
    void drawsWhatTheSequencesSay_data();
    void drawsWhatTheSequencesSay();
    void drawsAScreenOfAFewRows_data();
    void drawsAScreenOfAFewRows();
    void rowsAboveTheScreenAreDrawnAgainAlike_data();
    void rowsAboveTheScreenAreDrawnAgainAlike();
    void aHugeSequenceCostsNothing();
    void readsTheTextWithoutSequences();
};

void TstTermScreen::drawsWhatTheSequencesSay_data()
{
    // Cells erased or left blank at the end of a row do not show in the expected text, while a
    // space that was written does, as in the "$ " after a window title.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("rows");
    // A cell and its colours: "row,col fg/bg/flags" (hex colours).
    QTest::addColumn<QString>("probe");
    QTest::addColumn<QString>("attr");
    // An empty probe means that the colours are not compared for that entry.
    const QString none;
    QTest::newRow("plain lines") << QByteArray("one\r\ntwo\r\n") << QStringList{"one", "two", ""} << none << none;
    QTest::newRow("16 colours") << QByteArray("a\x1b[31mb\x1b[0mc") << QStringList{"abc"} << "0,1"
                                << "1000001/0/0";
    QTest::newRow("bright and background") << QByteArray("\x1b[92;104mx") << QStringList{"x"} << "0,0"
                                           << "100000a/100000c/0";
    // Palette numbers 208 and 17 are d0 and 11 in hex.
    QTest::newRow("256 colours") << QByteArray("\x1b[38;5;208;48;5;17mx") << QStringList{"x"} << "0,0"
                                 << "10000d0/1000011/0";
    QTest::newRow("24-bit colours") << QByteArray("\x1b[38;2;255;128;0mx") << QStringList{"x"} << "0,0"
                                    << "2ff8000/0/0";
    QTest::newRow("24-bit with colons") << QByteArray("\x1b[48:2:1:2:3mx") << QStringList{"x"} << "0,0"
                                        << "0/2010203/0";
    // The probe is on the y: 22 and 24 have switched bold and underline off by then, so flag 4,
    // the reverse one, is left.
    QTest::newRow("bold underline reverse") << QByteArray("\x1b[1;4;7mx\x1b[22;24my") << QStringList{"xy"} << "0,1"
                                            << "0/0/4";
    QTest::newRow("reset by an empty SGR") << QByteArray("\x1b[1;31m\x1b[mx") << QStringList{"x"} << "0,0"
                                           << "0/0/0";
    QTest::newRow("carriage return overwrites") << QByteArray("12345\rab") << QStringList{"ab345"} << none << none;
    QTest::newRow("backspace") << QByteArray("abc\b\bX") << QStringList{"aXc"} << none << none;
    QTest::newRow("tab") << QByteArray("a\tb") << QStringList{"a       b"} << none << none;
    // CR and 2C put the cursor at index 2, and the erase starts with the cell under it.
    QTest::newRow("erase to the end of the line")
        << QByteArray("abcdef\r\x1b[2C\x1b[K") << QStringList{"ab"} << none << none;
    // Column numbers in sequences count from 1, so 3G is index 2. The erase takes the cursor's own
    // cell as well, which blanks indexes 0 to 2.
    QTest::newRow("erase the start of the line")
        << QByteArray("abcdef\x1b[3G\x1b[1K") << QStringList{"   def"} << none << none;
    QTest::newRow("progress bar redrawn")
        << QByteArray("10%\r\x1b[K50%\r\x1b[K100%\r\n") << QStringList{"100%", ""} << none << none;
    // From row 2 the cursor goes up to row 0, where ROW covers three letters and leaves the 1. It
    // goes down again at column 3, hence the CR before "end".
    QTest::newRow("cursor up and back down")
        << QByteArray("row1\r\nrow2\r\n\x1b[2AROW\x1b[2B\rend") << QStringList{"ROW1", "row2", "end"} << none << none;
    // Clearing the display blanks the rows but does not remove them, so the third, empty row is
    // still counted.
    QTest::newRow("cursor position and erase display")
        << QByteArray("old\r\nold\r\n\x1b[H\x1b[2Jnew\x1b[2;3Hx") << QStringList{"new", "  x", ""} << none << none;
    QTest::newRow("erase below") << QByteArray("aaa\r\nbbb\r\nccc\x1b[1;2H\x1b[J") << QStringList{"a", "", ""} << none
                                 << none;
    QTest::newRow("wrap at the width") << QByteArray(25, 'w') << QStringList{QString(20, 'w'), QString(5, 'w')} << none
                                       << none;
    // The first two-byte character fits in the last column. The second must move to the next row
    // with both its bytes, or the row drawn from its own bytes would begin in the middle of a
    // character.
    QTest::newRow("a character of several bytes wrapped whole")
        << QByteArray(19, 'w') + "\xc5\xbe\xc5\xbe"
        << QStringList{QString(19, 'w') + u'\u017e', QStringLiteral("\u017e")} << none << none;
    // The letter a takes index 0 and the two wide characters 1-2 and 3-4, so 6G is the first free
    // cell.
    QTest::newRow("wide characters take two cells")
        << QByteArray("a\xe6\xbc\xa2\xe5\xad\x97\x1b[6Gb") << QStringList{"a\u6f22\u5b57b"} << "0,5"
        << "0/0/0";
    // The second character lies in indexes 2-3 and the x lands on 3. Half a wide character cannot
    // be shown, so index 2 turns blank.
    QTest::newRow("half of a wide character overwritten")
        << QByteArray("\xe6\xbc\xa2\xe5\xad\x97\x1b[4Gx") << QStringList{"\u6f22 x"} << none << none;
    QTest::newRow("the first half of a wide character overwritten")
        << QByteArray("\xe6\xbc\xa2\xe5\xad\x97\rx") << QStringList{"x \u5b57"} << none << none;
    // The first emoji fills indexes 0-1. The z written on index 1 removes it and leaves index 0
    // blank.
    QTest::newRow("emoji take two cells") << QByteArray("\xf0\x9f\x98\x80\x1b[3Gy\xf0\x9f\x98\x80\x1b[2Gz")
                                          << QStringList{QStringLiteral(" zy\U0001F600")} << none << none;
    // One column is left and the character needs two, so the last column stays empty.
    QTest::newRow("a wide character wraps whole")
        << QByteArray(19, 'w') + "\xe6\xbc\xa2" << QStringList{QString(19, 'w'), QStringLiteral("\u6f22")} << none
        << none;
    // E8 starts a character of three bytes and the semicolon cannot continue it. The replacement
    // character takes the last column, and the semicolon alone belongs to the next row.
    QTest::newRow("a broken character wrapped apart from the byte after")
        << QByteArray(19, 'w') + "\xe8;" << QStringList{QString(19, 'w') + u'\ufffd', ";"} << none << none;
    QTest::newRow("a broken character wrapped alone")
        << QByteArray(20, 'w') + "\xe8;" << QStringList{QString(20, 'w'), "\ufffd;"} << none << none;
    // A full row does not wrap until one more character comes. Wrapping at once would make the CR
    // LF add an empty row.
    QTest::newRow("no wrap before a CR at the width") << QByteArray(20, 'w') + "\r\n"
                                                      << QStringList{QString(20, 'w'), ""} << none << none;
    // From "abcdef", deleting two cells at index 3 gives "abcf", and inserting one at index 1
    // gives "a bcf".
    QTest::newRow("delete and insert characters")
        << QByteArray("abcdef\x1b[4G\x1b[2P\x1b[2G\x1b[1@") << QStringList{"a bcf"} << none << none;
    QTest::newRow("window title left out")
        << QByteArray("\x1b]0;user@host: ~\x07$ ") << QStringList{"$ "} << none << none;
    QTest::newRow("title ended by ST") << QByteArray("\x1b]2;t\x1b\\ok") << QStringList{"ok"} << none << none;
    QTest::newRow("private modes change nothing")
        << QByteArray("\x1b[?25l\x1b[?2004hok\x1b[?25h") << QStringList{"ok"} << none << none;
    QTest::newRow("UTF-8") << QByteArray("\xc5\xbe\xe2\x82\xac\xf0\x9f\x98\x80")
                           << QStringList{"\u017e\u20ac\U0001F600"} << none << none;
    // An invalid byte gives one replacement character, and so does the cut sequence E2 82 as a
    // whole, while C0 AF gives two. The literal is split because b and c are hex digits and would
    // be read into the escape before them.
    QTest::newRow("invalid UTF-8") << QByteArray(
                                          "a\xff"
                                          "b\xc3(\xe2\x82"
                                          "c\xc0\xaf")
                                   << QStringList{"a\ufffdb\ufffd(\ufffdc\ufffd\ufffd"} << none << none;
    QTest::newRow("UTF-8 cut by ESC") << QByteArray("\xe2\x82\x1b[31mx") << QStringList{"\ufffdx"} << "0,1"
                                      << "1000001/0/0";
    QTest::newRow("CAN cancels a sequence") << QByteArray("\x1b[31\x18x") << QStringList{"x"} << "0,0"
                                            << "0/0/0";
    // ESC c clears the red a and the colour, so b is drawn at the first cell in default colours.
    QTest::newRow("full reset: colours") << QByteArray(
                                                "\x1b[31ma\x1b"
                                                "cb")
                                         << QStringList{"b"} << "0,0"
                                         << "0/0/0";
    QTest::newRow("a combining mark takes no cell")
        << QByteArray("e\xcc\x81x\x1b[2Gy") << QStringList{"e\u0301y"} << "0,1"
        << "0/0/0";
    QTest::newRow("a combining mark joins a wide character")
        << QByteArray("\xe6\xbc\xa2\xcc\x81x") << QStringList{"\u6f22\u0301x"} << none << none;
    QTest::newRow("a combining mark at a row's start is not shown")
        << QByteArray("\xcc\x81x") << QStringList{"x"} << none << none;
    // The mark comes while the wrap is still pending. It must join the last cell and not cause the
    // wrap, which the b then does.
    QTest::newRow("a combining mark after the last column joins it")
        << QByteArray(kColumns, 'a') + "\xcc\x81" + "b" << QStringList{QString(kColumns, 'a') + "\u0301", "b"} << none
        << none;
    QTest::newRow("a character keeps eight combining marks at most")
        << "a" + QByteArray("\xcc\x81").repeated(10) << QStringList{"a" + QString(8, QChar(0x301))} << none << none;
    // The first mark follows cells that were skipped over and is dropped. The second follows a
    // space that was written, and joins it.
    QTest::newRow("a combining mark after a blank is not shown")
        << QByteArray("a\x1b[2C\xcc\x81 \xcc\x81") << QStringList{"a  \u0020\u0301"} << none << none;
    // The backspace acts at once, moving the cursor from index 2 to 1, and the sequence goes on to
    // set red.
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
            // The probe "0,5" is row 0, cell 5.
            const QStringList at = probe.split(',');
            QCOMPARE(Described(fed.At(at[0].toInt(), at[1].toInt())), attr);
        }
    }
}

void TstTermScreen::drawsAScreenOfAFewRows_data()
{
    // On a screen of 4 rows: every row there is, those above the screen
    // first.
    QTest::addColumn<QByteArray>("bytes");
    QTest::addColumn<QStringList>("rows");
    // There is no line end after the 4, so the cursor waits at index 1 of the last row without
    // scrolling. Entries that add to it rely on that.
    const QByteArray four = "1\r\n2\r\n3\r\n4";
    QTest::newRow("a full screen scrolls into the rows above")
        << four + "\r\n5" << QStringList{"1", "2", "3", "4", "5"};
    // The LF at the region's bottom row pushes out the 2 and does not add it to the rows above the
    // screen, so four rows remain.
    QTest::newRow("a region scrolls within itself")
        << four + "\x1b[2;3r\x1b[3;1H\nx" << QStringList{"1", "3", "x", "4"};
    QTest::newRow("rows scrolled off a region are gone")
        << four + "\x1b[2;3r\x1b[3;1H\n\n\nx" << QStringList{"1", "", "x", "4"};
    // The region begins at the screen's top row, yet the 1 scrolled out of it is lost and not kept
    // above the screen.
    QTest::newRow("a wrap at the region's bottom scrolls it")
        << four + "\x1b[1;2r\x1b[2;1H" + QByteArray(kColumns + 1, 'w')
        << QStringList{QString(kColumns, 'w'), "w", "3", "4"};
    QTest::newRow("below the region the last row stays")
        << four + "\x1b[1;2r\x1b[4;1H\nx" << QStringList{"1", "2", "3", "x"};
    // A refused region does not move the cursor home either: the LF scrolls the whole screen and x
    // lands at index 1, where the cursor stood after the 4.
    QTest::newRow("a region of one row or less is refused")
        << four + "\x1b[3;2r\x1b[3;3r\nx" << QStringList{"1", "2", "3", "4", " x"};
    QTest::newRow("region reset to the whole screen")
        << four + "\x1b[2;3r\x1b[r\x1b[4;1H\nx" << QStringList{"1", "2", "3", "4", "x"};
    QTest::newRow("cursor up stops at the region's top")
        << four + "\x1b[2;4r\x1b[4;1H\x1b[9Ax" << QStringList{"1", "x", "3", "4"};
    // Setting a region moves the cursor to the first row, from where 9 rows down is cut to the
    // region's last row.
    QTest::newRow("cursor down stops at the region's bottom")
        << four + "\x1b[1;2r\x1b[9Bx" << QStringList{"1", "x", "3", "4"};
    QTest::newRow("rows made by a cursor move start at its column")
        << QByteArray("abc\x1b[3;1Hx") << QStringList{"abc", "", "x"};
    // ESC 7 saves row 3, column 2, and ESC 8 returns there after "abc" was written at the top. The
    // literals are split to keep the 7 and 8 out of the hex escapes.
    QTest::newRow("rows made by a restored cursor start at its column") << QByteArray(
                                                                               "\x1b[3;2H\x1b"
                                                                               "7\x1b[Habc\x1b"
                                                                               "8x")
                                                                        << QStringList{"abc", "", " x"};
    // Four line ends on four rows push the first two rows above the screen, so the break between
    // the broken character and the semicolon must also hold when they are drawn from their bytes.
    QTest::newRow("a broken character at a row's end, drawn again above the screen")
        << QByteArray(kColumns - 1, 'w') + "\xe8;\r\n\r\n\r\n\r\n"
        << QStringList{QString(kColumns - 1, 'w') + u'\ufffd', ";", "", "", "", ""};
    // X makes "Xbc", the cursor is saved at index 1, Y makes "XYc" and Z replaces the Y after the
    // cursor is restored.
    QTest::newRow("cursor moved on its own row, drawn again above the screen")
        << QByteArray("abc\x1b[1;1HX\x1b[sY\x1b[uZ\r\n\r\n\r\n\r\n") << QStringList{"XZc", "", "", "", ""};
    // The cursor was in column 2, but X lands in the first column: inserting a line moves the
    // cursor to the row's start.
    QTest::newRow("insert lines") << QByteArray("a\r\nb\r\nc\r\nd\x1b[2;2H\x1b[LX") << QStringList{"a", "X", "b", "c"};
    QTest::newRow("insert lines within the region")
        << QByteArray("a\r\nb\r\nc\r\nd\x1b[1;3r\x1b[2;1H\x1b[2L") << QStringList{"a", "", "", "d"};
    QTest::newRow("delete lines") << QByteArray("a\r\nb\r\nc\r\nd\x1b[2;1H\x1b[2M") << QStringList{"a", "d", "", ""};
    QTest::newRow("insert lines outside the region do nothing")
        << QByteArray("a\r\nb\r\nc\r\nd\x1b[1;2r\x1b[4;1H\x1b[L") << QStringList{"a", "b", "c", "d"};
    // Unlike an LF at the bottom of the screen, this drops the a altogether, and the screen then
    // has all four of its rows.
    QTest::newRow("scroll up") << QByteArray("a\r\nb\r\nc\x1b[S") << QStringList{"b", "c", "", ""};
    QTest::newRow("scroll down") << QByteArray("a\r\nb\x1b[T") << QStringList{"", "a", "b", ""};
    QTest::newRow("reverse index at the top scrolls down")
        << QByteArray("a\r\nb\x1b[H\x1bMx") << QStringList{"x", "a", "b", ""};
    QTest::newRow("reverse index below the top moves up") << QByteArray("a\r\nb\x1bMx") << QStringList{"ax", "b"};
    // The rows of the main screen are not listed while the other is shown. The cursor keeps its
    // column, hence the four blanks.
    QTest::newRow("other screen shown") << QByteArray("main\x1b[?1049hfull") << QStringList{"    full"};
    QTest::newRow("other screen and back")
        << QByteArray("main\r\nline\x1b[?1049h\x1b[Hfull\x1b[?1049lZ") << QStringList{"main", "lineZ"};
    QTest::newRow("other screen scrolls and keeps nothing")
        << QByteArray("a\x1b[?1049h") + four + "\r\n5\r\n6\x1b[?1049l" << QStringList{"a", "", "", ""};
    // Mode 47 does not restore the cursor: it stays at index 1 after the x, so c replaces the b.
    // With 1049 the cursor would return to where it was before the switch.
    QTest::newRow("other screen without the cursor saved")
        << QByteArray("ab\x1b[?47h\x1b[Hx\x1b[?47lc") << QStringList{"ac"};
    QTest::newRow("other screen 1047") << QByteArray("ab\x1b[?1047h\x1b[2J\x1b[Hxy\x1b[?1047l") << QStringList{"ab"};
    // The second switch must not store the other screen in place of the main one, or "ab" would be
    // lost.
    QTest::newRow("other screen twice on") << QByteArray("ab\x1b[?1049h\x1b[?1049hx\x1b[?1049l") << QStringList{"ab"};
    QTest::newRow("other modes change nothing") << QByteArray("a\x1b[?1h\x1b[?7;12lb") << QStringList{"ab"};
    QTest::newRow("combining marks drawn again above the screen")
        << QByteArray("e\xcc\x81x\r\n\xe6\xbc\xa2\xcc\x81\r\n\r\n\r\n\r\n")
        << QStringList{"e\u0301x", "\u6f22\u0301", "", "", "", ""};
    QTest::newRow("erase characters") << QByteArray("abcdef\x1b[2G\x1b[3X") << QStringList{"a   ef"};
    // Both b and c are written on the last column, and the later one stays.
    QTest::newRow("auto-wrap off keeps to the last column")
        << "\x1b[?7l" + QByteArray(kColumns, 'a') + "bc\r\nd" << QStringList{QString(kColumns - 1, 'a') + "c", "d"};
    QTest::newRow("auto-wrap on again wraps")
        << "\x1b[?7lx\x1b[?7h\r" + QByteArray(kColumns + 1, 'a') << QStringList{QString(kColumns, 'a'), "a"};
    // With the region on rows 2 and 3, address 1;1 is row 2, and address 9;1 is cut to row 3.
    QTest::newRow("origin mode addresses from the region's top")
        << four + "\x1b[2;3r\x1b[?6h\x1b[1;1Hx\x1b[9;1Hy" << QStringList{"1", "x", "y", "4"};
    QTest::newRow("origin mode set homes to the region's top")
        << four + "\x1b[2;3r\x1b[?6hq" << QStringList{"1", "q", "3", "4"};
    QTest::newRow("origin mode off addresses the screen")
        << four + "\x1b[2;3r\x1b[?6h\x1b[?6l\x1b[4;1Hz" << QStringList{"1", "2", "3", "z"};
    QTest::newRow("a region set in origin mode homes to its top")
        << four + "\x1b[?6h\x1b[3;4rk" << QStringList{"1", "2", "k", "4"};
    QTest::newRow("a tab stop set") << QByteArray("\x1b[3G\x1bH\r\tx") << QStringList{"  x"};
    // The stop at index 8 is removed, so the tab runs on to the next one at index 16.
    QTest::newRow("a tab stop cleared") << QByteArray("\x1b[9G\x1b[g\r\tx") << QStringList{QString(16, ' ') + "x"};
    QTest::newRow("all tab stops cleared: a tab goes to the last column")
        << QByteArray("\x1b[3g\tx") << QStringList{QString(kColumns - 1, ' ') + "x"};
    // Two tabs forward reach index 16, where x moves the cursor to 17. Two tabs back stop at 16
    // and then 8, where y goes.
    QTest::newRow("tabs forward and back")
        << QByteArray("\x1b[2Ix\x1b[2Zy") << QStringList{QString(8, ' ') + "y" + QString(7, ' ') + "x"};
    // The stop is set by the bytes of the first row and used by the second. Both end up above the
    // screen, so drawing the second from its own bytes needs the stops as they were where it
    // began.
    QTest::newRow("tab stops set, drawn again above the screen")
        << QByteArray("\x1b[3G\x1bH\r\tx\r\n\tyz\r\n\r\n\r\n\r\n") << QStringList{"  x", "  yz", "", "", "", ""};
    // The outcome depends on each part of the reset: x goes to the first row, the tab finds the
    // stop at index 8 again, and three line ends reach the fourth row without a region scrolling.
    QTest::newRow("full reset: screen, region, origin, tab stops") << four +
                                                                          "\x1b[31m\x1b[2;3r\x1b[?6h\x1b[3g\x1b"
                                                                          "cx\tA\r\n\r\n\r\n\r\nB"
                                                                   << QStringList{"x       A", "", "", "", "B"};
    QTest::newRow("full reset on the other screen") << QByteArray(
                                                           "main\x1b[?1049hfull\x1b"
                                                           "cx")
                                                    << QStringList{"x"};
    // The 1 had already left the screen and survives, while rows 2 to 5 are cleared.
    QTest::newRow("full reset leaves the rows above the screen") << four +
                                                                        "\r\n5\x1b"
                                                                        "cx"
                                                                 << QStringList{"1", "x", "", "", ""};
}

void TstTermScreen::drawsAScreenOfAFewRows()
{
    QFETCH(QByteArray, bytes);
    QFETCH(QStringList, rows);
    for (const qsizetype piece : {bytes.size(), qsizetype(1), qsizetype(2), qsizetype(3)}) {
        const Fed fed(bytes, std::max<qsizetype>(piece, 1), 4);
        QCOMPARE(fed.Rows(), rows);
    }
}

void TstTermScreen::rowsAboveTheScreenAreDrawnAgainAlike_data()
{
    QTest::addColumn<bool>("fullScreen");
    // The share of rows, in percent, drawn from their own bytes at least.
    QTest::addColumn<int>("drawnAgain");
    QTest::newRow("listing") << false << 90;
    // The region's rows and the rows changed from below keep their cells.
    QTest::newRow("full-screen programs between") << true << 80;
}

void TstTermScreen::rowsAboveTheScreenAreDrawnAgainAlike()
{
    QFETCH(bool, fullScreen);
    QFETCH(int, drawnAgain);
    // Rows as a shell's colour listing makes them, with a row changed from
    // below now and then: what each row showed while on the screen is what
    // it shows once it has scrolled away.
    QByteArray bytes;
    for (int i = 0; i < 200; ++i) {
        // For i = 10 the row is "file10" in bold colour 2, a tab to index 8, then x and three y in
        // default colours.
        bytes += "\x1b[0" + QByteArray(i % 3 ? ";1" : "") + ";3" + QByteArray::number(i % 8) + "mfile" +
                 QByteArray::number(i) + "\x1b[0m\tx" + QByteArray(i % 7, 'y') + "\r\n";
        // Goes three rows up, writes a star at index 4 and returns to the start of the row it
        // left. A row changed this way cannot be drawn from its own bytes alone.
        if (i % 50 == 10)
            bytes += "\x1b[3A\x1b[5G*\x1b[3B\r";
        // These are 35 letters, so the line takes two rows, of 20 and 15.
        if (i % 9 == 0)
            bytes += "long " + QByteArray(30, 'z') + "\r\n";
        // A full-screen program, and a region that scrolls.
        if (fullScreen && i % 60 == 30)
            bytes += "\x1b[?1049h\x1b[2J\x1b[Htop\r\n\x1b[31mcpu\x1b[?1049l";
        // The two LFs around "in region" are given on the region's bottom row, so both scroll the
        // region.
        if (fullScreen && i % 70 == 40)
            bytes += "\x1b[5;10r\x1b[10;1H\nin region\n\x1b[r\x1b[24;1H\r\n";
    }
    TTermAttrs attrs;
    // The callback refers to bytes, which must stay unchanged from here on.
    TTermScreen screen(kColumns, attrs, [&bytes](qint64 from, qint64 to) { return bytes.mid(from, to - from); });
    std::vector<TTermCells> seen;
    for (qsizetype at = 0; at < bytes.size(); ++at) {
        screen.Feed(bytes.constData() + at, 1, at);
        // Each row as it was when it left the screen.
        while (qint64(seen.size()) < screen.ScreenTop())
            seen.push_back({});
        // Only the row nearest the screen is read, which relies on one byte moving at most one row
        // off it. While the screen top is 0 there is no such row.
        const qint64 top = screen.ScreenTop();
        if (top > 0) {
            const qint64 row = top - 1;
            if (seen[size_t(row)].empty())
                seen[size_t(row)] =
                    screen.Cells(row, bytes.mid(screen.RowBegin(row), screen.RowEnd(row) - screen.RowBegin(row)));
        }
    }
    // Keeps the comparison below from passing with few or no rows.
    QVERIFY(screen.ScreenTop() > 200);
    // Fed in one piece, this screen has read everything before its rows are asked for. It has its
    // own attrs, so cells are compared by their described colours and not by the attr values they
    // hold.
    const Fed whole(bytes, bytes.size());
    qint64 replayed = 0;
    for (qint64 row = 0; row < screen.ScreenTop(); ++row) {
        const TTermCells cells = whole.Cells(row);
        replayed += whole.screen.Kept(row) ? 0 : 1;
        QCOMPARE(Text(whole.attrs, cells), Text(attrs, seen[size_t(row)]));
        for (size_t i = 0; i < cells.size(); ++i)
            QCOMPARE(Described(whole.attrs.At(cells[i].attr)), Described(attrs.At(seen[size_t(row)][i].attr)));
    }
    // Most rows keep no cells.
    QVERIFY2(replayed * 100 > screen.ScreenTop() * drawnAgain, qPrintable(QString::number(replayed)));
}

void TstTermScreen::aHugeSequenceCostsNothing()
{
    // A megabyte of parameters, and one of a title: read and dropped.
    QByteArray bytes = "a\x1b[" + QByteArray(1 << 20, '7') + ";" + QByteArray(1 << 19, ';') + "31mb";
    bytes += "\x1b]0;" + QByteArray(1 << 20, 't') + "\x07" + "c";
    // The size 4093 does not divide the long runs, so the parameters and the title are cut in many
    // places.
    for (const qsizetype piece : {bytes.size(), qsizetype(4093)}) {
        const Fed fed(bytes, piece);
        QCOMPARE(fed.Rows(), QStringList{"abc"});
        // 65535, past any colour: the SGR reads as unknown.
        QCOMPARE(Described(fed.At(0, 1)), QStringLiteral("0/0/0"));
    }
}

void TstTermScreen::readsTheTextWithoutSequences()
{
    // Read as text this is "ok", "err" and a line end after both: 3 units and 4 units, so the rows
    // start at 0, 3 and 7.
    const Fed fed("\x1b[1;32mok\x1b[0m\r\n\x1b[31merr\x1b[m\r\n", 5);
    QCOMPARE(fed.screen.ReadLength(), 7);
    QCOMPARE(fed.screen.ReadStart(1), 3);
    QCOMPARE(fed.screen.ReadStart(2), 7);
    QCOMPARE(fed.screen.ReadRowOf(4), 1);
    // RowOf takes an offset in the fed bytes, while ReadRowOf above takes a position in the text
    // without sequences.
    QCOMPARE(fed.screen.RowOf(fed.bytes.indexOf("err")), 1);
    QCOMPARE(fed.Own(0), QByteArray("\x1b[1;32mok\x1b[0m\r"));
    // A wide character is read once, a character past 16 bits as the two
    // units a QString holds it in.
    const Fed wide("\xe6\xbc\xa2x\r\n\xf0\x9f\x98\x80y\r\n", 3, 2);
    // The first row is two characters and a line end, 3 units. The second is an emoji of 2 units,
    // a y and a line end, which makes 7.
    QCOMPARE(wide.screen.ReadStart(1), 3);
    QCOMPARE(wide.screen.ReadStart(2), 7);
    QCOMPARE(wide.screen.ReadLength(), 7);
    // Above the screen alike.
    QCOMPARE(wide.screen.ScreenTop(), 1);
    // Combining marks are read with their character, on the screen and
    // above it.
    const Fed marks("e\xcc\x81\xcc\xa3x\r\n\xe6\xbc\xa2\xcc\x81y\r\nz", 2, 2);
    QCOMPARE(marks.screen.ScreenTop(), 1);
    // The e with two marks, the x and the line end are 5 units. The wide character with its mark,
    // the y and the line end add 4, and the z one more.
    QCOMPARE(marks.screen.ReadStart(1), 5);
    QCOMPARE(marks.screen.ReadStart(2), 9);
    QCOMPARE(marks.screen.ReadLength(), 10);
    QCOMPARE(marks.Rows(), (QStringList{"e\u0301\u0323x", "\u6f22\u0301y", "z"}));
    // Units 0 to 2 are the e and its marks, all in cell 0, so unit 3 is the x in cell 1.
    QCOMPARE(TermCellAtUnit(marks.attrs, marks.Cells(0), 3), 1);
}

QTEST_GUILESS_MAIN(TstTermScreen)
#include "tst_termscreen.moc"
