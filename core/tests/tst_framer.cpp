// Received bytes cut into messages: every kind of framing read or refused with
// its reason, and messages that come out exactly, whatever reads split or
// merged them.
#include "framer.h"
#include "randombytes.h"

#include <QTest>

namespace {

// Builds one Modbus TCP frame: transaction number, two zero bytes, a length, the unit byte 0x11
// and the pdu. The length and transaction go high byte first, which is the layout the "modbus-tcp"
// framing reads at offset 4.
QByteArray Mbap(quint16 transaction, const QByteArray& pdu)
{
    QByteArray frame;
    // The length counts what follows it, so the unit byte is added to the pdu: a pdu of 2 bytes
    // gives 3, in a frame of 9.
    const int length = int(pdu.size()) + 1;
    frame.append(char(transaction >> 8)).append(char(transaction & 0xFF)).append('\0').append('\0');
    frame.append(char(length >> 8)).append(char(length & 0xFF)).append('\x11').append(pdu);
    return frame;
}

// Builds one MQTT packet: the type byte, the length in 7-bit groups with the lowest first, then
// that many random bytes. The top bit of a length byte says that another follows, so 127 is 7F and
// 128 is 80 01.
QByteArray Mqtt(quint8 type, qsizetype length)
{
    QByteArray frame(1, char(type));
    qsizetype rest = length;
    // The body runs at least once, since a length of 0 still needs its one zero byte.
    do {
        quint8 byte = rest & 0x7F;
        // Shifted before the byte is written, so that what is left decides whether the top bit is
        // set.
        rest >>= 7;
        frame.append(char(rest ? byte | 0x80 : byte));
    } while (rest);
    return frame + RandomContent(length);
}

// The messages a framer gave, kept.
struct TTaken {
    QByteArray bytes;
    // Where the message's first byte stands in the whole stream, counted from 0 over all messages
    // before it.
    qint64 start;
    // The time handed in with the read that brought the first byte; the next field is the same for
    // the last byte.
    qint64 first;
    qint64 last;
    // False when the message was cut at the longest size or the stream ended inside it.
    bool whole;
};
// Gathers what a framer hands out. The sink holds a pointer to this object, so the collector must
// stay in place and outlive the framer; the tests declare it first for that reason.
struct TCollector {
    QList<TTaken> taken;
    TFramer::TSink Sink()
    {
        // The bytes are copied here, so the record does not depend on the framer's buffer after
        // the call.
        return [this](const TMessage& m) { taken.append({m.bytes.toByteArray(), m.start, m.first, m.last, m.whole}); };
    }
};

}  // namespace

