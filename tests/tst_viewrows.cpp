// What every way of showing the view's bytes must keep, checked against
// each of them on the same texts: rows that cover the bytes in order,
// carets that stay on their rows, clicks and steps that land on bytes, a
// read text that is its rows' read texts one after another, and painting
// that highlights the selection and nothing else.
#include "textview_reference.h"
#include "viewfixture.h"
#include "viewmodes.h"

#include <QFont>
#include <QImage>
#include <QPainter>
#include <QPalette>
#include <QTest>

// Lets a TViewMode travel in a QVariant, which the "mode" column and QFETCH need.
Q_DECLARE_METATYPE(TViewMode)

namespace {

constexpr int kColumns = 7;
constexpr int kCell = 8;
constexpr int kLineHeight = 14;
const char* const kModeNames[] = {"text", "hex", "terminal"};

// Compares for the exact colour, so a blended edge pixel does not count; one matching pixel is
// enough.
bool Painted(const QImage& image, QColor color)
{
    for (int y = 0; y < image.height(); ++y)
        for (int x = 0; x < image.width(); ++x)
            if (image.pixelColor(x, y) == color)
                return true;
    return false;
}

}  // namespace

class TstViewRows : public QObject {
    Q_OBJECT
    TTextBuffer text;
    // Indexed by the number of the TViewMode, so MakeViewModes has to return them in the order of
    // the enum.
    std::vector<std::unique_ptr<TViewRows>> modes;

    // Reads the mode of the current data row, so it works only while a test with that column runs.
    const TViewRows& Rows() const
    {
        QFETCH(TViewMode, mode);
        return *modes[size_t(mode)];
    }

    // Every caret stop, found by stepping on from the start.
    std::vector<qint64> Stops() const
    {
        // An empty text gives the single stop 0. A StepOn that did not advance before the end
        // would keep this loop from finishing.
        std::vector<qint64> stops{0};
        while (stops.back() < text.Size())
            stops.push_back(Rows().StepOn(stops.back()));
        return stops;
    }

private slots:
    // Qt Test has already chosen the data row when this runs, so the text can be fetched here
    // instead of in each test.
    void init()
    {
        QFETCH(QByteArray, bytes);
        text.Clear();
        text.Insert(0, bytes.constData(), bytes.size());
        modes = MakeViewModes(text);
        for (const auto& rows : modes)
            rows->SetColumns(kColumns);
    }

    void every_data()
    {
        QTest::addColumn<TViewMode>("mode");
        QTest::addColumn<QByteArray>("bytes");
        QRandomGenerator random(20261219);
        std::vector<std::pair<const char*, QByteArray>> texts{
            {"empty", QByteArray()},
            {"one short line", "abc"},
            {"CRLF lines", "one\r\ntwo\r\n\r\nthree\r\n"},
            {"a line that wraps", QByteArray(3 * kColumns + 2, 'w') + "\nend"},
            {"full rows", QByteArray(2 * kColumns, 'f') + "\n" + QByteArray(32, 'x')},
            {"zero and control bytes", QByteArray("\0\x01\x1b[0m\x7f\xff words_1 \xe9", 17)},
            {"random", RandomBytes(random, 300, QByteArray("ab_ \r\n\0\xff\x1b", 9))},
        };
        texts.push_back({"colours and moves", "\x1b[1;31mred\x1b[0m \x1b[4mu\x1b[m\r\nab\x1b[2Dx\x1b[Ay\x1b[B\tz\r\n"});
        for (const TViewMode mode : {TViewMode::Text, TViewMode::Hex, TViewMode::Terminal})
            for (const auto& [name, bytes] : texts)
                QTest::addRow("%s, %s", kModeNames[int(mode)], name) << mode << bytes;
    }

    void rowsCoverTheBytesInOrder_data() { every_data(); }
    void rowsCoverTheBytesInOrder()
    {
        const TViewRows& rows = Rows();
        // Holds for the empty text too, whose first row is also its last and spans 0 to 0.
        QVERIFY(rows.RowCount() >= 1);
        QCOMPARE(rows.Row(0).begin, 0);
        QCOMPARE(rows.Row(rows.RowCount() - 1).end, text.Size());
        // Rows may be empty and may leave a gap before the next, as a line break does, but may not
        // overlap. What a gap may hold is checked in everyPositionIsOnItsRow.
        for (qint64 row = 0; row < rows.RowCount(); ++row) {
            QVERIFY(rows.Row(row).begin <= rows.Row(row).end);
            if (row + 1 < rows.RowCount())
                QVERIFY(rows.Row(row).end <= rows.Row(row + 1).begin);
        }
    }

