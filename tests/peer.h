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
    Peer()
    {
        if (!server_.listen(QHostAddress(QHostAddress::LocalHost), 0))
            qFatal("test peer cannot listen");
        connect(&server_, &QTcpServer::newConnection, this, [this] {
            while (QTcpSocket* socket = server_.nextPendingConnection()) {
                connections_.append(socket);
                connect(socket, &QTcpSocket::readyRead, this, [this, socket] {
                    if (reading_)
                        received_ += socket->readAll();
                });
                connect(socket, &QTcpSocket::disconnected, this, [this] { ++disconnects_; });
            }
        });
    }

    quint16 port() const { return server_.serverPort(); }
    QString portText() const { return QString::number(port()); }
    int connectionCount() const { return static_cast<int>(connections_.size()); }
    int disconnects() const { return disconnects_; }
    QTcpSocket* last() const { return connections_.isEmpty() ? nullptr : connections_.last(); }
    const QByteArray& received() const { return received_; }
    void clearReceived() { received_.clear(); }

    // A peer that stops reading lets the connection fill up.
    void setReading(bool reading)
    {
        reading_ = reading;
        if (reading)
            for (QTcpSocket* socket : connections_)
                received_ += socket->readAll();
    }
    void stopListening() { server_.close(); }

    void send(const QByteArray& data)
    {
        last()->write(data);
        last()->flush();
    }
    void closeLast() { last()->disconnectFromHost(); }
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
    int disconnects_ = 0;
};
