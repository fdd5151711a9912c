/*
 * Runs a client socket against a peer in the same process and checks the order of its events, the
 * codes it reports and the system sockets it holds. A typical test builds a Peer, a TClientSocket
 * and a Recorder, calls Open, and lets the QTRY_ macros turn the event loop until the recorded
 * lines match. Connecting is asynchronous, so what is checked between Open and the first QTRY_ is
 * the state of a pending attempt. Two tests replace the static TCustomWinSocket::NameLookup, which
 * outlives them, and must put the original back for the tests that follow.
 */
#include "lookuppool.h"
#include "peer.h"
#include "procstatus.h"
#include "scktcomp.h"
#include "stalledlistener.h"
#include "sysutils.h"

#include <QElapsedTimer>
#include <QDeadlineTimer>
#include <QScopeGuard>
#include <QSignalSpy>
#include <QTest>
#include <QThread>
#include <arpa/inet.h>
#include <cerrno>
#include <future>
#include <netinet/in.h>

namespace {

// Descriptors of this process that are sockets towards `port`: the client
// side of connections to the peer, not the peer's own side.
int SocketsTo(quint16 port)
{
    // Descriptors that are no sockets, listen, or are still connecting make getpeername fail and
    // are passed over. The peer's accepted end has the client's own port as its remote port, so it
    // does not count either.
    int count = 0;
    for (const int fd : Descriptors()) {
        // The length is set anew for each descriptor because getpeername overwrites it with the
        // size of the address it found.
        sockaddr_in address{};
        socklen_t length = sizeof address;
        if (::getpeername(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0 && address.sin_family == AF_INET &&
            ntohs(address.sin_port) == port)
            ++count;
    }
    return count;
}

// Records each event of a client socket as a short line.
struct Recorder {
    // The handlers keep this recorder and the socket by reference, so a Recorder must not be
    // copied or moved once built. A test that needs another handler replaces it after this
    // constructor has run.
    explicit Recorder(TClientSocket& cs)
    {
        cs.OnConnecting = [this](TObject*, TCustomWinSocket*) { events << "connecting"; };
        cs.OnConnect = [this, &cs](TObject* sender, TCustomWinSocket* socket) {
            // Active is asked inside the handler: "connect active=1" means the flag was already
            // set when OnConnect ran.
            events << QStringLiteral("connect active=%1").arg(cs.Active());
            // One mismatch sticks, since later calls can only keep the value or turn it false.
            sameObjects = sameObjects && sender == &cs && socket == cs.Socket();
        };
        cs.OnWrite = [this](TObject*, TCustomWinSocket*) { events << "write"; };
        cs.OnDisconnect = [this, &cs](TObject*, TCustomWinSocket* socket) {
            // The handle is asked while the handler runs. An ordinary close gives handle=1,
            // because the system socket is still there, and a start refused before a socket was
            // made gives handle=0.
            events
                << QStringLiteral("disconnect active=%1 handle=%2").arg(cs.Active()).arg(socket->SocketHandle() >= 0);
            // Taken here because the count is back to 0 once the close is complete.
            unsentAtDisconnect = socket->PendingBytes();
        };
        cs.OnRead = [this](TObject*, TCustomWinSocket* socket) {
            // The buffer is sized by what waits, but only the n bytes really delivered are kept; 0
            // or a negative result adds nothing.
            QByteArray chunk(socket->ReceiveLength(), '\0');
            const qsizetype n = socket->ReceiveBuf(chunk.data(), chunk.size());
            if (n > 0)
                received += chunk.left(n);
        };
        cs.OnError = [this](TObject*, TCustomWinSocket*, TErrorEvent kind, int& code) {
            // Kinds are recorded as numbers: the tests expect 1 for a failed send, 3 for a failed
            // connect and 4 for a reset met while connected.
            events << QStringLiteral("error %1").arg(int(kind));
            // Copied before the next line, since code is a reference and the 0 written there goes
            // back to the caller.
            errorCodes << code;
            code = 0;
        };
    }
    QStringList events;
    QList<int> errorCodes;
    QByteArray received;
    // -1 means that no disconnect has been seen, which 0 unsent bytes could not tell.
    qint64 unsentAtDisconnect = -1;
    // Stays true if OnConnect never runs, so it proves something only beside a check that the
    // connect was recorded.
    bool sameObjects = true;
};

// Address and port come before SetActive, as a different value is refused once the socket is
// active. Returns with the attempt pending: the caller has to let the event loop run before the
// connection is there. It also serves to open a closed socket again.
void Open(TClientSocket& cs, quint16 port)
{
    cs.SetAddress(QStringLiteral("127.0.0.1"));
    cs.SetPort(port);
    cs.SetActive(true);
}

}  // namespace

class TstScktComp : public QObject {
    Q_OBJECT
private slots:
    void connectsAndReportsEndpoint()
    {
        Peer peer;
        TClientSocket cs(nullptr);
        Recorder rec(cs);
        Open(cs, peer.port());
        // OnConnecting runs inside SetActive, so its line is there before any event is handled;
        // the others need the event loop.
        QCOMPARE(rec.events, QStringList{"connecting"});
        QVERIFY(!cs.Active());
        // Comparing the whole list checks the order and that nothing else was reported. The
        // parentheses keep the macro from splitting the list at its commas.
        QTRY_COMPARE(rec.events, (QStringList{"connecting", "connect active=1", "write"}));
        QVERIFY(rec.sameObjects);
        QCOMPARE(cs.Socket()->RemotePort(), int(peer.port()));
        QCOMPARE(cs.Socket()->RemoteAddress(), QStringLiteral("127.0.0.1"));
        QString name;
        // The name arrives later through the callback, which writes to a local variable, so the
        // test waits for it before going on.
        cs.Socket()->LookupRemoteHost([&name](const QString& found) { name = found; });
        QTRY_VERIFY(!name.isEmpty());
        QVERIFY(!cs.Socket()->LocalHost().isEmpty());

        // Closing is synchronous: the disconnect line and the emptied endpoint are checked without
        // a turn of the event loop. Only the peer's view of it has to be waited for.
        cs.SetActive(false);
        QCOMPARE(rec.events.last(), QStringLiteral("disconnect active=0 handle=1"));
        QCOMPARE(cs.Socket()->SocketHandle(), -1);
        QCOMPARE(cs.Socket()->RemotePort(), 0);
        QCOMPARE(cs.Socket()->RemoteAddress(), QString());
        QCOMPARE(cs.Socket()->LocalHost(), QString());
        QTRY_COMPARE(peer.disconnects(), 1);
    }

