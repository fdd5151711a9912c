// A real peer on 127.0.0.1 at a port the system picks: accepts connections,
// records every byte it receives, and can send, close or reset.
#pragma once

#include <QByteArray>
#include <QTcpServer>
#include <QTcpSocket>
#include <QTest>
#include <sys/socket.h>

class Peer : public QObject {
    Q_OBJECT
public:
    explicit Peer(const QHostAddress& address = QHostAddress(QHostAddress::LocalHost))
    {
        if (!server_.listen(address, 0))
            qFatal("test peer cannot listen");
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connections_.append(socket);
                ++accepted_;
                socket->setReadBufferSize(reading_ ? 0 : 1);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    if (reading_)
                        received_ += socket->readAll();
                });
                connect(socket, &QTcpSocket::bytesWritten, this, [this, socket] {
                    if (flooding_ && socket->bytesToWrite() < flood_.size())
                        socket->write(flood_);
                });
                // Gone when closed, so that nothing of the peer piles up.
                connect(socket, &QTcpSocket::disconnected, this, [this, socket] {
                    ++disconnects_;
                    if (socket->isOpen())
                        received_ += socket->readAll();
                    connections_.removeOne(socket);
                    socket->deleteLater();
                });
            }
        });
    }

    ~Peer() override
    {
        // The server takes its sockets down with it; none may call back here.
        for (QTcpSocket* socket : connections_)
            socket->disconnect(this);
    }

    quint16 port() const { return server_.serverPort(); }
    QString portText() const { return QString::number(port()); }
    // Every connection accepted so far, open or closed.
    int connectionCount() const { return accepted_; }
    int disconnects() const { return disconnects_; }
    QTcpSocket* last() const { return connections_.isEmpty() ? nullptr : connections_.last(); }
    const QByteArray& received() const { return received_; }
    void clearReceived() { received_.clear(); }

    // A peer that stops reading lets the connection fill up: its sockets
    // then take no more from the system than one byte.
    void setReading(bool reading)
    {
        reading_ = reading;
        for (QTcpSocket* socket : connections_) {
            socket->setReadBufferSize(reading ? 0 : 1);
            if (reading)
                received_ += socket->readAll();
        }
    }
    void stopListening() { server_.close(); }

    void send(const QByteArray& data)
    {
        last()->write(data);
        last()->flush();
    }
    // One byte of TCP urgent data, after everything written before it.
    void sendUrgent(char byte)
    {
        last()->waitForBytesWritten(1000);
        ::send(static_cast<int>(last()->socketDescriptor()), &byte, 1, MSG_OOB);
    }
    void closeLast() { last()->disconnectFromHost(); }
    // Sends `chunk` over and over, as fast as the connection takes it.
    void flood(const QByteArray& chunk)
    {
        flood_ = chunk;
        flooding_ = true;
        last()->write(flood_);
    }
    void stopFlood() { flooding_ = false; }
    // Linger of zero turns close into a reset.
    void resetLast()
    {
        linger option{1, 0};
        ::setsockopt(static_cast<int>(last()->socketDescriptor()), SOL_SOCKET, SO_LINGER, &option, sizeof option);
        last()->abort();
    }

private:
    QTcpServer server_;
    QList<QTcpSocket*> connections_;
    QByteArray received_;
    bool reading_ = true;
    bool flooding_ = false;
    QByteArray flood_;
    int disconnects_ = 0;
    int accepted_ = 0;
};
