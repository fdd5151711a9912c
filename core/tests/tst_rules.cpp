// Reply rules: their file read with each faulty line told, replies built
// with the groups a regex took and their checksums, the rule a message or
// the stream calls for, and the rate a rule may fire at.
#include "literalscan.h"
#include "ratelimit.h"
#include "responder.h"
#include "rulematcher.h"
#include "rulesfile.h"

#include <QElapsedTimer>
#include <QRandomGenerator>
#include <QTest>
#include <re2/re2.h>

namespace {

// Parses a rules file that a test expects to be free of faults. A faulty line marks the running
// test as failed, but the rules that did load are still returned, so the caller goes on with a
// shorter list.
QList<TRule> Rules(const QByteArray& content)
{
    const TRulesFile file = ParseRulesFile(content);
    // QVERIFY2 leaves its function with a bare return on failure, which does not compile in a
    // function that returns a list, so it runs inside a lambda of its own.
    [&] { QVERIFY2(file.errors.isEmpty(), qPrintable(file.errors.join(u'\n'))); }();
    return file.rules;
}

// Turns firings into line numbers of the rules file. A firing holds an index into the list its
// matcher was built from, so that same list must be passed here.
QList<int> Lines(const QList<TRule>& rules, const QList<TFiring>& firings)
{
    QList<int> lines;
    for (const TFiring& firing : firings)
        lines << rules[firing.rule].line;
    return lines;
}

// What a message calls for, as the rules say it, one rule's regex after
// another in the file's order: the reference the matcher's scans must
// agree with.
struct TReference {
    // Compiles one regex for each rule, at the same index as the rule. Latin-1 makes each byte one
    // character, and dot_nl lets "." take a line feed, so that messages are treated as plain
    // bytes.
    explicit TReference(const QList<TRule>& rules)
    {
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingLatin1);
        options.set_log_errors(false);
        options.set_dot_nl(true);
        for (const TRule& rule : rules) {
            // Quoting makes characters such as "." or "(" in a literal stand for themselves. The
            // size is passed along so that a zero byte does not end the pattern.
            const std::string literal = RE2::QuoteMeta({rule.pattern.constData(), size_t(rule.pattern.size())});
            std::string expression = "(?:" + rule.pattern.toStdString() + ")";
            // \A and \z hold an exact rule to the whole message, a prefix has only its start held,
            // and a contains rule may match anywhere. A regex keeps the grouped expression built
            // above.
            if (rule.kind == TRule::Kind::Exact)
                expression = "\\A" + literal + "\\z";
            else if (rule.kind == TRule::Kind::Prefix)
                expression = "\\A" + literal;
            else if (rule.kind == TRule::Kind::Contains)
                expression = literal;
            // An RE2 can be neither copied nor moved, so the vector holds pointers.
            each.push_back(std::make_unique<RE2>(expression, options));
        }
    }
    int Match(const QByteArray& message) const
    {
        // Trying the rules in order and stopping at the first hit makes the lowest index win. With
        // no hit the result is -1, the value the test also uses for an empty optional.
        for (int rule = 0; rule < int(each.size()); ++rule)
            if (RE2::PartialMatch({message.constData(), size_t(message.size())}, *each[size_t(rule)]))
                return rule;
        return -1;
    }
    std::vector<std::unique_ptr<RE2>> each;
};

