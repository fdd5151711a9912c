// A device that misbehaves on purpose: it listens on 127.0.0.1 at a port the
// system picks and, on the driver's word, sends chunks and urgent bytes, reads
// fast, slowly or not at all, closes, closes at once or resets. It keeps, per
// connection, every byte it read and every byte the system took from it, so a
// run can tell what the window must show and what the device must have got.
// Given a certificate it speaks TLS: the server of the connections it
// accepts, the client of those it dials in with; what it keeps is then the
// application's bytes.
#pragma once

#include <QByteArray>
#include <QString>
#include <QObject>
#include <deque>
#include <memory>
#include <vector>

class QSocketNotifier;
struct ssl_st;
struct ssl_ctx_st;

class RandomPeer : public QObject {
public:
    enum class Reading { Fast, Slow, None };

    struct Connection {
        int fd = -1;
        quint16 remotePort = 0;
        // This end's own port.
        quint16 localPort = 0;
        Reading reading = Reading::Fast;
        QByteArray received;
        // Taken by the system, in order; an urgent byte is in here where it was sent.
        QByteArray sent;
        int urgentBytes = 0;
        // What this end did: a half close (FIN, reading goes on), a close at
        // once, a reset; `abrupt` when its close went out as a reset.
        bool halfClosed = false;
        bool closedAtOnce = false;
        bool reset = false;
        bool abrupt = false;
        // What the system still held of `sent` when this end closed at once
        // or reset: the window may show up to this many bytes fewer.
        qint64 undeliveredAtClose = 0;
        // How the window's end arrived here.
        bool sawEnd = false;
        bool sawReset = false;

        bool Open() const { return fd >= 0; }

    private:
        friend class RandomPeer;
        struct Item {
            QByteArray bytes;
            bool urgent;
        };
        std::deque<Item> outbox;
        qsizetype headOffset = 0;
        ssl_st* ssl = nullptr;
        // OpenSSL holds part of the head's record: it must be offered the
        // head again before anything else goes out.
        bool writePending = false;
        // A half close waits for that record, then sends close_notify.
        bool closing = false;
        QSocketNotifier* readNotifier = nullptr;
        QSocketNotifier* writeNotifier = nullptr;
    };

    // A small receive buffer (bytes; 0 leaves the system's) makes a window
    // that sends to a device that does not read fill up soon. A certificate
    // and its key (PEM files) make every connection TLS.
    explicit RandomPeer(int receiveBuffer = 0, const QString& tlsCertificate = {}, const QString& tlsKey = {});
    ~RandomPeer() override;

    quint16 Port() const { return port_; }
    // Dials in to a window that listens at `port` on 127.0.0.1: the new
    // connection is one of this device's, as if it had been accepted.
    Connection* DialIn(quint16 port);
    // A bare connection to a window that listens at `port`, -1 when none
    // could be made; the caller closes it.
    static int Dial(quint16 port, int receiveBuffer = 0);
    // The connection whose far end is the window's local port, accepting it
    // first if the system holds it still unaccepted.
    Connection* Find(quint16 windowPort);
    const std::vector<std::unique_ptr<Connection>>& Connections() const { return connections_; }

    void Send(Connection& c, const QByteArray& bytes);
    // One byte with MSG_OOB: TCP marks it urgent. Not over TLS, whose
    // records it would break.
    void SendUrgent(Connection& c, char byte);
    void SetReading(Connection& c, Reading reading);
    // A slow reader takes at most this much on each step of the driver.
    void Step(qsizetype slowShare);
    // FIN after everything queued; reading goes on until the window closes.
    void HalfClose(Connection& c);
    // close() at once: a reset if anything the window sent is still unread.
    void CloseAtOnce(Connection& c);
    // SO_LINGER {1, 0} then close(): a reset.
    void Reset(Connection& c);
    // Every connection reads fast from now on, to see how each one ends.
    void ReadEverything();
    bool AllEnded() const;
    qsizetype Unsent(const Connection& c) const;

private:
    void Accept();
    Connection* Add(int fd, quint16 remotePort, bool accepted);
    void ReadReady(Connection& c, qsizetype limit);
    // Reads at most `limit` bytes into `buffer`: the count, 0 for nothing
    // yet, -1 once the connection has ended (and is finished).
    qsizetype Read(Connection& c, char* buffer, qsizetype limit);
    bool Handshake(Connection& c);
    void Flush(Connection& c);
    // Bytes taken, 0 when the socket is full, -1 when the window is gone.
    qsizetype Write(Connection& c, const Connection::Item& head);
    void EndTls(Connection& c);
    void Finish(Connection& c);

    int receiveBuffer_ = 0;
    ssl_ctx_st* serverTls_ = nullptr;
    ssl_ctx_st* clientTls_ = nullptr;
    int listener_ = -1;
    quint16 port_ = 0;
    QSocketNotifier* acceptNotifier_ = nullptr;
    std::vector<std::unique_ptr<Connection>> connections_;
};