// First the text of a framing is parsed and its fields compared. Then streams put together from
// known messages are fed to a framer in pieces, and what its sink collected is compared with those
// messages. The checksum tests need no framer: they hand a finished message straight to the check.
class TstFramer : public QObject {
    Q_OBJECT

private slots:
    void frameSpec_data()
    {
        QTest::addColumn<QString>("text");
        // An int and not the enum, so that -1 can mark a row that must be refused.
        QTest::addColumn<int>("kind");
        QTest::addColumn<QString>("fields");  // what was read, or the start of why not
        using K = TFraming::Kind;
        QTest::newRow("none") << "" << int(K::None) << "";
        QTest::newRow("delimiter") << "delimiter:\\r\\n" << int(K::Delimiter) << "0d0a";
        // A comma inside the delimiter belongs to it, although a comma also parts the framing from
        // its ",check:" option.
        QTest::newRow("delimiter with a comma") << "delimiter:,\\x03" << int(K::Delimiter) << "2c03";
        // A short name for a length framing: a field at offset 4 of 2 bytes, high byte first, that
        // counts the bytes after it.
        QTest::newRow("modbus-tcp") << "modbus-tcp" << int(K::Length) << "4 2 be after +0";
        // Size 0 stands for a field of variable length, the one written as "var" in a length
        // framing.
        QTest::newRow("mqtt") << "mqtt" << int(K::Length) << "1 0 be after +0";
        // "all" means the field counts the whole message and not just what follows it; the last
        // number is added to the field's value.
        QTest::newRow("length, all told") << "length:2:4:le:all:-3" << int(K::Length) << "2 4 le all -3";
        QTest::newRow("length, one byte, plus") << "length:0:1:+2" << int(K::Length) << "0 1 be after +2";
        QTest::newRow("size") << "size:8" << int(K::Size) << "8";
        QTest::newRow("gap") << "gap:20" << int(K::Gap) << "20";
        QTest::newRow("gap with a checksum") << "gap:5,check:crc16-modbus" << int(K::Gap) << "5 crc16-modbus 0 le";
        // The order given replaces the default of crc16-xmodem, which is high byte first.
        QTest::newRow("checksum skip and order")
            << "size:9,check:crc16-xmodem:1:le" << int(K::Size) << "9 crc16-xmodem 1 le";
        QTest::newRow("no field size") << "length:4" << -1 << "The framing \"length:4\" cannot be used: a length field";
        QTest::newRow("bad offset") << "length:x:2" << -1 << "The framing \"length:x:2\" cannot be used: the offset";
        QTest::newRow("field of 3") << "length:0:3" << -1
                                    << "The framing \"length:0:3\" cannot be used: the field's size";
        QTest::newRow("order on one byte")
            << "length:0:1:be" << -1 << "The framing \"length:0:1:be\" cannot be used: a field of one byte";
        QTest::newRow("order on var") << "length:1:var:le" << -1
                                      << "The framing \"length:1:var:le\" cannot be used: a field of variable";
        // The byte order must come before "after" or "all"; in the wrong place it is refused, not
        // quietly accepted.
        QTest::newRow("out of order") << "length:0:2:after:be" << -1
                                      << "The framing \"length:0:2:after:be\" cannot be used: \"be\" is not";
        QTest::newRow("size 0") << "size:0" << -1 << "The framing \"size:0\" cannot be used: the size \"0\"";
        QTest::newRow("gap empty") << "gap:" << -1 << "The framing \"gap:\" cannot be used: the pause \"\"";
        QTest::newRow("unknown") << "lines" << -1 << "The framing \"lines\" cannot be used: \"lines\" is none of";
        QTest::newRow("empty delimiter") << "delimiter:" << -1
                                         << "The framing \"delimiter:\" cannot be used: the delimiter has no bytes";
        // The position counts from the start of the delimiter, not from that of the whole framing
        // text.
        QTest::newRow("bad escape")
            << "delimiter:\\q" << -1
            << "The framing \"delimiter:\\q\" cannot be used: in the delimiter, the escape \"\\q\" at position 1";
        QTest::newRow("unknown checksum")
            << "gap:5,check:crc17" << -1
            << "The framing \"gap:5,check:crc17\" cannot be used: the checksum \"crc17\" is not one of crc16-modbus";
        QTest::newRow("bad checksum option")
            << "gap:5,check:sum8:le" << -1 << "The framing \"gap:5,check:sum8:le\" cannot be used: \"le\" after";
    }
    void frameSpec()
    {
        QFETCH(QString, text);
        QFETCH(int, kind);
        QFETCH(QString, fields);
        const TFramingParse parsed = ParseFraming(text);
        if (kind < 0) {
            QVERIFY2(parsed.error.startsWith(fields), qPrintable(parsed.error));
            // A refused text must not leave half a framing behind that a caller could go on to
            // use.
            QVERIFY(!parsed.framing.Framed());
            return;
        }
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        const TFraming& framing = parsed.framing;
        QCOMPARE(int(framing.kind), kind);
        const auto order = [](TByteOrder o) {
            return o == TByteOrder::Big ? QStringLiteral("be") : QStringLiteral("le");
        };
        // The fields are written back as one string in a fixed form, so a single column can
        // describe every kind.
        QString read;
        switch (framing.kind) {
        case TFraming::Kind::None:
            break;
        case TFraming::Kind::Delimiter:
            read = QString::fromLatin1(framing.delimiter.toHex());
            break;
        case TFraming::Kind::Length:
            // A negative number brings its own minus sign, so only a plus has to be put in: 0
            // reads "+0" and -3 reads "-3".
            read = QStringLiteral("%1 %2 %3 %4 %5%6")
                       .arg(framing.offset)
                       .arg(framing.size)
                       .arg(order(framing.order), framing.countsAll ? QStringLiteral("all") : QStringLiteral("after"),
                            framing.adjust < 0 ? QStringLiteral("") : QStringLiteral("+"))
                       .arg(framing.adjust);
            break;
        case TFraming::Kind::Size:
        case TFraming::Kind::Gap:
            // Both kinds keep their number in the same field: a count of bytes for one, the length
            // of the pause for the other.
            read = QString::number(framing.count);
            break;
        }
        // The pointer is null when no checksum was asked for, and then nothing is added to the
        // text.
        if (framing.check)
            read += QStringLiteral(" %1 %2 %3")
                        .arg(QString::fromLatin1(framing.check->name))
                        .arg(framing.checkSkip)
                        .arg(order(framing.checkOrder));
        QCOMPARE(read, fields);
    }

