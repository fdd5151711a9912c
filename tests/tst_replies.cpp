// Answering as a device would, through the real window: real clients
// (pymodbus, mosquitto_pub) served by reply rules while the window listens,
// received bytes cut into messages whatever reads brought them, faulty
// rules told, and two windows answering each other held at the rate.
#include "dialogs.h"
#include "messagelog.h"
#include "randombytes.h"
#include "responder.h"
#include "windowfixture.h"

#include <QElapsedTimer>
#include <QProcess>
#include <QTemporaryDir>

using namespace window;

namespace {

const QString kListening = QStringLiteral("Listening on ");

quint16 ListeningPort(TForm1* form)
{
    const QString status = form->StatusBar1->Panel(0)->text();
    return status.startsWith(kListening) ? quint16(status.mid(status.lastIndexOf(u':') + 1).toUInt()) : 0;
}

void Listen(TForm1* form)
{
    form->Action_listen->setChecked(true);
    form->Edit_adresa->setText(QStringLiteral("127.0.0.1"));
    form->Edit_port->setText(QStringLiteral("0"));
    Click(form->Button_connect);
}

struct TRows {
    QList<QByteArray> received;
    QStringList notes;
};

TRows Rows(TForm1* form)
{
    TRows rows;
    const TSessionRecord& record = *form->SessionRecord;
    for (qint64 serial = record.Begin(); serial < record.End(); ++serial) {
        const TSessionRow row = record.Row(serial);
        if (row.kind == TRowKind::Received)
            rows.received << row.bytes.toByteArray();
        else if (row.kind == TRowKind::Noted)
            rows.notes << QString::fromUtf8(row.bytes);
    }
    return rows;
}

// A program run to its end while the window goes on serving it.
struct TClient {
    QProcess process;
    explicit TClient(const QString& program, const QStringList& arguments)
    {
        process.setProcessChannelMode(QProcess::MergedChannels);
        process.start(program, arguments);
    }
    ~TClient()
    {
        if (process.state() != QProcess::NotRunning) {
            process.kill();
            process.waitForFinished(10000);
        }
    }
    bool Ended()
    {
        return WaitFor([this] { return process.state() == QProcess::NotRunning; }, 60000);
    }
};

}  // namespace

class TstReplies : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    QString RulesFile(const QByteArray& content)
    {
        static int count = 0;
        const QString path = dir.filePath(QStringLiteral("rules%1.txt").arg(++count));
        QFile file(path);
        [&] { QVERIFY(file.open(QIODevice::WriteOnly) && file.write(content) == content.size()); }();
        return path;
    }