    void refusedAttemptIsAConnectError()
    {
        // The port comes from a Peer that is gone at the end of the block. Nobody listens there
        // any more, so the system answers with ECONNREFUSED.
        quint16 port;
        {
            Peer closed;
            port = closed.port();
        }
        TClientSocket cs(nullptr);
        Recorder rec(cs);
        Open(cs, port);
        QTRY_COMPARE(rec.events, (QStringList{"connecting", "error 3"}));
        QCOMPARE(rec.errorCodes, QList<int>{ECONNREFUSED});
        QVERIFY(!cs.Active());
        QCOMPARE(cs.Socket()->SocketHandle(), -1);
    }

    void addressesThatCannotStart_data()
    {
        QTest::addColumn<QString>("address");
        for (const char* bad : {"", "local_host", "256.1.1.1", "127.1", "::1::2", "010.0.0.1", "127.0.0.1 "})
            QTest::newRow(bad) << QString::fromLatin1(bad);
        QTest::newRow("10000 characters") << QString(10000, u'1');
    }
    void addressesThatCannotStart()
    {
        QFETCH(QString, address);
        TClientSocket cs(nullptr);
        Recorder rec(cs);
        cs.SetAddress(address);
        // A port within range, so that only the address can be the reason for the exception.
        cs.SetPort(1);
        // The exception comes straight out of SetActive. OnDisconnect is still called once, while
        // neither OnConnecting nor OnError is.
        QVERIFY_THROWS_EXCEPTION(ESocketError, cs.SetActive(true));
        // Refused before any socket is made.
        QCOMPARE(rec.events, QStringList{"disconnect active=0 handle=0"});
        QVERIFY(!cs.Active());
        QVERIFY(!cs.Socket()->Connecting());
    }