    void everyPositionIsOnItsRow_data() { every_data(); }
    void everyPositionIsOnItsRow()
    {
        const TViewRows& rows = Rows();
        // Runs up to and including the size, since the caret can stand after the last byte.
        for (qint64 position = 0; position <= text.Size(); ++position) {
            const qint64 row = rows.RowOf(position);
            QVERIFY(row >= 0 && row < rows.RowCount());
            // A line break is not shown: a position within one counts as
            // the end of its row.
            QVERIFY2(rows.Row(row).begin <= position, qPrintable(QString::number(position)));
            // In "one\r\ntwo" position 4 lies past a row ending at 3, which is accepted because
            // byte 3 is '\r'. The byte is read only when the position is past the row's end, so
            // never at the end of the text.
            QVERIFY2(position <= rows.Row(row).end || text.At(rows.Row(row).end) == '\r' ||
                         text.At(rows.Row(row).end) == '\n',
                     qPrintable(QString::number(position)));
        }
    }

    void aClickOnAByteFindsIt_data() { every_data(); }
    void aClickOnAByteFindsIt()
    {
        QFETCH(TViewMode, mode);
        const TViewRows& rows = Rows();
        for (qint64 row = 0; row < rows.RowCount(); ++row) {
            const TViewRows::Span span = rows.Row(row);
            for (int index = 0; index < span.end - span.begin; ++index) {
                const int cell = rows.CellOf(row, index);
                // In a terminal, bytes of a sequence take no cell and a
                // carriage return goes back: a click finds a byte drawn there.
                if (mode == TViewMode::Terminal) {
                    QCOMPARE(rows.CellOf(row, int(rows.IndexAt(row, cell * kCell, kCell))), cell);
                    continue;
                }
                QVERIFY(cell < rows.CellOf(row, index + 1));
                QCOMPARE(rows.IndexAt(row, cell * kCell, kCell), index);
            }
        }
    }

    void stepsGoBackWhereTheyCameFrom_data() { every_data(); }
    void stepsGoBackWhereTheyCameFrom()
    {
        const TViewRows& rows = Rows();
        const std::vector<qint64> stops = Stops();
        // At either end of the text a step stays where it is.
        QCOMPARE(rows.StepBack(0), 0);
        QCOMPARE(rows.StepOn(text.Size()), text.Size());
        // Stops need not be one byte apart, only strictly rising and the same in both directions.
        for (size_t i = 1; i < stops.size(); ++i) {
            QVERIFY(stops[i] > stops[i - 1]);
            QCOMPARE(rows.StepBack(stops[i]), stops[i - 1]);
        }
    }

    void theReadTextIsItsRowsReadTexts_data() { every_data(); }
    void theReadTextIsItsRowsReadTexts()
    {
        const TViewRows& rows = Rows();
        // ReadRowStart must also answer for the row after the last, with the whole length; the
        // loop below uses that as the end of the last row.
        QCOMPARE(rows.ReadLength(), rows.ReadRowStart(rows.RowCount()));
        QString joined;
        for (qint64 row = 0; row < rows.RowCount(); ++row) {
            const qint64 start = rows.ReadRowStart(row);
            // Two rows starting at one offset could not both pass, so every row but the last must
            // read as at least one character.
            QCOMPARE(rows.ReadRowOf(start), row);
            QCOMPARE(rows.ReadRow(start).begin, start);
            joined += rows.ReadText(start, rows.ReadRowStart(row + 1));
        }
        QCOMPARE(rows.ReadText(0, rows.ReadLength()), joined);
        QCOMPARE(joined.size(), rows.ReadLength());
        // Stops before ReadLength, where there is no character left to look up in `joined`.
        for (qint64 offset = 0; offset < rows.ReadLength(); ++offset) {
            const QChar c = joined[offset];
            QCOMPARE(rows.ReadWordCharacter(offset), c.isLetterOrNumber() || c == u'_');
            const TViewRows::Span paragraph = rows.ReadParagraph(offset);
            QVERIFY(paragraph.begin <= offset && offset < paragraph.end);
        }
    }