    void splitAndMerged_data()
    {
        QTest::addColumn<QString>("framing");
        QTest::addColumn<QList<QByteArray>>("messages");
        // The delimiter stays part of the message, so an empty line comes out as its two bytes CR
        // LF.
        QTest::newRow("CR LF, a lone CR inside") << "delimiter:\\r\\n"
                                                 << QList<QByteArray>{"OK\r\n", "a\rb\r\n", "\r\n", "+CSQ: 17,99\r\n"};
        // A delimiter whose start repeats inside it: "aab" must not hide "ab".
        QTest::newRow("delimiter overlapping itself")
            << "delimiter:aab" << QList<QByteArray>{"xaab", "aaab", "aab", "abaaab"};
        QList<QByteArray> mbap;
        // The transaction number has the same value in both bytes, 0x0303 for i = 3. The last
        // frame has a pdu of 2 + 253 bytes, which makes its length 256, so the high byte of the
        // field is put to use as well.
        for (int i = 0; i < 12; ++i)
            mbap << Mbap(quint16(0x0100 * i + i), QByteArray::fromHex("0304") + RandomContent(i * 23));
        QTest::newRow("Modbus TCP") << "modbus-tcp" << mbap;
        // The lengths sit on both sides of each step: 127 and 128 for one and two length bytes,
        // 16383 and 16384 for two and three.
        QTest::newRow("MQTT, 1 to 3 length bytes")
            << "mqtt" << QList<QByteArray>{Mqtt(0x20, 2),     Mqtt(0xC0, 0),     Mqtt(0x30, 127), Mqtt(0x30, 128),
                                           Mqtt(0x32, 16383), Mqtt(0x30, 16384), Mqtt(0xD0, 0)};
        // AA 09 00 holds the length 9; less 2 that is 7, the 3 bytes up to the end of the field
        // and "abcd". BB 05 00 gives 3, a message that is all header.
        QTest::newRow("length counting all, little-endian, less 2")
            << "length:1:2:le:all:-2"
            << QList<QByteArray>{QByteArray::fromHex("AA0900") + "abcd", QByteArray::fromHex("BB0500"),
                                 QByteArray::fromHex("CC0600") + "x"};
        QTest::newRow("size") << "size:7" << QList<QByteArray>{"1234567", "abcdefg", QByteArray(7, '\0')};
    }
    void splitAndMerged()
    {
        QFETCH(QString, framing);
        QFETCH(QList<QByteArray>, messages);
        const TFramingParse parsed = ParseFraming(framing);
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        QByteArray stream;
        for (const QByteArray& message : messages)
            stream += message;
        // A fixed seed cuts the stream the same way in each run, so a failure can be repeated.
        QRandomGenerator random(42);
        for (int round = 0; round < 300; ++round) {
            TCollector collector;
            TFramer framer(parsed.framing, collector.Sink());
            // A reference, so it shows the messages as the sink adds them.
            const QList<TTaken>& out = collector.taken;
            qsizetype at = 0;
            qint64 now = 0;
            // Reads of 1 byte to a few messages' worth, as the network cuts.
            while (at < stream.size()) {
                // Every third round reads 1 to 3 bytes at a time, which splits headers and
                // delimiters; the others read up to about half the stream, which merges messages.
                const qsizetype most = round % 3 == 0 ? 3 : stream.size() / 2 + 1;
                const qsizetype size = std::min<qsizetype>(stream.size() - at, 1 + random.bounded(int(most)));
                framer.Take(QByteArrayView(stream).sliced(at, size), ++now);
                at += size;
            }
            // All messages must be out before Finish() is called: these framings know a message's
            // end from its own last byte and wait for nothing after it.
            QCOMPARE(out.size(), messages.size());
            qint64 start = 0;
            for (qsizetype i = 0; i < out.size(); ++i) {
                QCOMPARE(out[i].bytes.toHex(), messages[i].toHex());
                QCOMPARE(out[i].start, start);
                QVERIFY(out[i].whole);
                QVERIFY(out[i].first <= out[i].last);
                start += messages[i].size();
            }
            // False means that no bytes were left over.
            QVERIFY(!framer.Finish());
        }
    }