    void settingsAreGuardedWhileActive()
    {
        Peer peer;
        TClientSocket cs(nullptr);
        Recorder rec(cs);
        // 65536 and -1 lie just outside what a 16-bit port can hold; they are refused even while
        // the socket is closed.
        QVERIFY_THROWS_EXCEPTION(ESocketError, cs.SetPort(65536));
        QVERIFY_THROWS_EXCEPTION(ESocketError, cs.SetPort(-1));
        Open(cs, peer.port());
        QTRY_VERIFY(cs.Active());
        // Setting the value it already has is accepted on an active socket; only a change throws.
        cs.SetAddress(QStringLiteral("127.0.0.1"));
        cs.SetPort(peer.port());
        QVERIFY_THROWS_EXCEPTION(ESocketError, cs.SetAddress(QStringLiteral("127.0.0.2")));
        // Port 1, or 2 should the peer itself have 1: the value has to differ from the current
        // port, or it would be accepted.
        QVERIFY_THROWS_EXCEPTION(ESocketError, cs.SetPort(peer.port() == 1 ? 2 : 1));
        // Activating an active socket keeps the connection it has. While an attempt is still
        // pending the same call starts a new one, as connectWhilePendingStartsAfresh shows.
        cs.SetActive(true);
        QCOMPARE(peer.connectionCount(), 1);
        QCOMPARE(cs.Address(), QStringLiteral("127.0.0.1"));
    }

    void orderlyCloseByPeer()
    {
        Peer peer;
        TClientSocket cs(nullptr);
        Recorder rec(cs);
        Open(cs, peer.port());
        // The client can be active before the peer has accepted, as the system completes the
        // handshake by itself. Both are waited for, since closeLast needs the peer's end.
        QTRY_VERIFY(peer.last());
        QTRY_VERIFY(cs.Active());
        peer.send("last words");
        peer.closeLast();
        QTRY_COMPARE(rec.events.last(), QStringLiteral("disconnect active=0 handle=1"));
        QCOMPARE(rec.received, QByteArray("last words"));
        QVERIFY(rec.errorCodes.isEmpty());
    }

    // What the peer sent before the close reaches OnRead before OnDisconnect;
    // while reading is held it stays unread and is counted instead.
    void closingHandsWaitingBytesToOnReadFirst_data()
    {
        QTest::addColumn<bool>("held");
        QTest::newRow("reading") << false;
        QTest::newRow("reading held") << true;
    }
    void closingHandsWaitingBytesToOnReadFirst()
    {
        QFETCH(bool, held);
        Peer peer;
        TClientSocket cs(nullptr);
        Recorder rec(cs);
        Open(cs, peer.port());
        QTRY_VERIFY(cs.Active());
        QTRY_VERIFY(peer.last());
        // An empty hold holds nothing. The one taken from HoldReading lives to the end of the
        // test, so it covers the close below.
        TReadingHold hold;
        if (held)
            hold = cs.Socket()->HoldReading();
        peer.send("last words");
        // No event is handled until the close: the bytes wait in the system.
        QDeadlineTimer deadline(5000);
        // Ten is the length of "last words". A QTRY_ macro would handle events here and let OnRead
        // take the bytes, hence the bare loop with a deadline.
        while (cs.Socket()->ReceiveLength() < 10 && !deadline.hasExpired())
            QThread::yieldCurrentThread();
        QCOMPARE(rec.received, QByteArray());
        // Neither start value is an expected result, so the comparisons fail if OnDisconnect is
        // not called.
        QByteArray readFirst = "no OnDisconnect";
        qint64 unread = -1;
        // The recorder's handler is copied before it is replaced, so that the new one can call it
        // and the event is still recorded.
        const auto recorded = cs.OnDisconnect;
        cs.OnDisconnect = [&](TObject* sender, TCustomWinSocket* socket) {
            readFirst = rec.received;
            unread = socket->UnreadBytes();
            recorded(sender, socket);
        };
        cs.SetActive(false);
        // Held: nothing was read and all 10 bytes count as unread. Not held: OnRead got the 10
        // bytes first and 0 are left.
        QCOMPARE(readFirst, held ? QByteArray() : QByteArray("last words"));
        QCOMPARE(unread, held ? 10 : 0);
        QTRY_COMPARE(peer.disconnects(), 1);
    }