private slots:
    void initTestCase() { StartApplication(); }
    void init() { QVERIFY(OpenForm()); }
    void cleanup() { CloseForm(); }

    // A Modbus TCP master reads two holding registers again and again; each
    // answer carries its request's transaction id, or the master would
    // take it for none of its own and time out.
    void aModbusClientReadsTheRegisters()
    {
        QVERIFY(Form1->SetFraming(QStringLiteral("modbus-tcp")));
        Form1->LoadRules(
            RulesFile("# Read holding registers 0 and 1: 1111 and 1222.\n"
                      "WHEN regex:^(..)\\x00\\x00\\x00\\x06(.)\\x03\\x00\\x00\\x00\\x02$ => "
                      "\\1\\x00\\x00\\x00\\x07\\2\\x03\\x04\\x04\\x57\\x04\\xc6\n"));
        QCOMPARE(Form1->Responder->Rules().size(), 1);
        Listen(Form1);
        QVERIFY(WaitFor([] { return ListeningPort(Form1) != 0; }));
        TClient master(QStringLiteral("/usr/bin/python3"),
                       {QStringLiteral("-c"),
                        QStringLiteral("import sys\n"
                                       "from pymodbus.client import ModbusTcpClient\n"
                                       "c = ModbusTcpClient('127.0.0.1', port=int(sys.argv[1]), timeout=10, "
                                       "retries=0)\n"
                                       "assert c.connect()\n"
                                       "for i in range(5):\n"
                                       "    r = c.read_holding_registers(0, 2, slave=0x11)\n"
                                       "    assert not r.isError() and r.registers == [1111, 1222], r\n"
                                       "    assert r.transaction_id == i + 1, r.transaction_id\n"
                                       "c.close()\n"),
                        QString::number(ListeningPort(Form1))});
        QVERIFY(master.Ended());
        QVERIFY2(master.process.exitStatus() == QProcess::NormalExit && master.process.exitCode() == 0,
                 master.process.readAll().constData());
        QCOMPARE(Form1->Responder->Answered(), 5);
        const TRows rows = Rows(Form1);
        QCOMPARE(rows.received.size(), 5);
        for (qsizetype i = 0; i < rows.received.size(); ++i)
            QCOMPARE(rows.received[i].toHex(), QByteArray("000") + QByteArray::number(i + 1) +
                                                   "000000061103000000"
                                                   "02");
        QCOMPARE(rows.notes.count(QStringLiteral("rule 2 answered")), 5);
        QVERIFY(WaitFor([] { return Form1->Label_rules->text() == QStringLiteral("Rules: 5 answered"); }));
    }

    // A broker that answers CONNECT and a PUBLISH of QoS 1, the packet id
    // echoed: mosquitto_pub, a real MQTT client, publishes and ends well.
    void anMqttClientPublishesToTheBroker()
    {
        QVERIFY(Form1->SetFraming(QStringLiteral("mqtt")));
        Form1->LoadRules(
            RulesFile("WHEN prefix:\\x10 => \\x20\\x02\\x00\\x00\n"
                      "WHEN regex:^\\x32.\\x00\\x05topic(..) => \\x40\\x02\\1\n"));
        Listen(Form1);
        QVERIFY(WaitFor([] { return ListeningPort(Form1) != 0; }));
        TClient client(QStringLiteral("mosquitto_pub"),
                       {QStringLiteral("-h"), QStringLiteral("127.0.0.1"), QStringLiteral("-p"),
                        QString::number(ListeningPort(Form1)), QStringLiteral("-t"), QStringLiteral("topic"),
                        QStringLiteral("-m"), QStringLiteral("hello"), QStringLiteral("-q"), QStringLiteral("1"),
                        QStringLiteral("-i"), QStringLiteral("testsocket-test")});
        QVERIFY(client.Ended());
        QVERIFY2(client.process.exitStatus() == QProcess::NormalExit && client.process.exitCode() == 0,
                 client.process.readAll().constData());
        const TRows rows = Rows(Form1);
        // CONNECT, PUBLISH, DISCONNECT: each a row of its own.
        QCOMPARE(rows.received.size(), 3);
        QCOMPARE(rows.received[0].at(0), '\x10');
        QVERIFY(rows.received[1].startsWith("\x32"));
        QVERIFY(rows.received[1].endsWith("hello"));
        QCOMPARE(rows.received[2].toHex(), "e000");
        QCOMPARE(rows.notes.count(QStringLiteral("rule 1 answered")), 1);
        QCOMPARE(rows.notes.count(QStringLiteral("rule 2 answered")), 1);
    }

    // Messages split and merged across reads at random: the log's rows are
    // the messages exactly, and the view holds the bytes as they came.
    void messagesSplitAndMergedAcrossReads_data()
    {
        QTest::addColumn<QString>("framing");
        QTest::newRow("delimiter") << "delimiter:\\r\\n";
        QTest::newRow("length field") << "length:0:2:le";
    }
    void messagesSplitAndMergedAcrossReads()
    {
        QFETCH(QString, framing);
        QVERIFY(Form1->SetFraming(framing));
        QRandomGenerator random(7);
        QList<QByteArray> messages;
        QByteArray stream;
        for (int i = 0; i < 200; ++i) {
            QByteArray body = RandomBytes(random, random.bounded(1, 300)).toHex();
            QByteArray message = framing.startsWith(u'd')
                                     ? body + "\r\n"
                                     : QByteArray(1, char(body.size() & 0xFF)) + char(body.size() >> 8) + body;
            messages << message;
            stream += message;
        }
        Peer peer;
        QVERIFY(ConnectTo(peer));
        // Each piece is read before the next is sent, so that the reads are
        // the pieces: some split a message, some hold several.
        qsizetype sent = 0;
        while (sent < stream.size()) {
            const qsizetype size = std::min<qsizetype>(stream.size() - sent, random.bounded(1, 900));
            peer.send(stream.mid(sent, size));
            sent += size;
            QVERIFY(WaitFor([&] { return Form1->Memo1->Store().Size() >= sent; }));
        }
        QVERIFY(WaitFor([&] { return Rows(Form1).received.size() == messages.size(); }));
        QCOMPARE(Rows(Form1).received, messages);
        QCOMPARE(Form1->MessageLog->Messages(), messages.size());
        QCOMPARE(Form1->Memo1->Store().Mid(0, stream.size()), stream);
    }

    // A message as long as the read that ends it, but begun in the read
    // before: its row holds the message, not that read.
    void aMessageAsLongAsTheReadThatEndsIt()
    {
        QVERIFY(Form1->SetFraming(QStringLiteral("size:4")));
        Peer peer;
        QVERIFY(ConnectTo(peer));
        qint64 sent = 0;
        for (const QByteArray& piece : {QByteArray("ab"), QByteArray("cdef"), QByteArray("gh")}) {
            peer.send(piece);
            sent += piece.size();
            QVERIFY(WaitFor([&] { return Form1->Memo1->Store().Size() == sent; }));
        }
        QVERIFY(WaitFor([] { return Rows(Form1).received.size() == 2; }));
        QCOMPARE(Rows(Form1).received, (QList<QByteArray>{"abcd", "efgh"}));
    }

    // Without framing, a request split over reads is answered once, whole.
    void theStreamAnsweredAcrossReads()
    {
        Form1->LoadRules(RulesFile("WHEN PING => PONG\\r\\n\n"));
        Peer peer;
        QVERIFY(ConnectTo(peer));
        peer.send("xxPI");
        QVERIFY(WaitFor([] { return Form1->Memo1->Store().Size() == 4; }));
        peer.send("NGyyPINGPI");
        QVERIFY(WaitFor([&] { return peer.received() == "PONG\r\nPONG\r\n"; }));
        peer.send("NG");
        QVERIFY(WaitFor([&] { return peer.received() == "PONG\r\nPONG\r\nPONG\r\n"; }));
        // Turned off, the rules answer nothing.
        Form1->Action_rulesOn->trigger();
        QVERIFY(!Form1->Responder->On());
        peer.send("PING");
        QVERIFY(WaitFor([] { return Form1->Memo1->Store().Size() == 20; }));
        Form1->Action_rulesOn->trigger();
        peer.send("PING");
        QVERIFY(WaitFor([&] { return peer.received().size() == 24; }));
        QCOMPARE(Form1->Responder->Answered(), 4);
    }

    // Faulty lines are told with their numbers; the rest loads.
    void faultyRulesTold()
    {
        DialogCloser closer;
        Form1->LoadRules(RulesFile("WHEN regex:(ab => x\nWHEN regex:(a)b => \\2\nWHEN ok => fine\n"));
        QVERIFY(WaitFor([&] { return !closer.boxes.isEmpty(); }));
        const QString text = closer.boxes.first().text;
        QVERIFY2(text.startsWith(QStringLiteral("2 of the lines of ")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("the other 1 rules are loaded")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Line 1: the regex does not compile: missing ): (ab")), qPrintable(text));
        QVERIFY2(text.contains(QStringLiteral("Line 2: the reply takes \\2, but the regex has 1 group.")),
                 qPrintable(text));
        QCOMPARE(Form1->Responder->Rules().size(), 1);
        QVERIFY(Form1->Action_rulesOn->isChecked());
        // A framing that cannot be used is told, and the one before stays.
        QVERIFY(Form1->SetFraming(QStringLiteral("size:4")));
        QVERIFY(!Form1->SetFraming(QStringLiteral("length:0:3")));
        QVERIFY(WaitFor([&] { return closer.boxes.size() == 2; }));
        QVERIFY2(closer.boxes[1].text.startsWith(QStringLiteral("The framing \"length:0:3\" cannot be used")),
                 qPrintable(closer.boxes[1].text));
        QCOMPARE(Form1->MessageLog->Framing().text, QStringLiteral("size:4"));
    }

    // The Messages item asks for the framing in a box of its own.
    void messagesFromTheMenu()
    {
        DialogCloser closer;
        closer.inputAnswers << QStringLiteral("delimiter:\\n,check:xor");
        Form1->Action_messages->trigger();
        QCOMPARE(Form1->MessageLog->Framing().kind, TFraming::Kind::Delimiter);
        QVERIFY(closer.inputLabels.first().startsWith(QStringLiteral("Cut received bytes into messages")));
        Peer peer;
        QVERIFY(ConnectTo(peer));
        // "ab" XOR is 0x03; the second's checksum is wrong.
        peer.send(QByteArray("ab\x03\nab\x04\n"));
        QVERIFY(WaitFor([] { return Form1->MessageLog->Messages() == 2; }));
        QCOMPARE(Form1->MessageLog->Failed(), 1);
        QVERIFY(Rows(Form1).notes.contains(QStringLiteral("the message's checksum (xor) does not hold")));
        QVERIFY(WaitFor([] { return Form1->Label_messages->text() == "Messages: 2, 1 failed the checksum"; }));
    }

    // Two windows whose rules answer each other stop at the rate: the rule
    // is held back, said so, and the loop ends rather than runs at full
    // speed.
    void aLoopBetweenTwoWindowsIsHeldBack()
    {
        constexpr int kRate = 20;
        const QString rules = RulesFile("WHEN contains:ping => ping\n");
        TForm1 other;
        other.Responder->SetRate(kRate);
        other.LoadRules(rules);
        Form1->Responder->SetRate(kRate);
        Form1->LoadRules(rules);
        Listen(&other);
        QVERIFY(WaitFor([&] { return ListeningPort(&other) != 0; }));
        QVERIFY(Connect(ListeningPort(&other)));
        QElapsedTimer clock;
        clock.start();
        Form1->Edit_write->setText(QStringLiteral("ping"));
        Click(Form1->Button_write);
        QVERIFY(WaitFor([&] { return Form1->Responder->HeldBack() + other.Responder->HeldBack() > 0; }));
        const qint64 seconds = clock.elapsed() / 1000 + 1;
        QVERIFY(Form1->Responder->Answered() <= kRate * seconds);
        QVERIFY(other.Responder->Answered() <= kRate * seconds);
        QVERIFY(Form1->Responder->Answered() + other.Responder->Answered() >= kRate);
        const QString held = QStringLiteral("rule 1 held back: it answers at most 20 times a second");
        QVERIFY(WaitFor([&] { return Rows(Form1).notes.contains(held) || Rows(&other).notes.contains(held); }));
        Click(Form1->Button_disconnect);
    }
};

QTEST_MAIN(TstReplies)
#include "tst_replies.moc"
