// What the system holds of the one loopback connection to a port, from its
// socket tables: whether a device has taken in all that was sent to it,
// which its own answers cannot tell when it is not to answer.
#pragma once

#include <QFile>
#include <QList>

struct TcpQueues {
    // Sent by the client but not yet acknowledged by the device's system.
    qint64 unacknowledged = -1;
    // Arrived at the device's socket but not yet read by the device.
    qint64 unread = -1;

    bool Drained() const { return unacknowledged == 0 && unread == 0; }
};

// -1 for what is not found: no connection to `port`, or more than one.
inline TcpQueues QueuesTo(quint16 port)
{
    TcpQueues queues;
    int clients = 0;
    int servers = 0;
    QFile table(QStringLiteral("/proc/net/tcp"));
    if (!table.open(QIODevice::ReadOnly))
        return queues;
    for (const QByteArray& line : table.readAll().split('\n')) {
        // local address, remote address, state (01: established), tx:rx queues
        const QList<QByteArray> fields = line.simplified().split(' ');
        if (fields.size() < 5 || fields[3] != "01")
            continue;
        const QList<QByteArray> sizes = fields[4].split(':');
        const auto portOf = [](const QByteArray& address) { return address.split(':').value(1).toUInt(nullptr, 16); };
        if (portOf(fields[2]) == port) {
            ++clients;
            queues.unacknowledged = sizes.value(0).toLongLong(nullptr, 16);
        } else if (portOf(fields[1]) == port) {
            ++servers;
            queues.unread = sizes.value(1).toLongLong(nullptr, 16);
        }
    }
    if (clients != 1 || servers != 1)
        return {};
    return queues;
}