    // A pause ends a message: not bytes, so the clock alone can end one.
    void gap()
    {
        TCollector collector;
        const QList<TTaken>& out = collector.taken;
        TFramer framer(ParseFraming(QStringLiteral("gap:10")).framing, collector.Sink());
        framer.Take("ab", 100);
        framer.Take("c", 109);
        QVERIFY(out.isEmpty());
        // The pause is counted from the last bytes, 109 + 10, not from the first at 100.
        QCOMPARE(framer.Deadline(), 119);
        // One tick early nothing may end, and the call must leave the waiting bytes as they are.
        QVERIFY(!framer.Expire(118));
        QVERIFY(framer.Expire(119));
        QCOMPARE(out.size(), 1);
        QCOMPARE(out[0].bytes, "abc");
        QCOMPARE(out[0].first, 100);
        QCOMPARE(out[0].last, 109);
        // With nothing waiting there is no time to wait for, which -1 tells.
        QCOMPARE(framer.Deadline(), -1);
        // Bytes after a pause the timer has not told yet end the message first.
        framer.Take("x", 200);
        QCOMPARE(out.size(), 1);
        // "x" was due to end at 210, so at 260 it is handed out before "y" is taken in; otherwise
        // the two would merge into one message.
        framer.Take("y", 260);
        QCOMPARE(out.size(), 2);
        QCOMPARE(out[1].bytes, "x");
        QCOMPARE(out[1].start, 3);
        QVERIFY(framer.Finish());
        QCOMPARE(out.size(), 3);
        QCOMPARE(out[2].bytes, "y");
        QCOMPARE(out[2].start, 4);
        // With a gap framing the end of the stream ends a message just as a pause does, so it
        // counts as whole.
        QVERIFY(out[2].whole);
        // The rest was handed out once already, so a second call has nothing to give.
        QVERIFY(!framer.Finish());
    }

    // One longer than the longest, or one the bytes end inside, is told as
    // not whole; nothing is lost and the next starts where it should.
    void notWhole_data()
    {
        QTest::addColumn<QString>("framing");
        QTest::addColumn<QByteArray>("stream");
        QTest::addColumn<QList<QByteArray>>("messages");
        QTest::addColumn<QList<bool>>("whole");
        // The framer is given 64 as the longest, so 150 bytes come as 64, 64 and 22. The piece
        // that reaches the message's true end counts as whole, the cut ones do not. "bc" begins
        // the next message and is still short when the stream ends.
        QTest::newRow("size past the longest")
            << "size:150" << QByteArray(150, 'a') + "bc"
            << QList<QByteArray>{QByteArray(64, 'a'), QByteArray(64, 'a'), QByteArray(22, 'a'), "bc"}
            << QList<bool>{false, false, true, false};
        // The field says 0x50, or 80, which makes 81 bytes with the field itself: 64 and then 17.
        // The framer must remember those 17, or it would read an "x" as the next length.
        QTest::newRow("length past the longest")
            << "length:0:1" << QByteArray("\x50") + QByteArray(0x50, 'x') + "\x01y"
            << QList<QByteArray>{"\x50" + QByteArray(63, 'x'), QByteArray(17, 'x'), "\x01y"}
            << QList<bool>{false, true, true};
        // The delimiter is the 71st byte: after 64 letters are cut off, six more and the line feed
        // make a whole message.
        QTest::newRow("no delimiter") << "delimiter:\\n"
                                      << QByteArray(70, 'z') + "\nq"
                                      << QList<QByteArray>{QByteArray(64, 'z'), "zzzzzz\n", "q"}
                                      << QList<bool>{false, true, false};
        // A field that counts fewer bytes than it takes still moves on.
        QTest::newRow("length less than its header") << "length:0:1:all"
                                                     << QByteArray(
                                                            "\x00\x00\x03"
                                                            "ab",
                                                            5)
                                                     << QList<QByteArray>{QByteArray(1, '\0'), QByteArray(1, '\0'),
                                                                          "\x03"
                                                                          "ab"}
                                                     << QList<bool>{true, true, true};
    }
    void notWhole()
    {
        QFETCH(QString, framing);
        QFETCH(QByteArray, stream);
        QFETCH(QList<QByteArray>, messages);
        QFETCH(QList<bool>, whole);
        TCollector collector;
        const QList<TTaken>& out = collector.taken;
        TFramer framer(ParseFraming(framing).framing, collector.Sink(), 64);
        // Reads of 5 bytes do not line up with the limit of 64, so the cut falls inside a read.
        // The offset serves as the time too, since only its rising matters here.
        for (qsizetype at = 0; at < stream.size(); at += 5)
            framer.Take(QByteArrayView(stream).sliced(at, std::min<qsizetype>(5, stream.size() - at)), at);
        // Hands out what is still waiting, which is where the last message of some rows comes
        // from.
        framer.Finish();
        QCOMPARE(out.size(), messages.size());
        for (qsizetype i = 0; i < out.size(); ++i) {
            QCOMPARE(out[i].bytes, messages[i]);
            QCOMPARE(out[i].whole, whole[i]);
        }
    }