    void resetKeepsActiveUntilNextSend()
    {
        Peer peer;
        TClientSocket cs(nullptr);
        Recorder rec(cs);
        Open(cs, peer.port());
        QTRY_VERIFY(peer.last());
        QTRY_VERIFY(cs.Active());
        peer.send("before reset");
        // Waited for before the reset, because a reset may discard data that has not been read
        // yet.
        QTRY_COMPARE(rec.received, QByteArray("before reset"));
        peer.resetLast();
        QTRY_COMPARE(rec.events.last(), QStringLiteral("error 4"));
        QCOMPARE(rec.errorCodes.last(), ECONNRESET);
        QVERIFY(cs.Active());
        // The reset alone leaves the socket active. This send finds the connection gone, returns 0
        // instead of throwing, and on its way reports the write error and then the disconnect.
        QCOMPARE(cs.Socket()->SendBuf("x", 1), qsizetype(0));
        QCOMPARE(rec.events.mid(rec.events.size() - 2), (QStringList{"error 1", "disconnect active=0 handle=1"}));
        QVERIFY(!cs.Active());
    }

    void nothingIsLostToASlowReader()
    {
        Peer peer;
        // A peer that does not read lets the system's buffers fill, which forces the client to
        // queue the rest itself.
        peer.setReading(false);
        TClientSocket cs(nullptr);
        Recorder rec(cs);
        Open(cs, peer.port());
        QTRY_VERIFY(cs.Active());
        QByteArray data(24 << 20, Qt::Uninitialized);
        // i * 7 alone repeats every 256 bytes; the i / 251 part shifts the pattern, so a lost or
        // swapped block shows. Byte 0 is 0, byte 256 is 1793 modulo 256, which is 1.
        for (qsizetype i = 0; i < data.size(); ++i)
            data[i] = char(i * 7 + i / 251);
        const qsizetype half = data.size() / 2;
        // The whole half is reported as taken although part of it is only queued, as the next line
        // shows. The second half must then line up behind it.
        QCOMPARE(cs.Socket()->SendBuf(data.constData(), half), half);
        QVERIFY(cs.Socket()->PendingBytes() > 0);
        QCOMPARE(cs.Socket()->SendBytes(data.mid(half)), data.size() - half);
        // Drops the write event of the connect, so that the one found at the end can only come
        // from the queue running empty.
        rec.events.clear();
        peer.setReading(true);
        QTRY_COMPARE_WITH_TIMEOUT(peer.received().size(), data.size(), 30000);
        QVERIFY(peer.received() == data);
        QCOMPARE(cs.Socket()->PendingBytes(), 0);
        QTRY_VERIFY(rec.events.contains("write"));
    }

    void closingWithQueuedBytesTellsHowManyWereLeft()
    {
        Peer peer;
        peer.setReading(false);
        TClientSocket cs(nullptr);
        Recorder rec(cs);
        Open(cs, peer.port());
        QTRY_VERIFY(cs.Active());
        const QByteArray data(32 << 20, 'q');
        cs.Socket()->SendBytes(data);
        // No event is handled between this and the close, so the queue cannot shrink and
        // OnDisconnect has to see the same count. The close then drops the queue.
        const qint64 pending = cs.Socket()->PendingBytes();
        QVERIFY(pending > 0);
        cs.SetActive(false);
        QCOMPARE(rec.unsentAtDisconnect, pending);
        QCOMPARE(cs.Socket()->PendingBytes(), 0);
    }

    void nothingIsSentWhenNotConnected()
    {
        // A socket that was never opened answers each of these calls with 0 or empty data, not
        // with -1 or an exception.
        TClientSocket cs(nullptr);
        QCOMPARE(cs.Socket()->SendBuf("abc", 3), qsizetype(0));
        char buffer[4];
        QCOMPARE(cs.Socket()->ReceiveBuf(buffer, 4), qsizetype(0));
        QCOMPARE(cs.Socket()->ReceiveLength(), 0);
        QCOMPARE(cs.Socket()->ReceiveText(), QByteArray());
    }

    void disconnectWhilePendingCancelsTheAttempt()
    {
        Peer peer;
        TClientSocket cs(nullptr);
        Recorder rec(cs);
        Open(cs, peer.port());
        QVERIFY(cs.Socket()->Connecting());
        cs.SetActive(false);
        QVERIFY(!cs.Socket()->Connecting());
        // The peer sees a connection come and go although OnConnect never ran: on the loopback the
        // system completes the handshake before the client has handled an event.
        QTRY_COMPARE(peer.disconnects(), 1);
        QVERIFY(!rec.events.contains("connect active=1"));
        QVERIFY(!cs.Active());
    }

