// Reconnecting by itself, through the real window against a real device on
// 127.0.0.1 that goes away and comes back at the same port.
#include "backoff.h"
#include "dialogs.h"
#include "windowfixture.h"

#include <QElapsedTimer>
#include <QTcpServer>
#include <QTcpSocket>

using namespace window;

namespace {

QString Waiting(int seconds, int attempt)
{
    return QStringLiteral("Reconnecting in %1 s (try %2)").arg(seconds).arg(attempt);
}

// A device that greets each connection with its number and can go away and
// come back at the same port.
class Device : public QObject {
public:
    Device()
    {
        if (!server_.listen(QHostAddress::LocalHost, 0))
            qFatal("device cannot listen");
        port_ = server_.serverPort();
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                socket->setParent(this);
                last_ = socket;
                socket->write(QByteArray("hello ") + QByteArray::number(++greeted_));
            }
        });
    }
    quint16 port() const { return port_; }
    int greeted() const { return greeted_; }
    // Closes the connection and stops listening, as a rebooting device does.
    void GoAway(bool reset)
    {
        if (reset) {
            const linger option{1, 0};
            ::setsockopt(int(last_->socketDescriptor()), SOL_SOCKET, SO_LINGER, &option, sizeof option);
            last_->abort();
        } else {
            last_->disconnectFromHost();
        }
        server_.close();
    }
    bool ComeBack() { return server_.listen(QHostAddress::LocalHost, port_); }

private:
    QTcpServer server_;
    quint16 port_ = 0;
    QTcpSocket* last_ = nullptr;
    int greeted_ = 0;
};

}  // namespace

class TstReconnect : public QObject {
    Q_OBJECT
    QElapsedTimer clock;
    // When each try started, and when each connection or failed try ended.
    QList<qint64> tries;
    QList<qint64> ends;

    void Trace()
    {
        Form1->CS->OnConnecting = [this, original = Form1->CS->OnConnecting](TObject* s, TCustomWinSocket* k) {
            tries << clock.elapsed();
            original(s, k);
        };
        Form1->CS->OnDisconnect = [this, original = Form1->CS->OnDisconnect](TObject* s, TCustomWinSocket* k) {
            ends << clock.elapsed();
            original(s, k);
        };
        Form1->CS->OnError = [this, original = Form1->CS->OnError](TObject* s, TCustomWinSocket* k, TErrorEvent e,
                                                                   int& code) {
            // A reset's end is the OnDisconnect that follows it.
            if (e == eeConnect)
                ends << clock.elapsed();
            original(s, k, e, code);
        };
    }

    void ConnectTo(quint16 port)
    {
        Form1->Action_reconnect->setChecked(true);
        Form1->Edit_port->setText(QString::number(port));
        Click(Form1->Button_connect);
    }

private slots:
    void initTestCase() { StartApplication(); }
    void init()
    {
        QVERIFY(OpenForm());
        tries.clear();
        ends.clear();
        clock.start();
        Trace();
    }
    void cleanup() { CloseForm(); }

    void backoffDoublesUpToHalfAMinute_data()
    {
        QTest::addColumn<int>("attempt");
        QTest::addColumn<int>("seconds");
        for (const auto& [attempt, seconds] :
             {std::pair{1, 1}, {2, 2}, {3, 4}, {4, 8}, {5, 16}, {6, 30}, {7, 30}, {1000, 30}})
            QTest::addRow("try %d", attempt) << attempt << seconds;
    }
    void backoffDoublesUpToHalfAMinute()
    {
        QFETCH(int, attempt);
        QFETCH(int, seconds);
        QCOMPARE(ReconnectDelaySeconds(attempt), seconds);
    }

    // A device that reboots three times, staying away for one, two and three
    // tries: the window comes back each time, the waits double from 1 s
    // after each end, the view keeps all it showed, and no box opens.
    void comesBackAfterTheDeviceRestarts()
    {
        Device device;
        DialogCloser closer(QMessageBox::Ok, 120000);
        ConnectTo(device.port());
        QVERIFY(WaitFor([] { return Form1->Memo1->Text() == QStringLiteral("hello 1"); }));
        QString shown = QStringLiteral("hello 1");
        for (int away = 1; away <= 3; ++away) {
            const qsizetype triesBefore = tries.size();
            const qsizetype endsBefore = ends.size();
            device.GoAway(away == 2);
            for (int attempt = 1; attempt <= away; ++attempt) {
                QVERIFY2(WaitFor([&] { return Status() == Waiting(ReconnectDelaySeconds(attempt), attempt); }, 60000),
                         qPrintable(Status()));
                if (attempt == away)
                    QVERIFY(device.ComeBack());
            }
            shown += QStringLiteral("hello %1").arg(away + 1);
            QVERIFY2(WaitFor([&] { return Form1->Memo1->Text() == shown; }, 60000), qPrintable(Form1->Memo1->Text()));
            QCOMPARE(Status(), QStringLiteral("LAN Write"));
            // Each try starts no sooner than its wait after the end before it.
            QCOMPARE(tries.size() - triesBefore, away);
            QCOMPARE(ends.size() - endsBefore, away);
            for (int attempt = 1; attempt <= away; ++attempt) {
                const qint64 waited = tries[triesBefore + attempt - 1] - ends[endsBefore + attempt - 1];
                qInfo("away %d, try %d: %lld ms after the end before it", away, attempt, waited);
                QVERIFY(waited >= ReconnectDelaySeconds(attempt) * 1000);
                QVERIFY(waited < ReconnectDelaySeconds(attempt) * 1000 + 20000);
            }
        }
        QCOMPARE(device.greeted(), 4);
        QVERIFY(closer.boxes.isEmpty());
    }

    // The user's own Connect that fails shows its box once; the tries after
    // it show none, and Disconnect stops them.
    void onlyTheUsersConnectShowsABox()
    {
        quint16 port;
        {
            Device gone;
            port = gone.port();
        }
        DialogCloser closer;
        ConnectTo(port);
        QVERIFY(WaitFor([] { return Status() == Waiting(2, 2); }, 30000));
        QCOMPARE(closer.texts(), QStringList{"A connection request that was already accepted could not be completed."});
        QVERIFY(Form1->Button_disconnect->isEnabled());
        Click(Form1->Button_disconnect);
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
        QVERIFY(!Form1->ReconnectTimer->isActive());
        QCOMPARE(tries.size(), 2);
    }

    // Turning the item off while waiting stops the tries.
    void turningItOffStops()
    {
        Device device;
        ConnectTo(device.port());
        QVERIFY(WaitFor([] { return Status() == QStringLiteral("LAN Write"); }));
        device.GoAway(false);
        QVERIFY(WaitFor([] { return Status() == Waiting(1, 1); }));
        Form1->Action_reconnect->setChecked(false);
        QCOMPARE(Status(), QStringLiteral("Disconnected"));
        QVERIFY(!Form1->ReconnectTimer->isActive());
        QCOMPARE(tries.size(), 1);
    }
};

QTEST_MAIN(TstReconnect)
#include "tst_reconnect.moc"
