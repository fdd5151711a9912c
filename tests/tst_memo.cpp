// The window's received-data box under its own names: the selection's
// text replaced, lines added and read; the view below it has its own
// suites (tst_textview, tst_accessibletextview).
#include "memo.h"
#include "textview_reference.h"
#include "viewfixture.h"

#include <QRandomGenerator>
#include <QTest>

namespace {

// Reads the memo back line by line through LineCount and LineText, without line breaks. An empty
// memo gives one empty string, not an empty list.
QStringList Lines(const TMemo& memo)
{
    QStringList lines;
    for (int i = 0; i < memo.LineCount(); ++i)
        lines << memo.LineText(i);
    return lines;
}

// The length is explicit because the array holds a null: without it the string would end there and
// keep 5 of the 8 bytes.
const QByteArray kAlphabet("ab \r\n\0\xff\x1b", 8);

}  // namespace

class TstMemo : public QObject {
    Q_OBJECT
    std::unique_ptr<TMemo> memo;

private slots:
    // Runs before each test and each data row, so every one starts with an empty memo.
    void init()
    {
        memo = std::make_unique<TMemo>(nullptr);
        QVERIFY(ShowFocusedView(*memo, {300, 200}));
    }
    void cleanup() { memo.reset(); }

    void aStreamInRandomSplitsIsShownExactly()
    {
        // Fixed seeds make a failing split repeatable.
        for (quint32 seed : {1u, 2u, 3u}) {
            QRandomGenerator random(seed);
            const QByteArray stream = RandomBytes(random, 200000, kAlphabet);
            memo->Clear();
            for (qsizetype at = 0; at < stream.size();) {
                // Pieces are 1 to 6999 bytes, so the loop always advances, and the last is cut to
                // what is left. A split may fall between CR and LF.
                const qsizetype piece = std::min<qsizetype>(random.bounded(1, 7000), stream.size() - at);
                memo->SetSelText(stream.mid(at, piece));
                at += piece;
            }
            QVERIFY(memo->Bytes() == stream);
            // One character per byte, 0xff and both halves of a CRLF included; a null shows as
            // U+2400.
            QCOMPARE(memo->Text().size(), stream.size());
            QCOMPARE(memo->Text().count(QChar(0x2400)), stream.count('\0'));
            QCOMPARE(memo->CaretPosition(), stream.size());
        }
    }

    void insertsAtTheCaretAndReplacesTheSelection()
    {
        memo->SetSelText("hello world");
        memo->SetSelStart(5);
        memo->SetSelText(",");
        QCOMPARE(memo->Bytes(), QByteArray("hello, world"));
        QCOMPARE(memo->CaretPosition(), 6);
        memo->Select(0, 5);
        QCOMPARE(memo->SelLength(), 5);
        memo->SetSelText("HELLO");
        QCOMPARE(memo->Bytes(), QByteArray("HELLO, world"));
        QCOMPARE(memo->SelLength(), 0);
        // The caret stands at 5, after "HELLO", yet the line goes to the end and the caret stays
        // where it was.
        memo->AddLine("next");
        QCOMPARE(Lines(*memo), (QStringList{"HELLO, world", "next"}));
        QCOMPARE(memo->CaretPosition(), 5);
        memo->Clear();
        QCOMPARE(Lines(*memo), QStringList{""});
    }

    void lineBreaks_data()
    {
        QTest::addColumn<QByteArray>("bytes");
        QTest::addColumn<QStringList>("lines");
        QTest::newRow("CRLF") << QByteArray("a\r\nb") << QStringList{"a", "b"};
        QTest::newRow("LF") << QByteArray("a\nb") << QStringList{"a", "b"};
        QTest::newRow("lone CR") << QByteArray("a\rb") << QStringList{"a\rb"};
        QTest::newRow("trailing CRLF") << QByteArray("a\r\n") << QStringList{"a", ""};
        // Only the CR directly before the LF belongs to the break; the earlier one stays in the
        // line's text.
        QTest::newRow("CR CR LF") << QByteArray("a\r\r\nb") << QStringList{"a\r", "b"};
        QTest::newRow("null mark") << QByteArray("a\0b", 3) << QStringList{QString::fromUtf8("a\u2400b")};
        QTest::newRow("empty") << QByteArray() << QStringList{""};
    }
    void lineBreaks()
    {
        QFETCH(QByteArray, bytes);
        QFETCH(QStringList, lines);
        memo->SetSelText(bytes);
        QCOMPARE(Lines(*memo), lines);
    }
};

QTEST_MAIN(TstMemo)
#include "tst_memo.moc"