    // Opening again from the handlers, however it comes about, holds one
    // system socket at most.
    void reopeningFromOnDisconnect_data()
    {
        QTest::addColumn<bool>("byPeer");
        QTest::newRow("own close") << false;
        QTest::newRow("peer's close") << true;
    }
    void reopeningFromOnDisconnect()
    {
        QFETCH(bool, byPeer);
        Peer peer;
        {
            // The inner block destroys the socket before the peer's two disconnects are awaited.
            TClientSocket cs(nullptr);
            Recorder rec(cs);
            int reopened = 0;
            const auto recorded = cs.OnDisconnect;
            cs.OnDisconnect = [&](TObject* sender, TCustomWinSocket* socket) {
                recorded(sender, socket);
                // Only the first disconnect opens again. The close at the end makes the count 2
                // and must leave the socket closed.
                if (reopened++ == 0)
                    cs.SetActive(true);
            };
            Open(cs, peer.port());
            QTRY_VERIFY(cs.Active());
            QTRY_VERIFY(peer.last());
            if (byPeer)
                peer.closeLast();
            else
                cs.SetActive(false);
            // The second connection is awaited before Active, which after the peer's close stays
            // true for the old connection until that close is handled.
            QTRY_COMPARE(peer.connectionCount(), 2);
            QTRY_VERIFY(cs.Active());
            // Counted in the system, not in the object: a first socket left open beside the new
            // one would give 2.
            QCOMPARE(SocketsTo(peer.port()), 1);
            cs.SetActive(false);
            QCOMPARE(reopened, 2);
            QCOMPARE(SocketsTo(peer.port()), 0);
        }
        QTRY_COMPARE(peer.disconnects(), 2);
    }

    void exceptionFromOnConnectingKeepsNoSocket()
    {
        Peer peer;
        TClientSocket cs(nullptr);
        // Taken with the object built but no attempt made, so any descriptor the failed attempt
        // leaves behind shows as a difference.
        const QList<int> base = Descriptors();
        cs.OnConnecting = [](TObject*, TCustomWinSocket*) { throw Exception(QStringLiteral("refused by handler")); };
        cs.SetAddress(QStringLiteral("127.0.0.1"));
        cs.SetPort(peer.port());
        QVERIFY_THROWS_EXCEPTION(Exception, cs.SetActive(true));
        QCOMPARE(cs.Socket()->SocketHandle(), -1);
        QCOMPARE(Descriptors(), base);
        // The same object must still be usable after the exception, and with the handler gone it
        // connects.
        cs.OnConnecting = nullptr;
        cs.SetActive(true);
        QTRY_VERIFY(cs.Active());
        QCOMPARE(SocketsTo(peer.port()), 1);
    }

    // A name server that does not answer holds up nothing but the name,
    // which is dropped if its connection has ended by the time it comes.
    void nameLookupThatHangs_data()
    {
        QTest::addColumn<bool>("closeFirst");
        QTest::newRow("still connected") << false;
        QTest::newRow("closed meanwhile") << true;
    }
    void nameLookupThatHangs()
    {
        QFETCH(bool, closeFirst);
        auto answer = std::make_shared<std::promise<void>>();
        // A shared future, because more than one lookup may wait on it. The lambda keeps its own
        // copy, so a lookup does not depend on this function's variables.
        std::shared_future<void> released = answer->get_future().share();
        const auto original = TCustomWinSocket::NameLookup;
        TCustomWinSocket::NameLookup = [released](const TSocketAddress&) {
            released.wait();
            return QStringLiteral("device.example");
        };
        Peer peer;
        TClientSocket cs(nullptr);
        Recorder rec(cs);
        Open(cs, peer.port());
        QTRY_VERIFY(cs.Active());
        QStringList names;
        cs.Socket()->LookupRemoteHost([&names](const QString& name) { names << name; });
        QTRY_COMPARE(rec.events.last(), QStringLiteral("write"));
        if (closeFirst) {
            cs.SetActive(false);
            // The same address and port again, so only the connection itself tells the pending
            // lookup's answer from one that is wanted.
            Open(cs, peer.port());
            QTRY_VERIFY(cs.Active());
        }
        answer->set_value();
        if (closeFirst) {
            // A second lookup of the new connection, answered at once,
            // arrives after the first one's answer would have.
            cs.Socket()->LookupRemoteHost([&names](const QString& name) { names << "second " + name; });
            // The exact list matters: the first lookup's plain "device.example" would stand in it
            // as well if it had been delivered.
            QTRY_COMPARE(names, QStringList{"second device.example"});
        } else {
            QTRY_COMPARE(names, QStringList{"device.example"});
        }
        TCustomWinSocket::NameLookup = original;
    }

