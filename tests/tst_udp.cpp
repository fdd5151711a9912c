// The window over UDP, as a user drives it: Use UDP from the Connection
// submenu, an SNMP GET written as hex bytes to a real snmpd and a CoAP GET
// written with escapes to a real CoAP server, both answers shown, and the
// capture decoded by tshark as SNMP with its OID; listening answers the
// device that spoke first, shown in the remote host box and the status
// bar; port 0 is refused before anything is sent.
#include "bytecount.h"
#include "dialogs.h"
#include "freeport.h"
#include "menus.h"
#include "serverprocess.h"
#include "sessionlogwindow.h"
#include "sessionmodel.h"
#include "shark.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QAccessibleTextInterface>
#include <QClipboard>
#include <QDeadlineTimer>
#include <QHeaderView>
#include <QTableView>
#include <QProcess>
#include <QTemporaryDir>
#include <QTest>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

using namespace window;

namespace {

// Writes the box's text with `write` until the view holds `answer`: a
// server started a moment ago may not yet be bound, and its port meanwhile
// answers with ICMP port unreachable, which the window tells and goes on.
bool AskUntilAnswered(QAction* write, const QByteArray& answer)
{
    const QDeadlineTimer deadline(30000);
    while (!deadline.hasExpired()) {
        write->trigger();
        if (WaitFor([&] { return Form1->Memo1->Bytes().contains(answer); }, 500))
            return true;
    }
    return false;
}

void UseUdp()
{
    ContextMenu(Form1->Edit_adresa, Form1->Action_useUdp->text(), QStringLiteral("Connection"));
}

// The window listening over UDP on 127.0.0.1 at a port the system picks:
// that port, or 0 when the window did not come to say it listens.
int ListenOnLoopback()
{
    UseUdp();
    Form1->Action_listen->setChecked(true);
    Form1->Edit_adresa->setText(QStringLiteral("127.0.0.1"));
    Form1->Edit_port->setText(QStringLiteral("0"));
    Click(Form1->Button_connect);
    if (!WaitFor([] { return Status().startsWith(QLatin1String("Listening on 127.0.0.1:")); }))
        return 0;
    return Status().mid(Status().lastIndexOf(u':') + 1).toInt();
}

// A device's socket on 127.0.0.1 at a port the system picks, read without
// waiting.
int LoopbackDevice()
{
    const TSocketAddress any = ParseHostText(QStringLiteral("127.0.0.1"), 0).address;
    const int device = ::socket(AF_INET, SOCK_DGRAM | SOCK_NONBLOCK, 0);
    ::bind(device, any.Raw(), any.length);
    return device;
}

}  // namespace

class TstUdp : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

