// Waiting for a device that dials in, through the real window: devices are
// real clients on 127.0.0.1 and ::1.
#include "dialogs.h"
#include "menus.h"
#include "windowfixture.h"

#include <QTcpSocket>

using namespace window;

namespace {

const QString kListening = QStringLiteral("Listening on ");

// The port of a "Listening on ADDRESS:PORT" status, 0 when it is not one.
quint16 ListeningPort()
{
    const QString status = Status();
    if (!status.startsWith(kListening))
        return 0;
    return quint16(status.mid(status.lastIndexOf(u':') + 1).toUInt());
}

// A device that dials in and records what it receives.
struct Device {
    QTcpSocket socket;
    QByteArray received;
    bool closed = false;

    Device()
    {
        QObject::connect(&socket, &QTcpSocket::readyRead, &socket, [this] { received += socket.readAll(); });
        QObject::connect(&socket, &QTcpSocket::disconnected, &socket, [this] { closed = true; });
    }
    bool DialIn(const QHostAddress& address, quint16 port)
    {
        socket.connectToHost(address, port);
        return socket.waitForConnected(10000);
    }
};

}  // namespace

class TstListen : public QObject {
    Q_OBJECT
    QStringList statuses;

    void Trace()
    {
        for (TSocketNotifyEvent* event :
             {&Form1->CS->OnListen, &Form1->CS->OnConnect, &Form1->CS->OnWrite, &Form1->CS->OnDisconnect}) {
            *event = [this, original = *event](TObject* sender, TCustomWinSocket* socket) {
                original(sender, socket);
                statuses << Status();
            };
        }
    }

    void Listen(const QString& address, const QString& port = QStringLiteral("0"))
    {
        Form1->Action_listen->setChecked(true);
        Form1->Edit_adresa->setText(address);
        Form1->Edit_port->setText(port);
        Click(Form1->Button_connect);
    }

private slots:
    void initTestCase() { StartApplication(); }
    void init()
    {
        // ::1 has no name in this machine's hosts file: its reverse lookup
        // would ask a name server elsewhere.
        TCustomWinSocket::NameLookup = [](const TSocketAddress& peer) { return "name of " + peer.Text(); };
        QVERIFY(OpenForm());
        statuses.clear();
        Trace();
    }
    void cleanup() { CloseForm(); }

