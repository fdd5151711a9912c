// A port nothing uses right now, for a program that cannot be told to take
// any port and say which: bound, then given up for the program to take.
#pragma once

#include <QHostAddress>
#include <QTcpServer>
#include <QUdpSocket>

inline quint16 FreeTcpPort()
{
    QTcpServer probe;
    probe.listen(QHostAddress(QHostAddress::LocalHost), 0);
    return probe.serverPort();
}

// On `host`, "127.0.0.1" or "::1".
inline quint16 FreeUdpPort(const QString& host = QStringLiteral("127.0.0.1"))
{
    QUdpSocket probe;
    probe.bind(QHostAddress(host), 0);
    return probe.localPort();
}