    // A device that never answers is given up after the socket's own
    // time-out, as a connect failure that says why; the system alone would
    // keep trying for minutes. A refusal says why too.
    void attemptFailuresGiveTheSystemsReason_data()
    {
        QTest::addColumn<bool>("answers");
        QTest::addColumn<int>("code");
        QTest::addColumn<QString>("reason");
        // Only the time-out adds how long was waited; a refusal gives the bare system text.
        QTest::newRow("never answered") << false << int(ETIMEDOUT) << SysErrorMessage(ETIMEDOUT) + ", after 1 s";
        QTest::newRow("refused") << true << int(ECONNREFUSED) << SysErrorMessage(ECONNREFUSED);
    }
    void attemptFailuresGiveTheSystemsReason()
    {
        QFETCH(bool, answers);
        QFETCH(int, code);
        QFETCH(QString, reason);
        StalledListener stalled;
        quint16 port = stalled.port;
        // "answers" means that the host replies, with a refusal: the port is then one whose Peer
        // is gone. Otherwise it stays the stalled listener's.
        if (answers) {
            Peer closed;
            port = closed.port();
        }
        TClientSocket cs(nullptr);
        QCOMPARE(cs.ConnectTimeout(), 20);
        // Set before Open, so that the attempt runs with 1 second in place of the default 20.
        cs.SetConnectTimeout(1);
        Recorder rec(cs);
        QString reported;
        // Replaces the recorder's handler to read ErrorReason while the error is being reported,
        // and goes on filling the recorder's lists.
        cs.OnError = [&](TObject*, TCustomWinSocket* socket, TErrorEvent kind, int& error) {
            rec.events << QStringLiteral("error %1").arg(int(kind));
            rec.errorCodes << error;
            reported = socket->ErrorReason();
            error = 0;
        };
        QElapsedTimer elapsed;
        elapsed.start();
        Open(cs, port);
        QTRY_COMPARE_WITH_TIMEOUT(rec.events, (QStringList{"connecting", "error 3"}), 30000);
        QCOMPARE(rec.errorCodes, QList<int>{code});
        QCOMPARE(reported, reason);
        // The 100 ms below the full second allow for a timer that fires slightly early. A refusal
        // comes at once and has no lower bound.
        if (!answers)
            QVERIFY2(elapsed.elapsed() >= 900, qPrintable(QString::number(elapsed.elapsed())));
        QVERIFY(!cs.Active());
        QVERIFY(!cs.Socket()->Connecting());
        QCOMPARE(cs.Socket()->SocketHandle(), -1);
    }

    // Disconnect ends a pending attempt at once, and its time-out with it:
    // an attempt with the same time-out started later fails first.
    void disconnectCancelsTheTimeOutToo()
    {
        StalledListener stalled;
        TClientSocket cancelled(nullptr);
        Recorder cancelledEvents(cancelled);
        cancelled.SetConnectTimeout(1);
        Open(cancelled, stalled.port);
        QVERIFY(cancelled.Socket()->Connecting());
        cancelled.SetActive(false);
        QVERIFY(!cancelled.Socket()->Connecting());
        QCOMPARE(cancelled.Socket()->SocketHandle(), -1);
        // A snapshot of what the cancelling itself reported. The cancelled attempt's second would
        // run out before the later one's, so any stray time-out would be in the list by then.
        const QStringList atCancel = cancelledEvents.events;
        TClientSocket later(nullptr);
        Recorder laterEvents(later);
        later.SetConnectTimeout(1);
        Open(later, stalled.port);
        QTRY_COMPARE_WITH_TIMEOUT(laterEvents.events.last(), QStringLiteral("error 3"), 30000);
        QCOMPARE(cancelledEvents.events, atCancel);
        QVERIFY(!atCancel.contains(QStringLiteral("error 3")));
    }