// The stream as the matcher is to search it, with every rule tried on its
// own over what is not yet matched: the earliest match wins (the first
// rule on a tie), takes the bytes up to its end, and the next is looked
// for after them; "prefix:" only right after the previous match; the
// bytes not matched are kept back as far as the longest literal less one,
// or the window for a regex.
struct TStreamReference {
    // Differs from TReference in that an exact rule, like a contains rule, becomes an unanchored
    // literal, since a stream has no message ends to hold it to.
    explicit TStreamReference(const QList<TRule>& rules) : rules(rules)
    {
        RE2::Options options;
        options.set_encoding(RE2::Options::EncodingLatin1);
        options.set_log_errors(false);
        options.set_dot_nl(true);
        for (const TRule& rule : rules) {
            const std::string literal = RE2::QuoteMeta({rule.pattern.constData(), size_t(rule.pattern.size())});
            std::string expression = "(?:" + rule.pattern.toStdString() + ")";
            // \A means the start of the text given to Match, and Take passes the text from the end
            // of the last match, so a prefix can match right there and nowhere later.
            if (rule.kind == TRule::Kind::Prefix)
                expression = "\\A" + literal;
            else if (rule.kind != TRule::Kind::Regex)
                expression = literal;
            each.push_back(std::make_unique<RE2>(expression, options));
            // An unfinished literal of n bytes can have at most n - 1 bytes at the end of the
            // window: for PING that is "PIN", so 3 are kept. One regex rule is enough to raise
            // this to kStreamWindow if that is larger.
            keep =
                std::max(keep, rule.kind == TRule::Kind::Regex ? TRuleMatcher::kStreamWindow : rule.pattern.size() - 1);
        }
    }
    // Adds one read to the window and returns the indexes of the rules that fire, in stream order.
    // State carries over between calls, so the reads must come in order and each only once.
    QList<int> Take(const QByteArray& bytes)
    {
        QList<int> firings;
        window += bytes;
        qsizetype at = 0;
        while (true) {
            // The text begins where the last match ended, so "^" and \A hold there too. In
            // "PINGGET /", once PING is taken at is 4 and the text is "GET /", which a prefix rule
            // can match.
            const re2::StringPiece text(window.constData() + at, size_t(window.size() - at));
            int best = -1;
            qsizetype start = 0;
            qsizetype end = 0;
            for (int rule = 0; rule < int(each.size()); ++rule) {
                // Once unmatched bytes have been cut from the front, the window starts in the
                // middle of the stream, and a prefix found there would not follow a match.
                if (!anchored && rules[rule].kind == TRule::Kind::Prefix)
                    continue;
                re2::StringPiece found;
                if (!each[size_t(rule)]->Match(text, 0, text.size(), RE2::UNANCHORED, &found, 1))
                    continue;
                const qsizetype from = found.data() - text.data();
                // The strict comparison leaves a tie with the rule tried first, which is the
                // earlier one in the file. A later rule takes over only by starting further left.
                if (best < 0 || from < start) {
                    best = rule;
                    start = from;
                    end = from + qsizetype(found.size());
                }
            }
            if (best < 0)
                break;
            firings << best;
            // Moves on by at least one byte, so that even a match of no bytes could not be found
            // again at the same place forever.
            at += std::max(end, start + 1);
            anchored = true;
        }
        // Matched bytes go, together with any junk before them, so that no later read can match
        // them a second time.
        window.remove(0, at);
        // Only the newest keep bytes stay. With keep at 3 and 5 bytes left over, the oldest 2 are
        // dropped, and the window no longer starts at the end of a match. If nothing is dropped,
        // anchored stays as it was, so a prefix split over two reads can still match.
        if (window.size() > keep) {
            window.remove(0, window.size() - keep);
            anchored = false;
        }
        return firings;
    }
    // A copy, since Take reads each rule's kind long after the constructor has returned.
    QList<TRule> rules;
    std::vector<std::unique_ptr<RE2>> each;
    QByteArray window;
    // True while the window starts at the beginning of the stream or right after a match, the two
    // places where a prefix may match.
    bool anchored = true;
    qsizetype keep = 0;
};

// Bytes of few kinds, so that rules and messages meet: letters in both
// cases, Latin-1 letters in both, a zero and a line feed.
const QByteArray kAlphabet("abAB\x00\xc0\xe0\nx", 9);

// The length is drawn from 0 to longest, both included, so the result may be empty and callers
// have to allow for that.
QByteArray RandomBytes(QRandomGenerator& random, int longest)
{
    QByteArray bytes;
    for (int length = int(random.bounded(longest + 1)); length > 0; --length)
        bytes += kAlphabet[random.bounded(int(kAlphabet.size()))];
    return bytes;
}

// Writes each byte as \x and two hex digits, a line feed as \x0a, so that no random byte can end a
// line of the rules file or be read as its syntax. The cast to uchar keeps bytes from 0x80 up from
// becoming negative numbers.
QByteArray Escaped(const QByteArray& bytes)
{
    QByteArray text;
    for (const char c : bytes)
        text += "\\x" + QByteArray::number(uchar(c), 16).rightJustified(2, '0');
    return text;
}