    void checksum_data()
    {
        QTest::addColumn<QString>("framing");
        QTest::addColumn<QByteArray>("message");
        QTest::addColumn<int>("result");
        using R = TCheckResult;
        // The bytes end in a right checksum, yet without a "check" option nothing is looked at.
        QTest::newRow("none") << "gap:5" << QByteArray::fromHex("010300000002C40B") << int(R::None);
        QTest::newRow("Modbus RTU held") << "gap:5,check:crc16-modbus" << QByteArray::fromHex("010300000002C40B")
                                         << int(R::Held);
        QTest::newRow("Modbus RTU turned round")
            << "gap:5,check:crc16-modbus" << QByteArray::fromHex("0103000000020BC4") << int(R::Failed);
        QTest::newRow("told the other order")
            << "gap:5,check:crc16-modbus:be" << QByteArray::fromHex("0103000000020BC4") << int(R::Held);
        // The delimiter is taken off first, so the two hex digits before CR LF are the checksum
        // and not the line end itself.
        QTest::newRow("Modbus ASCII, before the delimiter")
            << "delimiter:\\r\\n,check:lrc:1" << QByteArray(":010300000002FA\r\n") << int(R::Held);
        QTest::newRow("lower-case digits")
            << "delimiter:\\r\\n,check:lrc:1" << QByteArray(":010300000002fa\r\n") << int(R::Held);
        // The bytes now add up to 07, which calls for F9, and the message still says FA.
        QTest::newRow("Modbus ASCII wrong")
            << "delimiter:\\r\\n,check:lrc:1" << QByteArray(":010300000003FA\r\n") << int(R::Failed);
        // A covered character that is no hex digit gives the same result as a wrong sum.
        QTest::newRow("not hex digits") << "delimiter:\\r\\n,check:lrc:1" << QByteArray(":01030000000ZFA\r\n")
                                        << int(R::Failed);
        // Of the three bytes two are the checksum and one is skipped, which leaves none to cover.
        QTest::newRow("too short") << "gap:5,check:crc16-modbus:1" << QByteArray::fromHex("01C40B") << int(R::TooShort);
    }
    void checksum()
    {
        QFETCH(QString, framing);
        QFETCH(QByteArray, message);
        QFETCH(int, result);
        const TFramingParse parsed = ParseFraming(framing);
        QVERIFY2(parsed.error.isEmpty(), qPrintable(parsed.error));
        QCOMPARE(int(CheckMessage(parsed.framing, message)), result);
    }
};

// No application object is made. None is needed, since the framer is told the time in each call
// and no event loop runs.
QTEST_APPLESS_MAIN(TstFramer)
#include "tst_framer.moc"
