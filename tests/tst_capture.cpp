// Capture to file in the real window against real peers on the loopback:
// the menu item and --capture, raw bytes across Clear and connections,
// pcapng that tshark reassembles and decodes (a pymodbus device, a
// mosquitto broker, a flood), a disk that fails or falls behind, a folder
// removed under the capture.
#include "capturefile.h"
#include "capturegate.h"
#include "commandline.h"
#include "dialogs.h"
#include "filebytes.h"
#include "freeport.h"
#include "menus.h"
#include "pcapngencoder.h"
#include "pcapngreader.h"
#include "peer.h"
#include "randombytes.h"
#include "shark.h"
#include "serverprocess.h"
#include "sysutils.h"
#include "tlspeer.h"
#include "windowfixture.h"

#include <QAccessible>
#include <QTemporaryDir>
#include <QTest>
#include <pwd.h>
#include <unistd.h>

using namespace window;

namespace {

// Goes through the window's own edit field and action, so the hex text is parsed and sent as if
// typed by hand. Call it only while connected.
void WriteHex(const char* hex)
{
    Form1->Edit_write->setText(QString::fromLatin1(hex));
    Form1->Action_writeHex->trigger();
}

// What a capture holds, each way, as the segments carry it.
struct TSides {
    // Bytes from the window to its peer.
    QByteArray sent;
    QByteArray received;
};

// Sorts payloads by source port alone and joins them in file order, without looking at sequence
// numbers. That fits a capture of one connection: a second one would have another local port, and
// its sent bytes would land in received. Callers pass the source port of segment 0, the opening
// SYN, which comes from the window.
TSides Payloads(const TCaptureRead& read, quint16 localPort)
{
    TSides sides;
    // Both branches are lvalues, so the conditional picks the array that += appends to.
    for (const TCapturedSegment& segment : read.segments)
        (segment.sourcePort == localPort ? sides.sent : sides.received) += segment.payload;
    return sides;
}

}  // namespace

// Each test, and each data row, gets a fresh window from init and loses it in cleanup. The
// temporary folder is shared by the whole run, so tests use different file names; only the two
// rows of tsharkFollowsBothWays write the same ones again.
class TstCapture : public QObject {
    Q_OBJECT
    QTemporaryDir dir;

    QString Path(const QString& name) const { return dir.filePath(name); }

    // Stops the capture as the user does, so that its file is complete.
    static void StopCapture()
    {
        // The action is a toggle: triggered with no capture running it would start one and ask for
        // a file name.
        if (Form1->Capture)
            Form1->Action_capture->trigger();
    }

private slots:
    void initTestCase()
    {
        StartApplication();
        QVERIFY(dir.isValid());
    }
    void init() { QVERIFY(OpenForm()); }
    // Also runs after quittingEndsTheCapturedStream, which has closed the window itself, so
    // CloseForm has to bear a second call.
    void cleanup() { CloseForm(); }