// Joins one to four pieces, each either a ready-made fragment or up to three escaped bytes,
// sometimes with case folding or anchors. The result may match the empty text, which the parser
// refuses, so not each regex made here becomes a rule.
QByteArray RandomRegex(QRandomGenerator& random)
{
    static const char* const pieces[] = {".",  "[aB]",  "[^a]",  "a*",        "b+",  "(?:ab|Ba)", "(x|\\x00)",
                                         "A?", "\\xc0", "\\xe0", "(a|\\xe0)", "\\n", "(?i:a)",    "(?i:\\xe0)"};
    QByteArray regex;
    if (random.bounded(4) == 0)
        regex += "(?i)";
    if (random.bounded(3) == 0)
        regex += "^";
    for (int count = 1 + int(random.bounded(4)); count > 0; --count)
        regex += random.bounded(2) ? QByteArray(pieces[random.bounded(int(std::size(pieces)))])
                                   : Escaped(RandomBytes(random, 3));
    if (random.bounded(3) == 0)
        regex += "$";
    return regex;
}

}  // namespace

// Qt Test runs each private slot as a test. A slot ending in _data fills a table, and the slot of
// the same name runs once for each row, fetching the columns by name, so a column's name and type
// must agree with its QFETCH.
class TstRules : public QObject {
    Q_OBJECT

private slots:
    // The first bytes are drawn from 26 capital letters, so among 40 literals some must share
    // theirs.
    void literalScan_data()
    {
        QTest::addColumn<int>("literals");
        QTest::addColumn<bool>("fold");
        QTest::newRow("one first byte") << 1 << false;
        QTest::newRow("a few first bytes, folded") << 3 << true;
        QTest::newRow("eight first bytes") << 8 << false;
        QTest::newRow("more first bytes than are looked for together") << 40 << false;
        QTest::newRow("many, folded") << 40 << true;
    }
    // A scan finds what a search for each literal finds, in texts of every
    // length around sixteen bytes and its multiples, with the literals, and
    // their first bytes alone, anywhere in them, the last sixteen included.
    void literalScan()
    {
        QFETCH(int, literals);
        QFETCH(bool, fold);
        // The seed comes from the row, 7 for three folded literals and 81 for forty, so that each
        // row has its own sequence and a failure comes back on the next run.
        QRandomGenerator random(quint32(literals * 2 + int(fold)));
        // Folded, letters count as their lower case, ASCII and Latin-1.
        const auto lower = [fold](QByteArray bytes) {
            for (char& c : bytes) {
                const auto byte = uchar(c);
                // Upper and lower case lie 0x20 apart in both ranges: 0x41 becomes 0x61 and 0xC0
                // becomes 0xE0. 0xD7 is the multiplication sign, which has no lower case although
                // it lies among the letters.
                if (fold && ((byte >= 'A' && byte <= 'Z') || (byte >= 0xC0 && byte <= 0xDE && byte != 0xD7)))
                    c = char(byte + 0x20);
            }
            return bytes;
        };
        for (int round = 0; round < 200; ++round) {
            std::vector<std::string> each;
            // A literal has one to four bytes and is never empty, so literal[0] can be read
            // further down. The same literal may be drawn twice, and then both indexes are
            // expected.
            for (int i = 0; i < literals; ++i)
                each.push_back(
                    QByteArray(1, char('A' + random.bounded(26))).append(RandomBytes(random, 3)).toStdString());
            const TLiteralScan scan(each, TLiteralScan::Mode::Anywhere, fold);
            QVERIFY(scan.Built());
            // One entry for each literal, shared by all fifty texts. The test does not clear it in
            // between, so All has to leave it fit for the next call.
            std::vector<quint8> seen(each.size(), 0);
            for (int text = 0; text < 50; ++text) {
                // Lengths run from 0 to 69, which takes in 16, 32, 48 and 64 and the lengths on
                // either side of them. The filler "." occurs in no literal.
                QByteArray bytes(qsizetype(random.bounded(70)), '.');
                for (int planted = int(random.bounded(3)); planted > 0 && !bytes.isEmpty(); --planted) {
                    const std::string& literal = each[size_t(random.bounded(literals))];
                    const qsizetype at = random.bounded(bytes.size());
                    // One time in three only the first byte is planted, which looks like the start
                    // of a literal and usually must not be reported as one.
                    const QByteArray piece =
                        random.bounded(3) ? QByteArray::fromStdString(literal) : QByteArray(1, literal[0]);
                    // Only the bytes up to the end are replaced, but the whole piece goes in, so a
                    // text can grow. Four bytes put at 8 in a text of 10 replace 2 and make it 12,
                    // with the literal ending on the last byte.
                    bytes.replace(at, std::min(piece.size(), bytes.size() - at),
                                  fold && random.bounded(2) ? lower(piece) : piece);
                }
                int lowest = -1;
                std::vector<int> expected;
                // Both sides are lowered before the search, which changes nothing when fold is
                // off. Going up through the indexes leaves expected sorted and makes the first hit
                // the lowest.
                for (int i = 0; i < literals; ++i)
                    if (lower(bytes).contains(lower(QByteArray::fromStdString(each[size_t(i)])))) {
                        expected.push_back(i);
                        if (lowest < 0)
                            lowest = i;
                    }
                QCOMPARE(scan.Lowest(bytes), lowest);
                std::vector<int> found;
                scan.All(bytes, &found, &seen);
                // The order in which All reports is left open, but an index reported twice would
                // still fail the comparison.
                std::sort(found.begin(), found.end());
                QCOMPARE(found, expected);
            }
        }
    }

