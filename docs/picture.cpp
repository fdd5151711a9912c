// Draws the window as a user sees it after a device answered: connected to
// a local peer that sent a Modbus reply and an MQTT CONNACK, hex view on.
// Run under the offscreen platform; writes the PNG named on the command line.
#include "application.h"
#include "form1.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QEventLoop>
#include <QTcpServer>
#include <QTcpSocket>
#include <cstdio>
#include <functional>

namespace {

bool WaitFor(const std::function<bool()>& done)
{
    const QDeadlineTimer deadline(10000);
    while (!done()) {
        if (deadline.hasExpired())
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    }
    return true;
}

// A Modbus TCP reply to "read 10 holding registers", then an MQTT CONNACK.
const QByteArray kReceived = QByteArray::fromHex(
    "000100000017010314"
    "0000000a00140000ff0000640001002a03e8000c"
    "20020000");

}  // namespace

int main(int argc, char* argv[])
{
    TApplication application(argc, argv);
    if (argc != 2) {
        std::fprintf(stderr, "usage: testsocket_picture OUTPUT.png\n");
        return 2;
    }
    Application->Initialize();
    Application->SetTitle(QStringLiteral("Test Socket Quenmill"));
    Application->CreateForm(Form1);
    Form1->show();

    QTcpServer device;
    if (!device.listen(QHostAddress::LocalHost, 0)) {
        std::fprintf(stderr, "testsocket_picture: no local port to listen on\n");
        return 1;
    }
    Form1->Edit_port->setText(QString::number(device.serverPort()));
    Form1->Edit_write->setText(QStringLiteral("01 03 00 00 00 0A"));
    Form1->Button_connect->click();
    if (!WaitFor([&device] { return device.hasPendingConnections(); })) {
        std::fprintf(stderr, "testsocket_picture: the window did not connect\n");
        return 1;
    }
    QTcpSocket* peer = device.nextPendingConnection();
    peer->write(kReceived);
    if (!WaitFor([] { return Form1->Memo1->Bytes() == kReceived; })) {
        std::fprintf(stderr, "testsocket_picture: the bytes did not arrive\n");
        return 1;
    }
    Form1->Memo1->SetHexMode(true);
    Form1->Memo1->setFocus();
    QCoreApplication::processEvents();
    if (!Form1->grab().save(QString::fromLocal8Bit(argv[1]))) {
        std::fprintf(stderr, "testsocket_picture: cannot write %s\n", argv[1]);
        return 1;
    }
    return 0;
}
