// A commands file: its named texts and keys, and each faulty line told
// while the rest loads.
#include "commandsfile.h"

#include <QTest>

// Each data row holds the whole content of one commands file and what should come out of it. One
// test method parses that content once and compares the commands, then the errors. The class keeps
// no state, so the rows do not depend on each other.
class TstCommandsFile : public QObject {
    Q_OBJECT

private slots:
    void commandsFile_data()
    {
        // The lists names, bytes and keys run in parallel, with one entry per command that loads,
        // in the order of the lines. Key 0 means no key is bound; 1 to 12 stand for F1 to F12.
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QStringList>("names");
        QTest::addColumn<QList<QByteArray>>("bytes");
        QTest::addColumn<QList<int>>("keys");
        QTest::addColumn<QStringList>("errors");  // the start of each
        // The spaces around the text go before its escapes are read. So "*RST \x20" ends in two
        // spaces: the typed one, which is inside the text, and the escaped one, which no trimming
        // can reach. The same row ends one line in CR LF and writes f12 in lower case with a space
        // before the colon.
        QTest::newRow("named, keyed, comments, blanks")
            << QByteArray(
                   "# a comment\n\n  # indented comment\nF1: Read = \\x00\\x03\nIdentify=*IDN?\\n\r\n"
                   "f12 : Reset all = *RST \\x20\n")
            << QStringList{"Read", "Identify", "Reset all"}
            << QList<QByteArray>{QByteArray("\0\x03", 2), "*IDN?\n", "*RST  "} << QList<int>{1, 0, 12} << QStringList{};
        // Only the first "=" parts the name from the text, so "A=1" stays whole.
        QTest::newRow("an equals sign in the text") << QByteArray("Set = A=1") << QStringList{"Set"}
                                                    << QList<QByteArray>{"A=1"} << QList<int>{0} << QStringList{};
        QTest::newRow("empty text") << QByteArray("Nothing =") << QStringList{"Nothing"} << QList<QByteArray>{""}
                                    << QList<int>{0} << QStringList{};
        // The checksum covers the text after "=", the spaces around it left out.
        QTest::newRow("checksums") << QByteArray(
                                          "F3: Read = \\x01\\x03\\x00\\x00\\x00\\x02\\{crc16-modbus}\n"
                                          "Bad sum = \\{sum8}\nASCII = :010300000002\\{lrc:1}\\r\\n\n")
                                   << QStringList{"Read", "ASCII"}
                                   << QList<QByteArray>{QByteArray::fromHex("010300000002C40B"), ":010300000002FA\r\n"}
                                   << QList<int>{3, 0}
                                   << QStringList{
                                          "Line 2: in the text, the checksum \"\\{sum8}\" at position 1 covers "
                                          "no bytes"};
        QTest::newRow("faulty lines told, the rest loads")
            << QByteArray(
                   "no equals\n= no name\nF1: = no name either\nGood = ok\nBad = \\q\nF13: Key = x\n"
                   "F2: One = 1\nF2: Two = 2\nLatin = \xe9\n")
            << QStringList{"Good", "One"} << QList<QByteArray>{"ok", "1"} << QList<int>{0, 2}
            << QStringList{"Line 1: there is no \"=\"",
                           "Line 2: the command has no name",
                           "Line 3: the command has no name",
                           "Line 5: in the text, the escape \"\\q\" at position 1",
                           "Line 6: F13 is not a key a command can be bound to: F1 to F12 are.",
                           "Line 8: F2 is bound",
                           "Line 9: it is not UTF-8"};
        // A key that is none of F1 to F12 would otherwise become part of the
        // command's name, and the key would silently send nothing.
        QTest::newRow("keys there are none of")
            << QByteArray("F13: Bad key = X\nF0: Zero = 0\nf012: Lead = 1\nF1x: Named so = 2\n")
            << QStringList{"F1x: Named so"} << QList<QByteArray>{"2"} << QList<int>{0}
            << QStringList{"Line 1: F13 is not a key a command can be bound to: F1 to F12 are.",
                           "Line 2: F0 is not a key", "Line 3: f012 is not a key"};
    }
    void commandsFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QStringList, names);
        QFETCH(QList<QByteArray>, bytes);
        QFETCH(QList<int>, keys);
        QFETCH(QStringList, errors);
        const TCommandsFile parsed = ParseCommandsFile(content);
        QStringList parsedNames;
        QList<QByteArray> parsedBytes;
        QList<int> parsedKeys;
        // Split into three lists, a mismatch shows which of name, bytes or key differs.
        for (const TCommand& command : parsed.commands) {
            parsedNames << command.name;
            parsedBytes << command.bytes;
            parsedKeys << command.key;
        }
        QCOMPARE(parsedNames, names);
        QCOMPARE(parsedBytes, bytes);
        QCOMPARE(parsedKeys, keys);
        // A failed QCOMPARE leaves the method, so equal sizes here keep the index below in range
        // and let no extra error pass unseen.
        QCOMPARE(parsed.errors.size(), errors.size());
        for (qsizetype i = 0; i < errors.size(); ++i)
            QVERIFY2(parsed.errors[i].startsWith(errors[i]), qPrintable(parsed.errors[i]));
    }
};

QTEST_GUILESS_MAIN(TstCommandsFile)
#include "tst_commandsfile.moc"