    void rulesFile_data()
    {
        QTest::addColumn<QByteArray>("content");
        QTest::addColumn<QList<int>>("lines");
        QTest::addColumn<QList<int>>("kinds");
        QTest::addColumn<QList<QByteArray>>("patterns");
        QTest::addColumn<QList<qint64>>("delays");
        QTest::addColumn<QStringList>("errors");  // the start of each
        using K = TRule::Kind;
        QTest::newRow("each kind, comments, blanks")
            << QByteArray(
                   "# a comment\n\nWHEN PING => PONG\r\nwhen prefix:\\x01\\x03 => \\x01\\x83\\x02 after 20\n"
                   "  WHEN contains:ERR  =>  RESET\\r\\n\nWHEN regex:^(..)\\x00\\x00 => \\1\\x00\\x00 after 0\n")
            << QList<int>{3, 4, 5, 6} << QList<int>{int(K::Exact), int(K::Prefix), int(K::Contains), int(K::Regex)}
            << QList<QByteArray>{"PING", "\x01\x03", "ERR", "^(..)\\x00\\x00"} << QList<qint64>{0, 20, 0, 0}
            << QStringList{};
        // The first arrow splits the line, so the pattern ends before it and the second arrow is
        // left to the reply. The checksum is worked out while reading: 01 03 is followed by 40 21.
        QTest::newRow("an arrow in the reply, a checksum in the pattern")
            << QByteArray("WHEN \\x01\\x03\\{crc16-modbus} => a => b\n") << QList<int>{1} << QList<int>{int(K::Exact)}
            << QList<QByteArray>{QByteArray::fromHex("01034021")} << QList<qint64>{0} << QStringList{};
        QTest::newRow("faulty lines told, the rest loads")
            << QByteArray(
                   "PING => PONG\nWHEN PING PONG\nWHEN  => x\nWHEN a =>\nWHEN \\q => x\nWHEN a => \\q\n"
                   "WHEN regex:(a => x\nWHEN regex:(a)(b) => \\3\nWHEN a => \\1\nWHEN regex:x* => y\n"
                   "WHEN a => b after soon\nWHEN a => b after 3600001\nWHEN regex:\xc4\x80 => x\n"
                   "WHEN a => \\{crc17}\nWHEN ok => fine\nWHEN \xff => x\nWHEN regex:a => \\{lrc}\n")
            << QList<int>{15} << QList<int>{int(K::Exact)} << QList<QByteArray>{"ok"} << QList<qint64>{0}
            << QStringList{"Line 1: a rule begins with \"WHEN\"",
                           "Line 2: there is no \"=>\"",
                           "Line 3: the rule has no pattern",
                           "Line 4: the rule has no reply",
                           "Line 5: in the pattern, the escape \"\\q\" at position 1",
                           "Line 6: in the reply, the escape \"\\q\" at position 1",
                           "Line 7: the regex does not compile: missing ): (a",
                           "Line 8: the reply takes \\3, but the regex has 2 groups.",
                           "Line 9: the reply takes \\1, but only a regex: pattern has groups.",
                           "Line 10: the regex matches the empty text",
                           "Line 11: \"after soon\" is not a delay",
                           "Line 12: \"after 3600001\" is not a delay",
                           "Line 13: the regex's character \u0100 has no single-byte form",
                           "Line 14: in the reply, the checksum \"\\{crc17}\" at position 1 is not one of",
                           "Line 16: it is not UTF-8",
                           "Line 17: in the reply, the checksum \"\\{lrc}\" at position 1 covers no bytes"};
    }
    void rulesFile()
    {
        QFETCH(QByteArray, content);
        QFETCH(QList<int>, lines);
        QFETCH(QList<int>, kinds);
        QFETCH(QList<QByteArray>, patterns);
        QFETCH(QList<qint64>, delays);
        QFETCH(QStringList, errors);
        const TRulesFile file = ParseRulesFile(content);
        QList<int> readLines, readKinds;
        QList<QByteArray> readPatterns;
        QList<qint64> readDelays;
        // Each field is gathered into a list of its own, so that a failed comparison names the
        // field and the index that differ.
        for (const TRule& rule : file.rules) {
            readLines << rule.line;
            readKinds << int(rule.kind);
            readPatterns << rule.pattern;
            readDelays << rule.delay;
        }
        QCOMPARE(readLines, lines);
        QCOMPARE(readKinds, kinds);
        QCOMPARE(readPatterns, patterns);
        QCOMPARE(readDelays, delays);
        // A different count ends the test here, which keeps the loop below from reading past the
        // end of file.errors.
        QCOMPARE(file.errors.size(), errors.size());
        // Only the start of each message is compared, so the rest of its wording can change
        // without touching the table.
        for (qsizetype i = 0; i < errors.size(); ++i)
            QVERIFY2(file.errors[i].startsWith(errors[i]), qPrintable(file.errors[i]));
    }