    void aPositionIsReadWhereItIs_data() { every_data(); }
    void aPositionIsReadWhereItIs()
    {
        const TViewRows& rows = Rows();
        QFETCH(TViewMode, mode);
        for (qint64 position = 0; position <= text.Size(); ++position) {
            const qint64 offset = rows.ReadOffset(position);
            QVERIFY(offset >= 0 && offset <= rows.ReadLength());
            // A terminal reads no sequence, and a tab or a cursor move
            // passes cells no byte is drawn in: the offset's byte is one of
            // its row's, read on that row.
            if (mode == TViewMode::Terminal) {
                const qint64 at = rows.ReadPosition(offset);
                const qint64 row = rows.ReadRowOf(offset);
                QVERIFY(rows.Row(row).begin <= at && at <= rows.Row(row).end);
                // Rows a cursor move made hold no bytes of their own.
                QCOMPARE(rows.ReadRowOf(rows.ReadOffset(at)), rows.RowOf(at));
            } else
                QCOMPARE(rows.ReadPosition(offset), position);
            // What reads differently after an edit there starts at or
            // before the edit and ends within the text.
            const TViewRows::Span changed = rows.ReadChange(position, position);
            QVERIFY(changed.begin <= offset && changed.end <= rows.ReadLength());
        }
    }

    void paintingHighlightsTheSelectionOnly_data() { every_data(); }
    void paintingHighlightsTheSelectionOnly()
    {
        QFETCH(TViewMode, mode);
        const TViewRows& rows = Rows();
        QPalette colors;
        colors.setColor(QPalette::Text, Qt::black);
        colors.setColor(QPalette::Highlight, Qt::red);
        colors.setColor(QPalette::HighlightedText, Qt::white);
        QFont font = ViewFont();
        // Pixels of exactly the pen's colour.
        font.setStyleStrategy(QFont::NoAntialias);
        for (qint64 row = 0; row < rows.RowCount(); ++row) {
            const TViewRows::Span span = rows.Row(row);
            for (const bool selected : {false, true}) {
                QImage image(100 * kCell, kLineHeight, QImage::Format_RGB32);
                image.fill(Qt::green);
                QPainter painter(&image);
                painter.setFont(font);
                const TRowPainting paint{colors,
                                         2,
                                         kCell,
                                         kLineHeight,
                                         10,
                                         selected ? span.begin : text.Size() + 1,
                                         selected ? span.end : text.Size() + 1};
                rows.PaintRow(painter, paint, row, 0);
                painter.end();
                const QByteArray bytes = text.Mid(span.begin, span.end - span.begin);
                QCOMPARE(Painted(image, Qt::red), selected && !bytes.isEmpty());
                // Selected, the row's characters are in the highlighted
                // text's colour, and only then.
                // A terminal draws what its bytes leave on the row.
                const QString drawn = rows.ReadText(rows.ReadRowStart(row), rows.ReadRowStart(row + 1));
                if (mode == TViewMode::Terminal ? !drawn.trimmed().isEmpty() : bytes.count(' ') < bytes.size())
                    QCOMPARE(Painted(image, Qt::white), selected);
            }
        }
    }

    void onlyTheTextHasNoSwitch_data() { every_data(); }
    void onlyTheTextHasNoSwitch()
    {
        QFETCH(TViewMode, mode);
        // Null means the mode has no switch, so the fields are looked at only when there is one.
        const TModeSwitch* toggle = Rows().Switch();
        QCOMPARE(toggle == nullptr, mode == TViewMode::Text);
        QCOMPARE(Rows().Editable(), mode == TViewMode::Text);
        if (toggle)
            QVERIFY(!toggle->keys.isEmpty() && toggle->caption && toggle->on && toggle->off);
    }
};

// Supplies the application object that fonts need before they can be used.
QTEST_MAIN(TstViewRows)
#include "tst_viewrows.moc"