private slots:
    void initTestCase() { StartApplication(); }
    void init() { QVERIFY(OpenForm()); }
    void cleanup() { CloseForm(); }

    void snmpGetWrittenAsHex()
    {
        const int port = FreeUdpPort();
        QFile config(dir.filePath(QStringLiteral("snmpd.conf")));
        QVERIFY(config.open(QIODevice::WriteOnly));
        config.write(QStringLiteral("agentaddress udp:127.0.0.1:%1\nrocommunity checkcommunity 127.0.0.1\n"
                                    "sysdescr testsocket check device\n")
                         .arg(port)
                         .toLatin1());
        config.close();
        ServerProcess snmpd(QStringLiteral("/usr/sbin/snmpd"),
                            {"-f", "-Ln", "-r", "-C", "-c", config.fileName(), "-I", "system_mib", "-p",
                             dir.filePath(QStringLiteral("snmpd.pid"))});
        UseUdp();
        QVERIFY(Form1->Action_useUdp->isChecked());
        QVERIFY(Form1->Label_udp->isVisible());
        const QString capture = dir.filePath(QStringLiteral("snmp.pcapng"));
        QVERIFY(Form1->StartCapture(capture));
        QVERIFY(Connect(quint16(port)));
        QTRY_COMPARE(Status(), QStringLiteral("LAN Write"));
        QCOMPARE(Form1->L_radress->text(), QStringLiteral("127.0.0.1"));
        QVERIFY(Form1->Label_datagrams->isVisible());
        QCOMPARE(Form1->Label_datagrams->Forms().last(), QStringLiteral("127.0.0.1:%1").arg(port));
        // GET sysDescr.0, SNMPv2c, community "checkcommunity".
        Form1->Edit_write->setText(
            QStringLiteral("30 31 02 01 01 04 0e 63 68 65 63 6b 63 6f 6d 6d 75 6e 69 74 79 a0 "
                           "1c 02 04 12 34 56 78 02 01 00 02 01 00 30 0e 30 0c 06 08 2b 06 01 "
                           "02 01 01 01 00 05 00"));
        QVERIFY(AskUntilAnswered(Form1->Action_writeHex, "testsocket check device"));
        Click(Form1->Button_disconnect);
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
        Form1->StopCapture();
        // Every request and the answer, as SNMP, with the OID asked for; the
        // agent's port is not 161, so tshark is told what it carries.
        const QStringList asSnmp{QStringLiteral("-d"), QStringLiteral("udp.port==%1,snmp").arg(port)};
        const QList<QByteArray> rows = shark::Fields(capture, asSnmp, QStringLiteral("snmp"),
                                                     {QStringLiteral("udp.srcport"), QStringLiteral("snmp.name")});
        QVERIFY2(rows.size() >= 2, rows.join('\n').constData());
        for (const QByteArray& row : rows)
            QVERIFY2(row.endsWith("\t1.3.6.1.2.1.1.1.0"), row.constData());
        // The last is the agent's answer, from its port.
        QVERIFY(rows.last().startsWith(QByteArray::number(port) + '\t'));
        QCOMPARE(shark::Errors(capture,
                               asSnmp + QStringList{QStringLiteral("-o"), QStringLiteral("udp.check_checksum:TRUE")}),
                 QByteArray());
    }

    void coapGetWrittenWithEscapes()
    {
        const int port = FreeUdpPort();
        ServerProcess server(QStringLiteral("coap-server-notls"), {"-A", "127.0.0.1", "-p", QString::number(port)});
        UseUdp();
        QVERIFY(Connect(quint16(port)));
        Form1->Edit_write->setText(QStringLiteral("\\x40\\x01\\x12\\x34\\xbb.well-known\\x04core"));
        QVERIFY(AskUntilAnswered(Form1->Action_writeEscapes, "</"));
        // An acknowledgement of message 0x1234, 2.05 Content.
        const QByteArray view = Form1->Memo1->Bytes();
        QVERIFY2(view.contains(QByteArray::fromHex("6045 1234")) || view.contains(QByteArray::fromHex("60451234")),
                 view.toHex().constData());
    }

    void listeningAnswersTheDeviceThatSpokeFirst()
    {
        const int port = ListenOnLoopback();
        QVERIFY(port > 0);

        const int device = LoopbackDevice();
        const int devicePort = TSocketAddress::Local(device).Port();
        const TSocketAddress to = ParseHostText(QStringLiteral("127.0.0.1"), port).address;
        QCOMPARE(::sendto(device, "HELLO", 5, 0, to.Raw(), to.length), ssize_t(5));
        QTRY_COMPARE(Form1->Memo1->Bytes(), QByteArray("HELLO"));
        QTRY_COMPARE(Status(), QStringLiteral("LAN Write"));
        QCOMPARE(Form1->L_radress->text(), QStringLiteral("127.0.0.1"));
        QCOMPARE(Form1->L_rport->text(), QString::number(devicePort));
        QVERIFY(Form1->Label_datagrams->isVisible());
        QCOMPARE(Form1->Label_datagrams->Forms().last(), QStringLiteral("127.0.0.1:%1").arg(devicePort));

        Form1->Edit_write->setText(QStringLiteral("ANSWER"));
        Click(Form1->Button_write);
        char buffer[64];
        ssize_t got = -1;
        QVERIFY(WaitFor([&] { return (got = ::recv(device, buffer, sizeof buffer, 0)) >= 0; }));
        QCOMPARE(QByteArray(buffer, int(got)), QByteArray("ANSWER"));
        // The session log names the device on each datagram's row.
        TSessionModel log(Form1->SessionRecord, nullptr);
        log.Refresh();
        QStringList rows;
        for (qint64 serial = Form1->SessionRecord->Begin(); serial < Form1->SessionRecord->End(); ++serial)
            rows << log.RowText(serial);
        const QString sender = QStringLiteral("127.0.0.1:%1").arg(devicePort);
        QVERIFY2(rows.filter(QStringLiteral("\treceived from %1\t5\tHELLO\t").arg(sender)).size() == 1,
                 qPrintable(rows.join(u'\n')));
        QVERIFY2(rows.filter(QStringLiteral("\tsent to %1\t6\tANSWER\t").arg(sender)).size() == 1,
                 qPrintable(rows.join(u'\n')));
        // The log's window widens the column to show such a row whole.
        Form1->Action_sessionLogExecute(nullptr);
        TSessionLogWindow* window = Form1->SessionLog;
        window->Refresh();
        const QString widest = QStringLiteral("received from %1").arg(sender);
        QVERIFY(window->Table_rows->horizontalHeader()->sectionSize(TSessionModel::Direction) >
                window->Table_rows->fontMetrics().horizontalAdvance(widest));
        ::close(device);
        Click(Form1->Button_disconnect);
        QVERIFY(!Form1->Label_datagrams->isVisible());
    }

    // Datagram per line, from the view's menu: each datagram a device sends
    // starts a row, also those that come in one burst at one time, while
    // the bytes, Copy, what a screen reader reads and the session log stay
    // as they came. Datagrams that come once it is on break as they come.
    void datagramPerLineBreaksRowsOnly()
    {
        const int port = ListenOnLoopback();
        QVERIFY(port > 0);
        const int device = LoopbackDevice();
        const TSocketAddress to = ParseHostText(QStringLiteral("127.0.0.1"), port).address;
        const auto send = [&](const QList<QByteArray>& datagrams) {
            for (const QByteArray& datagram : datagrams)
                if (::sendto(device, datagram.constData(), size_t(datagram.size()), 0, to.Raw(), to.length) !=
                    datagram.size())
                    return false;
            return true;
        };
        TMemo* memo = Form1->Memo1;
        const auto rows = [memo] {
            QList<QByteArray> shown;
            for (qint64 row = 0; row < memo->Rows().RowCount(); ++row) {
                const TViewRows::Span span = memo->Rows().Row(row);
                shown << memo->Buffer().Mid(span.begin, span.end - span.begin);
            }
            return shown;
        };
        // One burst: the window takes them in one read, at one time.
        const QList<QByteArray> first{"alpha", "beta\r\n", "gamma", "de"};
        QVERIFY(send(first));
        QTRY_COMPARE(memo->Bytes(), first.join());
        QCOMPARE(rows(), (QList<QByteArray>{"alphabeta", "gammade"}));
        QAccessibleTextInterface* text = QAccessible::queryAccessibleInterface(memo)->textInterface();
        const QString read = text->text(0, text->characterCount());

        const QStringList items = ContextMenu(memo->viewport(), Form1->Action_datagramLines->text());
        QVERIFY2(items.contains(QStringLiteral("Data&gram per line")), qPrintable(items.join(u'|')));
        QVERIFY(Form1->Action_datagramLines->isChecked());
        QVERIFY(memo->DatagramRows());
        // The line break ends a row already: "gamma" takes no row more.
        QCOMPARE(rows(), (QList<QByteArray>{"alpha", "beta", "gamma", "de"}));
        QCOMPARE(memo->Bytes(), first.join());
        QCOMPARE(text->text(0, text->characterCount()), read);
        QCOMPARE(memo->Row(memo->RowOf(5)).begin, 5);

        const QByteArray binary("\x00\x01\xff", 3);
        const QList<QByteArray> second{"ep", "silon", binary};
        QVERIFY(send(second));
        const QByteArray all = first.join() + second.join();
        QTRY_COMPARE(memo->Bytes(), all);
        const QList<QByteArray> expected{"alpha", "beta", "gamma", "de", "ep", "silon", binary};
        QCOMPARE(rows(), expected);
        // Worked out again from nothing, the rows are the same.
        memo->SetDatagramRows(false);
        QCOMPARE(rows(), (QList<QByteArray>{"alphabeta", "gammadeepsilon" + binary}));
        memo->SetDatagramRows(true);
        QCOMPARE(rows(), expected);
        // Hex rows keep their sixteen bytes.
        memo->SetHexMode(true);
        QCOMPARE(memo->Rows().Row(1).begin, 16);
        memo->SetHexMode(false);

        memo->Select(0, memo->Buffer().Size());
        memo->Copy();
        // As the bytes show, with no line break more.
        const QString copied = memo->TextRange(0, all.size());
        QCOMPARE(copied.count(u'\n'), all.count('\n'));
        QVERIFY(WaitFor([&] { return QGuiApplication::clipboard()->text() == copied; }));
        // The session log has each datagram as it came.
        QList<QByteArray> logged;
        for (qint64 serial = Form1->SessionRecord->Begin(); serial < Form1->SessionRecord->End(); ++serial)
            if (const TSessionRow row = Form1->SessionRecord->Row(serial); row.kind == TRowKind::Received)
                logged << row.bytes.toByteArray();
        QCOMPARE(logged, first + second);
        ::close(device);
    }

    // A flood the window cannot take while its reading is held: what the
    // system dropped is counted at the status bar's right, named for a
    // screen reader, and told in the session log, and the count is exactly
    // what was sent and never shown.
    void droppedDatagramsAreCounted()
    {
        const int device = LoopbackDevice();
        UseUdp();
        Form1->Edit_adresa->setText(QStringLiteral("127.0.0.1"));
        Form1->Edit_port->setText(QString::number(TSocketAddress::Local(device).Port()));
        Click(Form1->Button_connect);
        QTRY_COMPARE(Status(), QStringLiteral("LAN Write"));
        QVERIFY(!Form1->Label_dropped->isVisible());
        // The device learns the window's port from its first datagram.
        Form1->Edit_write->setText(QStringLiteral("hi"));
        Click(Form1->Button_write);
        sockaddr_storage window{};
        socklen_t length = sizeof window;
        char buffer[16];
        QVERIFY(WaitFor([&] {
            return ::recvfrom(device, buffer, sizeof buffer, 0, reinterpret_cast<sockaddr*>(&window), &length) == 2;
        }));
        constexpr int kFlood = 40000;
        const QByteArray datagram(1400, 'f');
        {
            // More than the largest receive buffer the system gives holds.
            const TReadingHold hold = Form1->CS->Socket()->HoldReading();
            for (int sent = 0; sent < kFlood; ++sent)
                QCOMPARE(::sendto(device, datagram.constData(), size_t(datagram.size()), 0,
                                  reinterpret_cast<sockaddr*>(&window), length),
                         ssize_t(datagram.size()));
        }
        // The count comes with the next datagram the system queues; one
        // sent while the queue is still full is dropped too.
        QVERIFY(WaitFor([&] { return Form1->Memo1->Buffer().Size() > 0; }));
        qint64 lastsSent = 0;
        QVERIFY(WaitFor([&] {
            lastsSent += ::sendto(device, "last", 4, 0, reinterpret_cast<sockaddr*>(&window), length) == 4;
            return WaitFor([&] { return Form1->Memo1->Bytes().endsWith("last"); }, 200);
        }));
        // Every datagram sent is shown or counted, once a "last" still on
        // its way has come.
        qint64 received = 0;
        qint64 dropped = 0;
        const auto counted = [&] {
            const QByteArray bytes = Form1->Memo1->Bytes();
            qint64 lasts = 0;
            while (bytes.mid(bytes.size() - 4 * (lasts + 1), 4) == "last")
                ++lasts;
            received = (bytes.size() - 4 * lasts) / datagram.size();
            dropped = Form1->CS->Socket()->Dropped();
            return (bytes.size() - 4 * lasts) % datagram.size() == 0 &&
                   received + lasts + dropped == kFlood + lastsSent;
        };
        QVERIFY2(
            WaitFor(counted),
            qPrintable(
                QStringLiteral("%1 shown, %2 dropped, %3 sent").arg(received).arg(dropped).arg(kFlood + lastsSent)));
        QVERIFY2(received < kFlood, qPrintable(QString::number(received)));
        QVERIFY(Form1->Label_dropped->isVisible());
        const QString count = GroupedCount(dropped);
        QCOMPARE(Form1->Label_dropped->Forms().first(), QStringLiteral("Dropped %1 datagrams").arg(count));
        QCOMPARE(QAccessible::queryAccessibleInterface(Form1->Label_dropped)->text(QAccessible::Name),
                 QStringLiteral("Datagrams the system dropped: %1").arg(count));
        // A row for each report, the last with the count in all.
        QStringList reports;
        for (qint64 serial = Form1->SessionRecord->Begin(); serial < Form1->SessionRecord->End(); ++serial)
            if (const TSessionRow row = Form1->SessionRecord->Row(serial); row.kind == TRowKind::Noted)
                if (const QString text = QString::fromUtf8(row.bytes);
                    text.startsWith(QLatin1String("The system dropped")))
                    reports << text;
        QVERIFY(!reports.isEmpty());
        QVERIFY2(reports.last().endsWith(QStringLiteral("(%1 in all)").arg(count)), qPrintable(reports.last()));
        // Kept after the end, for the user to judge what came; gone with
        // the next connection.
        Click(Form1->Button_disconnect);
        QVERIFY(Form1->Label_dropped->isVisible());
        Click(Form1->Button_connect);
        QTRY_COMPARE(Status(), QStringLiteral("LAN Write"));
        QVERIFY(!Form1->Label_dropped->isVisible());
        ::close(device);
    }

    void portZeroIsRefusedBeforeAnythingIsSent()
    {
        DialogCloser closer;
        UseUdp();
        Form1->Edit_adresa->setText(QStringLiteral("127.0.0.1"));
        Form1->Edit_port->setText(QStringLiteral("0"));
        Click(Form1->Button_connect);
        QTRY_VERIFY(!closer.boxes.isEmpty());
        const SeenBox& box = closer.boxes.first();
        QVERIFY2((box.text + box.detail).contains(QLatin1String("Port 0 cannot be sent to")),
                 qPrintable(box.text + u'|' + box.detail));
        QVERIFY(!Form1->CS->Socket()->Connected());
    }

    void udpAndTlsTurnEachOtherOff()
    {
        UseUdp();
        QVERIFY(Form1->Action_useUdp->isChecked());
        ContextMenu(Form1->Edit_adresa, Form1->Action_useTls->text(), QStringLiteral("Connection"));
        QVERIFY(Form1->Action_useTls->isChecked());
        QVERIFY(!Form1->Action_useUdp->isChecked());
        QVERIFY(!Form1->CS->Udp());
        UseUdp();
        QVERIFY(!Form1->Action_useTls->isChecked());
        QVERIFY(!Form1->CS->Tls());
        QVERIFY(Form1->CS->Udp());
    }
};

QTEST_MAIN(TstUdp)
#include "tst_udp.moc"