    // The reply's checksum covers the bytes a group put in, and \\1 is a
    // backslash and a digit.
    void replyText_data()
    {
        QTest::addColumn<QString>("text");
        QTest::addColumn<QList<QByteArray>>("groups");
        QTest::addColumn<QByteArray>("bytes");
        QTest::newRow("no groups") << "\\x01\\x02" << QList<QByteArray>{} << QByteArray("\x01\x02");
        QTest::newRow("echoed id") << "\\1\\x00\\x00\\x00\\x07\\x11\\x03\\x04\\2"
                                   << QList<QByteArray>{QByteArray("\x12\x34"), QByteArray("\x00\x2a\x00\x2b", 4)}
                                   << QByteArray::fromHex("123400000007110304002a002b");
        // The checksum can be worked out only once the group is in place: it covers 01 03 00 00 00
        // 02 and adds C4 0B.
        QTest::newRow("checksum over a group")
            << "\\x01\\1\\{crc16-modbus}" << QList<QByteArray>{QByteArray::fromHex("0300000002")}
            << QByteArray::fromHex("010300000002C40B");
        // A group's bytes go in as they are. The backslash among them does not begin an escape,
        // and the zero does not end the reply.
        QTest::newRow("every byte value")
            << "<\\1>" << QList<QByteArray>{QByteArray("\x00\\\xff", 3)} << QByteArray("<\x00\\\xff>", 5);
        // The text is \\1\2. The first two characters make one backslash, so the 1 after them is a
        // plain digit, and only the second group is taken.
        QTest::newRow("backslash digit") << "\\\\1\\2" << QList<QByteArray>{"a", "b"} << QByteArray("\\1b");
        QTest::newRow("group twice, empty one") << "\\1\\2\\1" << QList<QByteArray>{"x", ""} << QByteArray("xx");
    }
    void replyText()
    {
        QFETCH(QString, text);
        QFETCH(QList<QByteArray>, groups);
        QFETCH(QByteArray, bytes);
        const TEscapeText built = ReadReplyText(text).Build(groups);
        QVERIFY2(built.Ok(), qPrintable(built.Message()));
        // Compared as hex so that zero and control bytes can be read in a failure.
        QCOMPARE(built.bytes.toHex(), bytes.toHex());
    }

