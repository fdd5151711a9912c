/*
 * Checks how bytes are laid out as rows of sixteen, with an offset, hex pairs and characters, and
 * how a selection is copied in that form. Row texts are compared with strings spelled out by hand,
 * gaps included, so a shift by one column shows. The column tests go the other way, from a place
 * in the row to a byte index. The copy tests run the builder on a snapshot and also hold it to the
 * length announced beforehand.
 */
#include "copytext.h"
#include "hexlayout.h"
#include "textbuffer.h"

#include <QTest>

class TstHexLayout : public QObject {
    Q_OBJECT

private slots:
    void rows_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<qint64>("row");
        QTest::addColumn<QString>("text");
        // The explicit 16 keeps the final zero byte, at which the array would otherwise end. It is
        // shown as a dot, like the carriage return and line feed.
        QTest::newRow("full row") << QByteArray("Hello, world!\r\n\0", 16) << qint64(0)
                                  << QStringLiteral(
                                         "00000000  48 65 6C 6C 6F 2C 20 77 6F 72 6C 64 21 0D 0A 00  "
                                         "Hello, world!...");
        // Row 1 holds the last 3 of 19 bytes. The 13 missing pairs take 39 columns and the gap
        // before the characters 2; 40 of these are the run of blanks and the last is the one
        // before the dot.
        QTest::newRow("short last row") << QByteArray("0123456789abcdef\x80\xff\xe9", 19) << qint64(1)
                                        << QStringLiteral("00000010  80 FF E9") + QString(40, QChar(u' ')) +
                                               QStringLiteral(" .") + QChar(0xFF) + QChar(0xE9) +
                                               QString(13, QChar(u' '));
        // The 67 blanks are 2 of gap, 47 for the pairs, 2 of gap and 16 for the characters.
        QTest::newRow("row past a full one")
            << QByteArray(16, 'x') << qint64(1) << QStringLiteral("00000010") + QString(67, QChar(u' '));
    }
    void rows()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(qint64, row);
        QFETCH(QString, text);
        TTextBuffer buffer;
        buffer.Insert(0, bytes.constData(), bytes.size());
        QCOMPARE(HexLayout::RowText(buffer, row), text);
        QCOMPARE(HexLayout::RowText(buffer, row).size(), HexLayout::RowWidth(buffer.Size()));
        // A size that is a multiple of 16 gets one more, empty row, which gives the position after
        // the last byte a place: 16 bytes make 2 rows, and so do 19.
        QCOMPARE(HexLayout::RowCount(buffer.Size()), bytes.size() / 16 + 1);
    }

    void columnsMapToBytesAndBack()
    {
        const qint64 size = 100;
        for (int index = 0; index < 16; ++index) {
            // Both digits of a pair and its character lead back to the same byte, so a click on
            // either half of the row selects alike.
            QCOMPARE(HexLayout::IndexAtColumn(size, HexLayout::HexColumn(size, index)), index);
            QCOMPARE(HexLayout::IndexAtColumn(size, HexLayout::HexColumn(size, index) + 1), index);
            QCOMPARE(HexLayout::IndexAtColumn(size, HexLayout::CharColumn(size, index)), index);
        }
        QCOMPARE(HexLayout::IndexAtColumn(size, 0), 0);
        // Past the right edge the index is 16, one beyond the last byte, which lets a selection
        // include the whole row.
        QCOMPARE(HexLayout::IndexAtColumn(size, HexLayout::RowWidth(size)), 16);
        // Past 4 GiB the offset takes 12 digits.
        QCOMPARE(HexLayout::HexColumn(qint64(5) << 30, 0), 14);
    }

    void selectedBytesAsRowsAndPairs()
    {
        TTextBuffer buffer;
        const QByteArray bytes = QByteArray("0123456789abcdefXY");
        buffer.Insert(0, bytes.constData(), bytes.size());
        // Returns the text only if the build succeeded, done reached the number of selected bytes
        // and CopyTextLength agrees with the result. Otherwise it returns a phrase that equals no
        // expected text, so a plain comparison covers all three.
        const auto copied = [&buffer](qint64 start, qint64 end, TCopyForm form) {
            const TCopyRequest request{buffer.Snapshot(), start, end, form};
            std::atomic<qint64> done = 0;
            QString text;
            if (!BuildCopyText(
                    request, [] { return false; }, done, &text) ||
                done != end - start)
                return QStringLiteral("not built");
            return CopyTextLength(request) == text.size() ? text : QStringLiteral("length differs");
        };
        const QString rows = copied(14, 17, TCopyForm::HexRows);
        QCOMPARE(rows.count(QLatin1Char('\n')), 2);
        // Bytes left of the selection stay blank so that the rest keep their columns: 2 of gap and
        // 14 pairs of 3 columns make 44.
        QVERIFY(rows.startsWith(QStringLiteral("00000000") + QString(44, QChar(u' ')) + QStringLiteral("65 66")));
        QVERIFY(rows.contains(QStringLiteral("00000010  58 ")));
        // The end is exclusive: byte 17, the Y with code 59, is not part of 14 to 17.
        QVERIFY(!rows.contains(QStringLiteral("59")));
        QCOMPARE(copied(16, 18, TCopyForm::HexRows), QStringLiteral("00000010  58 59") + QString(44, QChar(u' ')) +
                                                         QStringLiteral("XY") + QString(14, QChar(u' ')) +
                                                         QStringLiteral("\n"));
        QCOMPARE(copied(15, 17, TCopyForm::HexPairs), QStringLiteral("66 58"));
        QCOMPARE(copied(15, 17, TCopyForm::Text), QStringLiteral("fX"));
        // Earlier bytes move up by 4. The lambda takes a new snapshot on each call, so the copies
        // below see the change.
        buffer.Insert(0, "\x01\x03\x00\xff", 4);
        QCOMPARE(copied(0, 4, TCopyForm::HexPairs), QStringLiteral("01 03 00 FF"));
        // As text, a zero byte becomes the visible symbol U+2400, while the hex rows show a dot
        // for it.
        QCOMPARE(copied(2, 4, TCopyForm::Text), QString::fromUtf8("\u2400\u00ff"));
    }
};

QTEST_GUILESS_MAIN(TstHexLayout)
#include "tst_hexlayout.moc"