    void connectTimeoutOutOfRangeIsRefused_data()
    {
        QTest::addColumn<int>("seconds");
        QTest::newRow("zero") << 0;
        QTest::newRow("negative") << -5;
        QTest::newRow("over an hour") << TClientSocket::kMaxConnectTimeout + 1;
    }
    void connectTimeoutOutOfRangeIsRefused()
    {
        QFETCH(int, seconds);
        TClientSocket cs(nullptr);
        QVERIFY_THROWS_EXCEPTION(ESocketError, cs.SetConnectTimeout(seconds));
        // A refused value leaves the setting as it was, here the default. The largest value itself
        // is accepted.
        QCOMPARE(cs.ConnectTimeout(), TClientSocket::kDefaultConnectTimeout);
        cs.SetConnectTimeout(TClientSocket::kMaxConnectTimeout);
        QCOMPARE(cs.ConnectTimeout(), TClientSocket::kMaxConnectTimeout);
    }

    // Name servers that never answer hold a bounded number of threads; a
    // lookup beyond what the pool can queue finds no name at once, and the
    // ones that wait still get their turn.
    void nameLookupsShareABoundedPool()
    {
        // The number of lookups inside the function now, and the highest number ever seen. Pool
        // threads change both, hence the atomics.
        struct Counts {
            std::atomic<int> running = 0;
            std::atomic<int> most = 0;
        };
        const auto counts = std::make_shared<Counts>();
        auto answer = std::make_shared<std::promise<void>>();
        std::shared_future<void> released = answer->get_future().share();
        const auto original = TCustomWinSocket::NameLookup;
        TCustomWinSocket::NameLookup = [counts, released](const TSocketAddress&) {
            const int now = ++counts->running;
            // Raises the maximum without a lock. If another thread was faster, the failed exchange
            // reloads seen: with now 3 and a maximum just raised to 4, the loop ends and 4 stays.
            for (int seen = counts->most; now > seen && !counts->most.compare_exchange_weak(seen, now);) {}
            released.wait();
            --counts->running;
            return QStringLiteral("device.example");
        };
        // Whatever the outcome, no lookup is left waiting.
        const auto release = qScopeGuard([&] {
            TCustomWinSocket::NameLookup = original;
            // A promise can be set only once and throws the second time, so the guard first asks
            // whether the test got that far. A failed check returns early and leaves it to the
            // guard.
            if (released.wait_for(std::chrono::seconds(0)) != std::future_status::ready)
                answer->set_value();
        });
        Peer peer;
        TClientSocket cs(nullptr);
        Recorder rec(cs);
        Open(cs, peer.port());
        QTRY_VERIFY(cs.Active());
        // What the pool can take at once, running plus waiting. The three lookups beyond it have
        // to be turned away.
        constexpr int kQueued = TLookupPool::kThreads + TLookupPool::kWaiting;
        QStringList names;
        for (int i = 0; i < kQueued + 3; ++i)
            cs.Socket()->LookupRemoteHost([&names](const QString& name) { names << name; });
        // Every accepted lookup is still blocked, so exactly the three empty names of the refused
        // ones can be here.
        QTRY_COMPARE(names, (QStringList{"", "", ""}));
        QTRY_COMPARE(counts->running.load(), TLookupPool::kThreads);
        answer->set_value();
        QTRY_COMPARE(names.size(), kQueued + 3);
        QCOMPARE(names.count(QStringLiteral("device.example")), kQueued);
        QCOMPARE(counts->most.load(), TLookupPool::kThreads);
        // The pool is shared by the whole process, so the test ends only when it is idle again.
        QTRY_COMPARE(TLookupPool::Shared().Busy(), 0);
    }

    void connectWhilePendingStartsAfresh()
    {
        Peer peer;
        TClientSocket cs(nullptr);
        Recorder rec(cs);
        Open(cs, peer.port());
        cs.SetActive(true);
        QTRY_VERIFY(cs.Active());
        QTRY_COMPARE(peer.connectionCount(), 2);
        QTRY_COMPARE(peer.disconnects(), 1);
        // Two attempts and one connection: the abandoned attempt reports no disconnect here,
        // though the peer counted one.
        QCOMPARE(rec.events, (QStringList{"connecting", "connecting", "connect active=1", "write"}));
    }
};

QTEST_GUILESS_MAIN(TstScktComp)
#include "tst_scktcomp.moc"