    void messages_data()
    {
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("line");  // 0 for none
        QTest::addColumn<QList<QByteArray>>("groups");
        const QByteArray request = QByteArray::fromHex("0a0b000000061103006b0003");
        QTest::newRow("exact") << QByteArray("PING") << 2 << QList<QByteArray>{};
        QTest::newRow("exact only whole") << QByteArray("PINGS") << 4 << QList<QByteArray>{};
        QTest::newRow("prefix") << QByteArray("STATUS?") << 3 << QList<QByteArray>{};
        QTest::newRow("contains") << QByteArray("xxPINxx") << 4 << QList<QByteArray>{};
        QTest::newRow("the first in the file wins") << QByteArray("STATPIN") << 3 << QList<QByteArray>{};
        // The two groups take the first two bytes, 0A 0B, and the pair after 11 03, 00 6B. Both
        // are checked as bytes, the zero included.
        QTest::newRow("regex groups") << request << 5 << QList<QByteArray>{"\x0a\x0b", QByteArray("\x00\x6b", 2)};
        QTest::newRow("zero bytes matched as bytes") << QByteArray("\x00\x01", 2) << 6 << QList<QByteArray>{};
        QTest::newRow("high bytes one to one") << QByteArray("\xe9") << 7 << QList<QByteArray>{};
        QTest::newRow("none") << QByteArray("nothing") << 0 << QList<QByteArray>{};
    }
    void messages()
    {
        QFETCH(QByteArray, message);
        QFETCH(int, line);
        QFETCH(QList<QByteArray>, groups);
        const QList<TRule> rules = Rules(
            "# rules\nWHEN PING => PONG\nWHEN prefix:STAT => ok\nWHEN contains:PIN => pin\n"
            "WHEN regex:^(..)\\x00\\x00\\x00\\x06\\x11\\x03(..)\\x00\\x03$ => \\1\\2\n"
            "WHEN \\0\\x01 => z\nWHEN regex:^\\xe9$ => e\n");
        // With false the matcher takes whole messages through Match; the stream tests pass true
        // and use Take.
        const TRuleMatcher matcher(rules, false);
        const std::optional<TFiring> firing = matcher.Match(message);
        QCOMPARE(firing ? rules[firing->rule].line : 0, line);
        if (firing)
            QCOMPARE(firing->groups, groups);
    }

    // The scans the matcher uses for messages find the rule that each
    // rule's own regex, tried in the file's order, finds: over random files
    // of every kind and random messages, many of them made from a pattern.
    void messagesAsTheReferenceDoes()
    {
        // A fixed seed gives the same files and messages on each run, so a failure can be
        // repeated.
        QRandomGenerator random(20270104);
        for (int file = 0; file < 300; ++file) {
            QByteArray content;
            QList<QByteArray> literals;
            // Counting down to 0 inclusive gives 1 to 40 lines, so literals is never empty when a
            // message picks from it below.
            for (int line = int(random.bounded(40)); line >= 0; --line) {
                const QByteArray bytes = RandomBytes(random, 4);
                literals << bytes;
                switch (random.bounded(4)) {
                case 0:
                    content += "WHEN " + Escaped(bytes) + " => r\n";
                    break;
                case 1:
                    content += "WHEN prefix:" + Escaped(bytes) + " => r\n";
                    break;
                case 2:
                    content += "WHEN contains:" + Escaped(bytes) + " => r\n";
                    break;
                default:
                    content += "WHEN regex:" + RandomRegex(random) + " => r\n";
                    break;
                }
            }
            // Parsed directly and not through Rules(), which would fail the test on a refused
            // line, and random patterns do get refused. Matcher and reference are given the same
            // list, so their indexes can be compared.
            const QList<TRule> rules = ParseRulesFile(content).rules;
            const TRuleMatcher matcher(rules, false);
            const TReference reference(rules);
            for (int message = 0; message < 200; ++message) {
                QByteArray bytes = RandomBytes(random, 10);
                // Half the messages are built around a literal of this file, with up to two random
                // bytes before it and sometimes after it. Purely random bytes would seldom meet
                // the longer patterns.
                if (random.bounded(2))
                    bytes = RandomBytes(random, 2) + literals[random.bounded(int(literals.size()))] +
                            (random.bounded(2) ? RandomBytes(random, 2) : QByteArray());
                const std::optional<TFiring> firing = matcher.Match(bytes);
                // A failure prints the whole rules file and the message in hex, enough to rebuild
                // the case by hand.
                QVERIFY2((firing ? firing->rule : -1) == reference.Match(bytes),
                         qPrintable(QStringLiteral("%1\n%2").arg(QString::fromLatin1(content),
                                                                 QString::fromLatin1(bytes.toHex()))));
            }
        }
    }