    void menuItemStartsAndStops()
    {
        Peer peer;
        const QString path = Path(QStringLiteral("item.bin"));
        // Answers dialogs that would otherwise block the test: Yes to message boxes, and
        // fileAnswer as the name chosen in file dialogs.
        DialogCloser closer(QMessageBox::Yes);
        closer.fileAnswer = path;
        QVERIFY(ContextMenu(Form1->Memo1->viewport(), QStringLiteral("&Capture to file..."))
                    .contains("&Capture to file..."));
        QVERIFY(Form1->Action_capture->isCheckable());
        QVERIFY(Form1->Action_capture->isChecked());
        QVERIFY(Form1->Capture);
        QVERIFY(ConnectTo(peer));
        peer.send("abc");
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes() == "abc"; }));
        Form1->Edit_write->setText(QStringLiteral("x"));
        Click(Form1->Button_write);
        // The status bar tells the file and what it holds, and its menu
        // stops the capture too.
        QVERIFY(Form1->Label_capture->isVisible());
        // Still 3 B although "x" was sent as well: the .bin capture counts received bytes only.
        QVERIFY(WaitFor([] { return Form1->Label_capture->text() == QStringLiteral("Capturing to item.bin: 3 B"); }));
        QVERIFY(Form1->Label_capture->actions().contains(Form1->Action_capture));
        QCOMPARE(QAccessible::queryAccessibleInterface(Form1->Label_capture)->text(QAccessible::Name),
                 QStringLiteral("Capturing to item.bin: 3 B"));
        // Given room again as its text grows: cut off at "3 B" before.
        peer.send(QByteArray(5000, 'y'));
        // Waits for the text to change first; otherwise the width check below could pass on the
        // old, short text.
        QVERIFY(WaitFor([] { return !Form1->Label_capture->text().endsWith(QStringLiteral(": 3 B")); }));
        // The layout may follow the new text a little later, so the width is waited for and not
        // compared at once.
        QVERIFY(WaitFor([] { return Form1->Label_capture->width() >= Form1->Label_capture->sizeHint().width(); }));
        // The same entry chosen a second time stops the capture, with no file dialog.
        ContextMenu(Form1->Memo1->viewport(), QStringLiteral("&Capture to file..."));
        QVERIFY(!Form1->Action_capture->isChecked());
        QVERIFY(!Form1->Capture);
        QVERIFY(!Form1->Label_capture->isVisible());
        // Read right after the stop, so stopping has to write out everything before it returns: 3
        // + 5000 bytes, without the "x".
        QCOMPARE(FileBytes(path), "abc" + QByteArray(5000, 'y'));

        // The same name again: replaced only once the user says so.
        ContextMenu(Form1->Memo1->viewport(), QStringLiteral("&Capture to file..."));
        // Three choices of the entry so far, start, stop, start, but only the two starts ask for a
        // name.
        QCOMPARE(closer.fileDialogs, 2);
        // The first start found no file of that name, so the only question comes from the second.
        QCOMPARE(closer.boxes.size(), 1);
        QVERIFY2(closer.boxes[0].text.contains(QStringLiteral("already exists")), qPrintable(closer.boxes[0].text));
        QVERIFY(Form1->Action_capture->isChecked());
        // The old 5003 bytes are gone as soon as the capture starts, and the raw format writes no
        // header of its own.
        QCOMPARE(FileBytes(path), QByteArray());
        StopCapture();
    }

    void commandLineReplacesTheFile()
    {
        const QString path = Path(QStringLiteral("from the command line.bin"));
        // Old content, so that a capture that appended or left the file alone would show.
        WriteFileBytes(path, "what the file held");
        // The first item stands for the program name, as in argv. The path has spaces in it and
        // must come through as one argument.
        const TCommandLine commandLine =
            ParseCommandLine({QStringLiteral("testsocket"), QStringLiteral("--capture"), path});
        QCOMPARE(commandLine.request, TCommandLine::TRequest::OpenWindow);
        QCOMPARE(commandLine.captureFile, path);
        const TCommandLine help = ParseCommandLine({QStringLiteral("testsocket"), QStringLiteral("--help")});
        QVERIFY(help.text.contains(QStringLiteral("--capture <FILE>")));
        QVERIFY(help.text.contains(QStringLiteral("FILE is replaced")));

        Peer peer;
        // No DialogCloser here: a file named on the command line is replaced without a question.
        StartSession(*Form1, commandLine);
        QVERIFY(Form1->Action_capture->isChecked());
        // Emptied at the start, before any connection or data.
        QCOMPARE(FileBytes(path), QByteArray());
        QVERIFY(ConnectTo(peer));
        peer.send("new");
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes() == "new"; }));
        StopCapture();
        QCOMPARE(FileBytes(path), QByteArray("new"));
    }

    // The view changes (Clear, the user's typing); the capture holds what
    // came, in order, over every connection.
    void rawKeepsEveryReceivedByte()
    {
        Peer peer;
        const QString path = Path(QStringLiteral("raw.bin"));
        QVERIFY(Form1->StartCapture(path));
        QByteArray expected;
        for (int connection = 0; connection < 2; ++connection) {
            QVERIFY(ConnectTo(peer));
            // A long piece of arbitrary bytes, a text line with its line end, and a short tail
            // that ends in no line end. Over two connections that makes 2 * (100000 + 6 + 7) =
            // 200026 bytes expected.
            for (const QByteArray& piece : {RandomBytes(100000), QByteArray("line\r\n"), RandomBytes(7)}) {
                // The view isn't empty after the first round: the 17 characters typed below stay
                // in it, so the wait needs the size before each piece.
                const qsizetype before = Form1->Memo1->Bytes().size();
                peer.send(piece);
                expected += piece;
                QVERIFY(WaitFor([&] { return Form1->Memo1->Bytes().size() >= before + piece.size(); }));
                Click(Form1->Button_clear);
                // Goes into the view's bytes without having been received, so a capture fed from
                // the view would hold it too.
                Form1->Memo1->SetSelText("typed by the user");
            }
            Form1->Edit_write->setText(QStringLiteral("sent, not in the file"));
            Click(Form1->Button_write);
            // Compares the end only, so bytes that the peer may still hold from the first
            // connection don't matter.
            QVERIFY(WaitFor([&] { return peer.received().endsWith("sent, not in the file"); }));
            Click(Form1->Button_disconnect);
            QVERIFY(WaitFor([] { return !Form1->CS->Active(); }));
        }
        // Each connection's end hands its bytes to the disk.
        QVERIFY(WaitFor([&] { return FileBytes(path).size() == expected.size(); }));
        StopCapture();
        QVERIFY(FileBytes(path) == expected);
    }

    // Supplies the rows for the test below, which runs once for each address family.
    void tsharkFollowsBothWays_data()
    {
        QTest::addColumn<QString>("address");
        QTest::newRow("IPv4") << "127.0.0.1";
        QTest::newRow("IPv6") << "::1";
    }
    void tsharkFollowsBothWays()
    {
        QFETCH(QString, address);
        Peer peer{QHostAddress(address)};
        const QString path = Path(QStringLiteral("follow.pcapng"));
        const QString file = Path(QStringLiteral("sent.bin"));
        const QByteArray fileBytes = RandomBytes(300000);
        WriteFileBytes(file, fileBytes);
        QVERIFY(Form1->StartCapture(path));
        Form1->Edit_adresa->setText(address);
        QVERIFY(ConnectTo(peer));
        const QByteArray answer = RandomBytes(200000);
        peer.send(answer);
        Form1->Edit_write->setText(QStringLiteral("request"));
        Click(Form1->Button_write);
        Form1->Edit_File->setText(file);
        QVERIFY(SendFile());
        // 7 bytes of "request" and the 300000 of the file. Both directions are waited for before
        // the disconnect, which could otherwise cut off bytes still on their way.
        QVERIFY(WaitFor([&] { return peer.received().size() == 7 + fileBytes.size(); }));
        QVERIFY(WaitFor([&] { return Form1->Memo1->Bytes().size() == answer.size(); }));
        Click(Form1->Button_disconnect);
        QVERIFY(WaitFor([] { return !Form1->CS->Active(); }));
        StopCapture();

        const auto [sent, received] = shark::Followed(path);
        // Sizes first, since a mismatch then prints two numbers; the contents are compared next.
        QCOMPARE(sent.size(), peer.received().size());
        QVERIFY(sent == peer.received());
        QVERIFY(received == answer);
        const QByteArray errors = shark::Errors(path);
        QVERIFY2(errors.isEmpty(), errors.constData());
        const TCaptureRead read = ReadPcapng(FileBytes(path));
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        QCOMPARE(read.segments[0].version, address.contains(u':') ? 6 : 4);
        // SYN alone: the capture has to open with the window's half of the handshake.
        QCOMPARE(read.segments[0].flags, quint8(0x02));
        QCOMPARE(read.segments[0].destinationPort, peer.port());
        // Ended by the user: our FIN first.
        QCOMPARE(read.segments[read.segments.size() - 3].flags, quint8(0x11));
        // The close takes up the last three segments, so size - 3 is its first. Its flags are FIN
        // and ACK (0x01 + 0x10), and the port shows that it goes to the peer and not the other
        // way.
        QCOMPARE(read.segments[read.segments.size() - 3].destinationPort, peer.port());
    }

    // Quitting with the connection open ends it, and the capture says so:
    // tshark sees the stream closed, not cut off.
    void quittingEndsTheCapturedStream()
    {
        Peer peer;
        const QString path = Path(QStringLiteral("quit.pcapng"));
        QVERIFY(Form1->StartCapture(path));
        QVERIFY(ConnectTo(peer));
        Form1->Edit_write->setText(QStringLiteral("last words"));
        Click(Form1->Button_write);
        // All ten bytes of "last words" have arrived, so closing the window can't race with
        // sending them.
        QVERIFY(WaitFor([&] { return peer.received().size() == 10; }));
        // Neither the disconnect button nor StopCapture is used: closing the window alone has to
        // end the stream and complete the file. From here on the test uses only the file and its
        // own variables.
        CloseForm();

        const TCaptureRead read = ReadPcapng(FileBytes(path));
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        // Guards the index size - 3 below.
        QVERIFY(read.segments.size() >= 3);
        QCOMPARE(read.segments[read.segments.size() - 3].flags, quint8(0x11));
        QCOMPARE(read.segments[read.segments.size() - 3].destinationPort, peer.port());
        QCOMPARE(Payloads(read, read.segments[0].sourcePort).sent, QByteArray("last words"));
        const QByteArray errors = shark::Errors(path);
        QVERIFY2(errors.isEmpty(), errors.constData());
    }

    // Read 5 holding registers, write one, read it back: tshark names the
    // functions and the values the device answered with.
    void modbusDeviceDecodes()
    {
        // The device listens on port 0, so the system picks a free port and WaitForPort has to
        // find out which. Item n of its register list is 1000 + 111 * n.
        const QString script = Path(QStringLiteral("device.py"));
        WriteFileBytes(script,
                       "from pymodbus.datastore import ModbusSequentialDataBlock, ModbusSlaveContext, "
                       "ModbusServerContext\n"
                       "from pymodbus.server import StartTcpServer\n"
                       "import logging\n"
                       "logging.disable(logging.CRITICAL)\n"
                       "registers = ModbusSequentialDataBlock(0, [1000 + 111 * n for n in range(100)])\n"
                       "context = ModbusServerContext(slaves=ModbusSlaveContext(hr=registers), single=True)\n"
                       "StartTcpServer(context=context, address=('127.0.0.1', 0))\n");
        // Debian's own Python, where its package put the module.
        ServerProcess device(QStringLiteral("/usr/bin/python3"), {script});
        const quint16 port = device.WaitForPort();
        QVERIFY(port != 0);
        const QString path = Path(QStringLiteral("modbus.pcapng"));
        QVERIFY(Form1->StartCapture(path));
        QVERIFY(Connect(port));
        // Transaction 1, unit 1, function 3: five registers from address 0. The answer has 7 bytes
        // of header, the function code, a byte count and 5 * 2 bytes of data, 19 in all.
        WriteHex("00 01 00 00 00 06 01 03 00 00 00 05");
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes().size() == 9 + 10; }));
        // Function 6 writes 0x0064 = 100 to address 1. The device echoes the 12 bytes of the
        // request, so the view, which is never cleared here, grows from 19 to 31.
        WriteHex("00 02 00 00 00 06 01 06 00 01 00 64");
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes().size() == 19 + 12; }));
        // Reads addresses 0 and 1 back: 9 bytes and 2 * 2 of data, 44 in the view altogether.
        WriteHex("00 03 00 00 00 06 01 03 00 00 00 02");
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes().size() == 31 + 9 + 4; }));
        const QByteArray replies = Form1->Memo1->Bytes();
        Click(Form1->Button_disconnect);
        StopCapture();

        // The values as the device sent them, from the view's bytes.
        QStringList first;
        // Register n starts at byte 9 + 2 * n, high byte first. The casts keep bytes above 0x7F
        // from turning negative: 1222 is 0x04C6, and its low byte would spoil the sum where char
        // is signed. Address 0 answers with item 1 of the device's list, 1000 + 111 = 1111.
        for (int n = 0; n < 5; ++n)
            first << QString::number(quint8(replies[9 + 2 * n]) << 8 | quint8(replies[10 + 2 * n]));
        QCOMPARE(first.join(u','), QStringLiteral("1111,1222,1333,1444,1555"));
        const QString portText = QString::number(port);
        // The port is a random one, so tshark must be told to decode it as Modbus/TCP. The
        // preference names the same port, by which the decoder tells answers from requests.
        const QList<QByteArray> lines =
            shark::Fields(path, {"-d", "tcp.port==" + portText + ",mbtcp", "-o", "mbtcp.tcp.port:" + portText},
                          QStringLiteral("mbtcp"),
                          {"tcp.srcport", "mbtcp.trans_id", "modbus.func_code", "modbus.regval_uint16"});
        // Three requests, each followed by its answer, so the odd lines are the device's.
        QCOMPARE(lines.size(), 6);
        const QList<QByteArray> fromDevice{lines[1], lines[3], lines[5]};
        QCOMPARE(fromDevice[0], portText.toLatin1() + "\t1\t3\t1111,1222,1333,1444,1555");
        QCOMPARE(fromDevice[1].split('\t').mid(1, 2), QList<QByteArray>({"2", "6"}));
        // Address 1 held 1222 before the write and holds 100 now.
        QCOMPARE(fromDevice[2], portText.toLatin1() + "\t3\t3\t1111,100");
        QCOMPARE(lines[2].split('\t').value(2), QByteArray("6"));
        const QByteArray errors =
            shark::Errors(path, {"-d", "tcp.port==" + portText + ",mbtcp", "-o", "mbtcp.tcp.port:" + portText});
        QVERIFY2(errors.isEmpty(), errors.constData());
    }

    // CONNECT, SUBSCRIBE and a PUBLISH the broker sends back.
    void mqttBrokerDecodes()
    {
        // The broker reads its port from the configuration file, so one has to be picked before it
        // starts; WaitForPort then confirms that it listens there.
        const quint16 port = FreeTcpPort();
        const QString config = Path(QStringLiteral("mosquitto.conf"));
        // Started as root, the broker would become a user of its own.
        WriteFileBytes(config, QStringLiteral("listener %1 127.0.0.1\nallow_anonymous true\npersistence false\n"
                                              "log_dest none\nuser %2\n")
                                   .arg(port)
                                   .arg(QString::fromLocal8Bit(::getpwuid(::getuid())->pw_name))
                                   .toUtf8());
        ServerProcess broker(QStringLiteral("/usr/sbin/mosquitto"), {QStringLiteral("-c"), config});
        QCOMPARE(broker.WaitForPort(port), port);
        const QString path = Path(QStringLiteral("mqtt.pcapng"));
        QVERIFY(Form1->StartCapture(path));
        QVERIFY(Connect(port));
        // CONNECT with protocol name "MQTT", level 4, a clean session, 60 seconds of keep-alive
        // and client id "ts". The remaining length 0x0E is 6 + 1 + 1 + 2 + 4 = 14. The broker
        // accepts with CONNACK, 20 02 00 00.
        WriteHex("10 0E 00 04 4D 51 54 54 04 02 00 3C 00 02 74 73");
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes() == QByteArray::fromHex("20020000"); }));
        // SUBSCRIBE, packet id 1, to "plc/temp1" at QoS 0: 2 + 2 + 9 + 1 = 14 bytes. The SUBACK
        // repeats the packet id.
        WriteHex("82 0E 00 01 00 09 70 6C 63 2F 74 65 6D 70 31 00");
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes().endsWith(QByteArray::fromHex("9003000100")); }));
        // PUBLISH of "21.5" to the subscribed topic at QoS 0, so there is no packet id: 2 + 9 + 4
        // = 15 bytes. The text in the view shows that the broker sent it back.
        WriteHex("30 0F 00 09 70 6C 63 2F 74 65 6D 70 31 32 31 2E 35");
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes().endsWith("21.5"); }));
        Click(Form1->Button_disconnect);
        StopCapture();

        const QString portText = QString::number(port);
        const QList<QByteArray> lines =
            shark::Fields(path, {"-d", "tcp.port==" + portText + ",mqtt"}, QStringLiteral("mqtt"),
                          {"tcp.srcport", "mqtt.msgtype", "mqtt.topic", "mqtt.msg"});
        // CONNECT, CONNACK, SUBSCRIBE, SUBACK, then the PUBLISH on its way out and the one coming
        // back.
        QCOMPARE(lines.size(), 6);
        QCOMPARE(lines[0].split('\t').value(1), QByteArray("1"));
        // A CONNACK has neither topic nor message; the empty fields still leave their tabs.
        QCOMPARE(lines[1], portText.toLatin1() + "\t2\t\t");
        // The source port is skipped, being the window's own. The message comes as hex: 32312e35
        // is "21.5".
        QCOMPARE(lines[4].split('\t').mid(1), QList<QByteArray>({"3", "plc/temp1", "32312e35"}));
        QCOMPARE(lines[5], portText.toLatin1() + "\t3\tplc/temp1\t32312e35");
        const QByteArray errors = shark::Errors(path, {"-d", "tcp.port==" + portText + ",mqtt"});
        QVERIFY2(errors.isEmpty(), errors.constData());
    }

    void floodOf64MiB()
    {
        Peer peer;
        const QString path = Path(QStringLiteral("flood.pcapng"));
        QVERIFY(Form1->StartCapture(path));
        QVERIFY(ConnectTo(peer));
        constexpr qsizetype kFlood = qsizetype(64) << 20;
        peer.flood(RandomBytes(64 << 10));
        // The flood runs on past 64 MiB until it is stopped, so the received amount isn't known in
        // advance. The capture is therefore compared with the view's bytes below and not with a
        // fixed size.
        QVERIFY(WaitFor([] { return Form1->Memo1->Store().Size() >= kFlood; }, 120000));
        peer.stopFlood();
        Click(Form1->Button_disconnect);
        QVERIFY(WaitFor([] { return !Form1->CS->Active(); }, 60000));
        StopCapture();

        const TCaptureRead read = ReadPcapng(FileBytes(path));
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        qsizetype longest = 0;
        for (const TCapturedSegment& segment : read.segments) {
            longest = std::max(longest, segment.payload.size());
            QVERIFY(segment.tcpChecksumGood && segment.ipChecksumGood);
        }
        // Equality proves two things: no segment exceeds the limit, and a flood does fill segments
        // up to it.
        QCOMPARE(longest, TPcapngEncoder::kMaxSegment);
        QVERIFY(Payloads(read, read.segments[0].sourcePort).received == Form1->Memo1->Bytes());
        const QByteArray errors = shark::Errors(path);
        QVERIFY2(errors.isEmpty(), errors.constData());
    }

    void diskFullStopsTheCaptureOnly()
    {
        Peer peer;
        DialogCloser closer;
        // /dev/full can be opened but fails each write with ENOSPC, so the start succeeds and the
        // error comes only once bytes are written.
        QVERIFY(Form1->StartCapture(QStringLiteral("/dev/full")));
        QVERIFY(ConnectTo(peer));
        peer.send("first");
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes() == "first"; }));
        QVERIFY(WaitFor([&] { return !closer.boxes.isEmpty(); }));
        QVERIFY(!Form1->Capture);
        QVERIFY(!Form1->Action_capture->isChecked());
        QVERIFY2(closer.boxes[0].text.contains(SysErrorMessage(ENOSPC)), qPrintable(closer.boxes[0].text));
        QVERIFY(closer.boxes[0].text.contains(QStringLiteral("/dev/full")));
        // The session goes on, and nothing more is told.
        QVERIFY(Form1->CS->Active());
        peer.send("second");
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes() == "firstsecond"; }));
        Click(Form1->Button_disconnect);
        QVERIFY(WaitFor([] { return !Form1->CS->Active(); }));
        // Counted after the disconnect, so that neither later data nor the connection's end brings
        // a second box.
        QCOMPARE(closer.boxes.size(), 1);
    }

    void removedFolderIsTold()
    {
        Peer peer;
        DialogCloser closer;
        // Held by pointer so that the folder can be deleted, with the file in it, in the middle of
        // the test.
        auto folder = std::make_unique<QTemporaryDir>();
        const QString path = folder->filePath(QStringLiteral("plc.pcapng"));
        QVERIFY(Form1->StartCapture(path));
        QVERIFY(ConnectTo(peer));
        peer.send("first");
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes() == "first"; }));
        // The file must have been written to before its folder goes; otherwise this would test a
        // failed start.
        QVERIFY(WaitFor([] { return Form1->Capture->Written() > 0; }));
        folder.reset();
        // Nothing is sent in between, so the loss has to be noticed without new traffic. On Unix,
        // writes to an open file whose name is gone still succeed, so a write error wouldn't
        // reveal it.
        QVERIFY(WaitFor([&] { return !closer.boxes.isEmpty(); }));
        QVERIFY(!Form1->Capture);
        QVERIFY(!Form1->Action_capture->isChecked());
        const QString text = closer.boxes[0].text;
        // With the file gone, the message must not tell the user what it holds.
        QVERIFY2(text.contains(path) && text.contains(QStringLiteral("removed")) &&
                     text.contains(SysErrorMessage(ENOENT)) && !text.contains(QStringLiteral("the file holds")),
                 qPrintable(text));
        // The session goes on, and nothing more is told.
        QVERIFY(Form1->CS->Active());
        peer.send("second");
        QVERIFY(WaitFor([] { return Form1->Memo1->Bytes() == "firstsecond"; }));
        Click(Form1->Button_disconnect);
        QVERIFY(WaitFor([] { return !Form1->CS->Active(); }));
        QCOMPARE(closer.boxes.size(), 1);
    }

    void fileThatCannotBeOpened()
    {
        DialogCloser closer;
        const QString path = Path(QStringLiteral("no such folder/capture.pcapng"));
        QVERIFY(!Form1->StartCapture(path));
        // Checked without waiting: the box has been shown by the time StartCapture returns false.
        QCOMPARE(closer.boxes.size(), 1);
        QVERIFY(closer.boxes[0].text.contains(path));
        QVERIFY(closer.boxes[0].text.contains(SysErrorMessage(ENOENT)));
        QVERIFY(!Form1->Action_capture->isChecked());
        QVERIFY(!Form1->Capture);
    }

    // The disk stops: the device is held under TCP flow control and the
    // file being sent waits; once the disk goes on, every byte is there.
    void slowDiskHoldsTheSession()
    {
        Peer peer;
        const QString path = Path(QStringLiteral("slow.pcapng"));
        const QString file = Path(QStringLiteral("big.bin"));
        const QByteArray fileBytes = RandomBytes(qsizetype(48) << 20);
        WriteFileBytes(file, fileBytes);
        // Made before the capture starts, so that the disk is held from the beginning, and
        // destroyed only after the capture has stopped.
        auto gate = std::make_unique<TCaptureGate>();
        QVERIFY(Form1->StartCapture(path));
        QVERIFY(ConnectTo(peer));
        peer.flood(RandomBytes(64 << 10));
        // Nothing reaches the disk, so the capture's backlog grows until reading from the socket
        // is held.
        QVERIFY(WaitFor([] { return Form1->CS->Socket()->ReadingHeld(); }, 60000));
        const qsizetype held = Form1->Memo1->Store().Size();
        // Far below what the flood would bring in the meantime.
        QVERIFY2(held < qsizetype(40) << 20, qPrintable(QString::number(held)));
        Form1->Edit_File->setText(file);
        Click(Form1->Btn_sendFile);
        QVERIFY(WaitFor([] { return Form1->CS->Socket()->SourceHeld(); }));
        // The transfer is still under way and has stopped short of its 48 MiB.
        QVERIFY(Form1->FileStream && Form1->FileStream->Sent() < fileBytes.size());
        // Ends the flood before the disk goes on, so that the backlog can drain and the hold can
        // end.
        peer.stopFlood();
        gate->Open();
        // The button is enabled again when the sending is over; the peer may still have bytes to
        // read, hence the next wait.
        QVERIFY(WaitFor([] { return Form1->Btn_sendFile->isEnabled(); }, 120000));
        QVERIFY(WaitFor([&] { return peer.received().size() == fileBytes.size(); }, 60000));
        QVERIFY(WaitFor([] { return !Form1->CS->Socket()->ReadingHeld(); }, 60000));
        Click(Form1->Button_disconnect);
        QVERIFY(WaitFor([] { return !Form1->CS->Active(); }, 60000));
        StopCapture();
        gate.reset();
        const TCaptureRead read = ReadPcapng(FileBytes(path));
        QVERIFY2(read.error.isEmpty(), qPrintable(read.error));
        const TSides sides = Payloads(read, read.segments[0].sourcePort);
        QVERIFY(sides.sent == fileBytes);
        QVERIFY(sides.received == Form1->Memo1->Bytes());
    }

    // Clear lets go of the view's hold only: while the disk is behind the
    // device still waits, and the capture catching up later lets go of its
    // own hold only, not of the view's, which the memory box announced.
    void viewAndDiskHoldReadingApart()
    {
        DialogCloser closer;
        Peer peer;
        const QString path = Path(QStringLiteral("holds.pcapng"));
        auto gate = std::make_unique<TCaptureGate>();
        QVERIFY(Form1->StartCapture(path));
        QVERIFY(ConnectTo(peer));
        peer.flood(RandomBytes(64 << 10));
        QVERIFY(WaitFor([] { return Form1->CS->Socket()->ReadingHeld(); }, 60000));
        // No memory box yet, so the hold comes from the disk alone.
        QVERIFY(closer.boxes.isEmpty());

        Click(Form1->Button_clear);
        QVERIFY(Form1->CS->Socket()->ReadingHeld());
        // Leaves the view 4 MiB above what it uses now, so that the flood soon fills it once
        // reading goes on.
        Form1->ReceiveBudget = Form1->Memo1->Store().MemoryBytes() + (4 << 20);
        gate->Open();
        // Waits for both: the capture has caught up and so dropped its hold, and the view has
        // reached its budget and told so.
        QVERIFY(WaitFor([&] { return !Form1->Capture->Behind() && closer.boxes.size() == 1; }, 60000));
        // Only the view's hold is left now; a single shared flag would have been cleared by the
        // capture catching up.
        QVERIFY(Form1->CS->Socket()->ReadingHeld());
        QVERIFY2(closer.boxes[0].text.contains(QStringLiteral("fills the memory")), qPrintable(closer.boxes[0].text));
        const qsizetype shown = Form1->Memo1->Store().Size();
        peer.stopFlood();
        Click(Form1->Button_disconnect);
        QVERIFY(WaitFor([] { return !Form1->CS->Active(); }, 60000));
        QCOMPARE(closer.texts().filter(QStringLiteral("fills the memory")).size(), 1);
        // Nothing was added to the view after its hold, not even while the connection was being
        // closed.
        QCOMPARE(Form1->Memo1->Store().Size(), shown);
    }
};

// The Q_OBJECT class is defined in a .cpp file, so its moc output has to be included at the end.
QTEST_MAIN(TstCapture)
#include "tst_capture.moc"