    // A device that dials in is connected as an outgoing connection would
    // be, from "Connected" on: the endpoint, both directions, and its close.
    void takesTheDeviceThatDialsIn_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("shown");
        QTest::addColumn<QString>("dialFrom");
        QTest::newRow("every IPv4 interface") << "0.0.0.0"
                                              << "0.0.0.0"
                                              << "127.0.0.1";
        QTest::newRow("IPv4 loopback") << "127.0.0.1"
                                       << "127.0.0.1"
                                       << "127.0.0.1";
        QTest::newRow("IPv6 loopback") << "::1"
                                       << "[::1]"
                                       << "::1";
        QTest::newRow("every interface, IPv4 device") << "::"
                                                      << "[::]"
                                                      << "127.0.0.1";
        QTest::newRow("every interface, IPv6 device") << "[::]"
                                                      << "[::]"
                                                      << "::1";
    }
    void takesTheDeviceThatDialsIn()
    {
        QFETCH(QString, address);
        QFETCH(QString, shown);
        QFETCH(QString, dialFrom);
        DialogCloser closer;
        Listen(address);
        const quint16 port = ListeningPort();
        QVERIFY2(port != 0, qPrintable(Status()));
        QCOMPARE(Status(), QStringLiteral("Listening on %1:%2").arg(shown).arg(port));
        QVERIFY(!Form1->CS->Active());
        QVERIFY(Form1->Button_disconnect->isEnabled());

        Device device;
        QVERIFY(device.DialIn(QHostAddress(dialFrom), port));
        QVERIFY(WaitFor([] { return Status() == QStringLiteral("LAN Write"); }));
        QCOMPARE(statuses.size(), 3);
        QVERIFY(statuses[0].startsWith(kListening));
        QCOMPARE(statuses.mid(1), (QStringList{"Connected", "LAN Write"}));
        QCOMPARE(Form1->L_radress->text(), dialFrom);
        QVERIFY(WaitFor([&dialFrom] { return Form1->L_rhost->text() == "name of " + dialFrom; }));
        QCOMPARE(Form1->L_rport->text(), QString::number(device.socket.localPort()));
        QVERIFY(!Form1->Edit_host->text().isEmpty());

        device.socket.write("from the device\r\n");
        QVERIFY(WaitFor([] { return Form1->Memo1->Text() == QStringLiteral("from the device\r\n"); }));
        Form1->Edit_write->setText(QStringLiteral("to the device"));
        Click(Form1->Button_write);
        QVERIFY(WaitFor([&device] { return device.received == "to the device"; }));

        // Its close ends the session as an outgoing one ends: nothing
        // listens any more.
        device.socket.disconnectFromHost();
        QVERIFY(WaitFor([] { return Status() == QStringLiteral("Disconnected"); }));
        QCOMPARE(statuses.mid(3), QStringList{"Disconnected"});
        QCOMPARE(Form1->L_radress->text(), QStringLiteral("?"));
        Device late;
        QVERIFY(!late.DialIn(QHostAddress(dialFrom), port));
        QCOMPARE(late.socket.error(), QAbstractSocket::ConnectionRefusedError);
        QVERIFY(closer.boxes.isEmpty());
    }

    // While one device is connected, the next is closed at once and the
    // first goes on undisturbed.
    void aSecondDeviceIsTurnedAway()
    {
        QStringList refused;
        Form1->CS->OnRefuse = [&refused](TObject*, TCustomWinSocket*, const QString& device) { refused << device; };
        Listen(QStringLiteral("127.0.0.1"));
        const quint16 port = ListeningPort();
        Device first;
        QVERIFY(first.DialIn(QHostAddress::LocalHost, port));
        QVERIFY(WaitFor([] { return Form1->CS->Active(); }));
        Device second;
        second.DialIn(QHostAddress::LocalHost, port);
        const quint16 secondPort = second.socket.localPort();
        QVERIFY(WaitFor([&second] { return second.closed; }));
        QCOMPARE(refused, QStringList{QStringLiteral("127.0.0.1:%1").arg(secondPort)});
        QCOMPARE(second.received, QByteArray());
        QCOMPARE(Form1->L_rport->text(), QString::number(first.socket.localPort()));
        first.socket.write("still here");
        QVERIFY(WaitFor([] { return Form1->Memo1->Text() == QStringLiteral("still here"); }));
        QCOMPARE(Status(), QStringLiteral("LAN Write"));
    }

    // Disconnect stops listening, as it ends a connection.
    void disconnectStopsListening()
    {
        Listen(QStringLiteral("127.0.0.1"));
        const quint16 port = ListeningPort();
        QVERIFY(port != 0);
        Click(Form1->Button_disconnect);
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
        QVERIFY(!Form1->Button_disconnect->isEnabled());
        Device late;
        QVERIFY(!late.DialIn(QHostAddress::LocalHost, port));
        QCOMPARE(late.socket.error(), QAbstractSocket::ConnectionRefusedError);
    }

    // With reconnecting on, the window listens again when the device leaves,
    // keeps what the view showed, and takes the next device at the same port;
    // also when listening was unticked meanwhile, which is for the next
    // Connect: nothing is dialled.
    void listensAgainWhenReconnecting_data()
    {
        QTest::addColumn<bool>("untick");
        QTest::newRow("listening ticked") << false;
        QTest::newRow("listening unticked after Connect") << true;
    }
    void listensAgainWhenReconnecting()
    {
        QFETCH(bool, untick);
        DialogCloser closer;
        if (untick) {
            // An outgoing connection that the device ended before: the
            // connections after it are not dialled again.
            Peer earlier;
            Form1->Edit_adresa->setText(QStringLiteral("127.0.0.1"));
            Form1->Edit_port->setText(earlier.portText());
            Click(Form1->Button_connect);
            QVERIFY(WaitFor([&earlier] { return earlier.last() != nullptr; }));
            earlier.closeLast();
            QVERIFY(WaitFor([] { return Status() == QStringLiteral("Disconnected"); }));
        }
        Form1->Action_reconnect->setChecked(true);
        Listen(QStringLiteral("127.0.0.1"));
        if (untick)
            Form1->Action_listen->setChecked(false);
        const quint16 port = ListeningPort();
        QVERIFY2(port != 0, qPrintable(Status()));
        const QString listening = Status();
        for (const char* greeting : {"first ", "second"}) {
            Device device;
            QVERIFY(device.DialIn(QHostAddress::LocalHost, port));
            QVERIFY(WaitFor([] { return Form1->CS->Active(); }));
            device.socket.write(greeting);
            QVERIFY(WaitFor([&greeting] { return Form1->Memo1->Text().endsWith(QLatin1String(greeting)); }));
            device.socket.disconnectFromHost();
            QVERIFY2(WaitFor([&listening] { return Status() == listening; }), qPrintable(Status()));
            QVERIFY(!Form1->ReconnectTimer->isActive());
        }
        QCOMPARE(Form1->Memo1->Text(), QStringLiteral("first second"));
        QVERIFY(Form1->Button_disconnect->isEnabled());
        Click(Form1->Button_disconnect);
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
        Device late;
        QVERIFY(!late.DialIn(QHostAddress::LocalHost, port));
        QVERIFY(closer.boxes.isEmpty());
    }

    // The choices are in the address box's "Connection" submenu, found by
    // their texts; choosing one ticks it and changes what Connect does, and
    // choosing it again clears it.
    void chosenInTheConnectionSubmenu()
    {
        const QString submenu = QStringLiteral("Connection");
        QCOMPARE(ContextMenu(Form1->Edit_adresa, {}, submenu),
                 (QStringList{"&Listen for the device", "&Reconnect when the connection ends", "Use &TLS",
                              "Use &UDP"}));
        for (QAction* item : {Form1->Action_listen, Form1->Action_reconnect}) {
            ContextMenu(Form1->Edit_adresa, item->text(), submenu);
            QVERIFY(item->isChecked());
        }
        ContextMenu(Form1->Edit_adresa, Form1->Action_reconnect->text(), submenu);
        QVERIFY(!Form1->Action_reconnect->isChecked());
        Form1->Edit_adresa->setText(QStringLiteral("127.0.0.1"));
        Form1->Edit_port->setText(QStringLiteral("0"));
        Click(Form1->Button_connect);
        QVERIFY2(ListeningPort() != 0, qPrintable(Status()));
        Click(Form1->Button_disconnect);
        ContextMenu(Form1->Edit_adresa, Form1->Action_listen->text(), submenu);
        QVERIFY(!Form1->Action_listen->isChecked());
    }

    // What cannot be listened on is the connection-failure box, with the
    // reason below its text.
    void whatCannotBeListenedOn_data()
    {
        QTest::addColumn<QString>("address");
        QTest::addColumn<QString>("why");
        QTest::newRow("a name") << "localhost"
                                << "'localhost' is a name";
        QTest::newRow("not an address") << "127.1"
                                        << "'127.1' is not an IPv4 address";
        QTest::newRow("port in use") << "127.0.0.1"
                                     << "Address already in use";
        QTest::newRow("not this machine's") << "192.0.2.1"
                                            << "Cannot assign requested address";
    }
    void whatCannotBeListenedOn()
    {
        QFETCH(QString, address);
        QFETCH(QString, why);
        Peer taken;
        DialogCloser closer;
        Listen(address, taken.portText());
        QCOMPARE(closer.boxes.size(), 1);
        QCOMPARE(closer.boxes[0].text, QStringLiteral("Chyba pripojenia"));
        QVERIFY2(closer.boxes[0].detail.contains(why), qPrintable(closer.boxes[0].detail));
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
    }
};

QTEST_MAIN(TstListen)
#include "tst_listen.moc"