    // The stream's scans leave the set to look only where a rule may match:
    // the firings are the reference's, in order, over random files of every
    // kind and random streams cut into random reads.
    void streamAsTheReferenceDoes()
    {
        QRandomGenerator random(20270105);
        for (int file = 0; file < 200; ++file) {
            QByteArray content;
            QList<QByteArray> literals;
            for (int line = int(random.bounded(40)); line >= 0; --line) {
                QByteArray bytes = RandomBytes(random, 4);
                // An empty literal would leave its rule without a pattern and add nothing to a
                // read, so one byte takes its place.
                if (bytes.isEmpty())
                    bytes = "a";
                literals << bytes;
                switch (random.bounded(4)) {
                case 0:
                    content += "WHEN " + Escaped(bytes) + " => r\n";
                    break;
                case 1:
                    content += "WHEN prefix:" + Escaped(bytes) + " => r\n";
                    break;
                case 2:
                    content += "WHEN contains:" + Escaped(bytes) + " => r\n";
                    break;
                default:
                    content += "WHEN regex:" + RandomRegex(random) + " => r\n";
                    break;
                }
            }
            const QList<TRule> rules = ParseRulesFile(content).rules;
            // Matcher and reference both remember earlier reads, so they live through all sixty
            // and must be given the same bytes in the same order.
            TRuleMatcher matcher(rules, true);
            TStreamReference reference(rules);
            for (int read = 0; read < 60; ++read) {
                QByteArray bytes;
                // A read is made of one to four pieces, about a third of them literals, so that
                // matches often touch each other or follow junk.
                for (int piece = int(random.bounded(4)); piece >= 0; --piece)
                    bytes +=
                        random.bounded(3) ? RandomBytes(random, 12) : literals[random.bounded(int(literals.size()))];
                QList<int> fired;
                for (const TFiring& firing : matcher.Take(bytes))
                    fired << firing.rule;
                // Take changes the reference's window, so it is called once for each read. The
                // message shows only the last read, though a failure may depend on the ones before
                // it.
                QVERIFY2(fired == reference.Take(bytes),
                         qPrintable(QStringLiteral("%1\n%2").arg(QString::fromLatin1(content),
                                                                 QString::fromLatin1(bytes.toHex()))));
            }
        }
    }

    // Without framing, a request split over reads is found once whole, and
    // reads holding several answer each.
    void stream_data()
    {
        QTest::addColumn<QList<QByteArray>>("reads");
        QTest::addColumn<QList<int>>("lines");
        QTest::newRow("split") << QList<QByteArray>{"PI", "N", "G"} << QList<int>{1};
        QTest::newRow("merged") << QList<QByteArray>{"PINGPINGxPING"} << QList<int>{1, 1, 1};
        // The first GET / starts where PING ended, and the second read starts where the first GET
        // / ended, so the prefix holds both times.
        QTest::newRow("prefix right after a match") << QList<QByteArray>{"PINGGET /", "GET /"} << QList<int>{1, 2, 2};
        QTest::newRow("prefix not after junk") << QList<QByteArray>{"xGET /"} << QList<int>{};
        QTest::newRow("regex across reads") << QList<QByteArray>{"<id=", "12", ">"} << QList<int>{3};
        // The regex is the last rule in the file but starts at byte 0, ahead of PING at byte 6.
        // Place in the stream comes before order in the file.
        QTest::newRow("leftmost first") << QList<QByteArray>{"<id=7>PING"} << QList<int>{3, 1};
        // PING is used up by the first read, so the reads after it must not bring it up again.
        QTest::newRow("old bytes not matched twice") << QList<QByteArray>{"PING", "x", "y"} << QList<int>{1};
    }
    void stream()
    {
        QFETCH(QList<QByteArray>, reads);
        QFETCH(QList<int>, lines);
        const QList<TRule> rules =
            Rules("WHEN PING => PONG\nWHEN prefix:GET / => page\nWHEN regex:<id=([0-9]+)> => \\1\n");
        TRuleMatcher matcher(rules, true);
        QList<TFiring> firings;
        for (const QByteArray& read : reads)
            firings += matcher.Take(read);
        QCOMPARE(Lines(rules, firings), lines);
    }

    // A stream that never matches is held to a bounded window, so that
    // each read costs the same however long the flood.
    void streamWindowBounded()
    {
        const QList<TRule> rules = Rules("WHEN regex:A[0-9]+Z => hit\n");
        TRuleMatcher matcher(rules, true);
        // Each A could begin a match, but with no digit after it none completes. After 200,000
        // such bytes, a match arriving in one read must still be found.
        const QByteArray junk(1000, 'A');
        for (int i = 0; i < 200; ++i)
            QVERIFY(matcher.Take(junk).isEmpty());
        QCOMPARE(matcher.Take("A12Z").size(), 1);
    }

    // Bytes chosen against a backtracking engine cost no more than others.
    void linearTime()
    {
        // Nested repeats like these make a backtracking engine try a number of splits that grows
        // exponentially with the input. No clock is read here: such a search would simply not
        // finish.
        const QList<TRule> rules = Rules("WHEN regex:^(a+)+$ => x\nWHEN regex:(x+x+)+y => y\n");
        const TRuleMatcher matcher(rules, false);
        QByteArray evil(20000, 'a');
        // The last byte keeps "$" from matching after the run of a, which rules out a quick
        // success.
        evil += '!';
        QVERIFY(!matcher.Match(evil));
        QVERIFY(!matcher.Match(QByteArray(20000, 'x')));
        QVERIFY(matcher.Match(QByteArray(20000, 'x') + 'y'));
    }

    // Framed, an exact rule answers only the whole message; unframed, the
    // same bytes anywhere in the stream. Replies wait their delay, in order
    // of when they are due, and go only while connected.
    void responder()
    {
        QStringList notes;
        QList<QByteArray> sent;
        bool connected = true;
        // The callbacks hold references to the three locals above, which are declared first so
        // that they outlive the responder.
        TResponder responder({[&] { return connected; }, [&](const QByteArray& bytes) { sent << bytes; },
                              [&](const QString& text) { notes << text; }});
        const QList<TRule> rules = Rules("WHEN PING => slow after 200\nWHEN PONG => fast\n");
        responder.SetRules(rules, true);
        // Neither exact rule equals PINGS, so it leaves no note and sends nothing.
        responder.Message("PINGS");
        responder.Message("PING");
        responder.Message("PONG");
        // PING came first but waits its delay, so the reply to PONG overtakes it. QTRY_COMPARE
        // keeps the event loop running until the lists agree or its time is up.
        QTRY_COMPARE(sent, (QList<QByteArray>{"fast", "slow"}));
        QCOMPARE(notes, (QStringList{"rule 2 answered", "rule 1 answered"}));
        responder.SetRules(rules, false);
        responder.Stream("xxPONGxx");
        QTRY_COMPARE(sent.size(), 3);
        connected = false;
        responder.Stream("PONG");
        // Three answers have left three notes, and the refused one adds the fourth. It is not
        // counted as answered.
        QTRY_COMPARE(notes.size(), 4);
        QCOMPARE(notes.last(), "rule 2 not answered: there is no connection");
        QCOMPARE(responder.Answered(), 3);
        // Held back beyond the rate, told once.
        connected = true;
        responder.SetRate(2);
        responder.SetOn(true);
        for (int i = 0; i < 5; ++i)
            responder.Stream("PONG");
        // Of five requests two go out, raising the total from 3 to 5, and the other three are held
        // back with a single note between them.
        QTRY_COMPARE(sent.size(), 5);
        QCOMPARE(responder.HeldBack(), 3);
        QCOMPARE(notes.count("rule 2 held back: it answers at most 2 times a second"), 1);
        // Off, nothing is answered.
        responder.SetOn(false);
        responder.Message("PONG");
        responder.Stream("PONG");
        QCOMPARE(responder.HeldBack(), 3);
    }

    void rateLimit()
    {
        // The time is passed in, so no clock is needed. A limit of 3 lets 0, 10 and 20 fire and
        // holds 30, 40 and 999. At 1000 a new count starts, so 1000 to 1002 fire and 1003 is the
        // first held again. A window sliding with each firing would already hold 1001.
        TRateLimit limit(3);
        using V = TRateLimit::Verdict;
        QList<V> verdicts;
        for (const qint64 now : {0, 10, 20, 30, 40, 999, 1000, 1001, 1002, 1003})
            verdicts << limit.Admit(now);
        QCOMPARE(verdicts, (QList<V>{V::Fire, V::Fire, V::Fire, V::HeldFirst, V::Held, V::Held, V::Fire, V::Fire,
                                     V::Fire, V::HeldFirst}));
        // The total runs on across seconds: 30, 40, 999 and 1003.
        QCOMPARE(limit.Held(), 4);
    }
};

// No window is needed, but the delayed replies need an event loop, which the core application
// behind this macro provides.
QTEST_GUILESS_MAIN(TstRules)
#include "tst_rules.moc"
