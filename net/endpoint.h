// Where a link runs, as any transport names it: the two socket addresses of
// a connection over IP, or the path of a device on a line of its own, with
// which side began it. A capture keeps it as bytes, so that the writer's
// thread and a file read back later see the same endpoint whatever it holds.
#pragma once

#include "hostaddress.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <optional>

struct TEndpoint {
    // The transport's name in the table of transports: "tcp", "tls".
    QString transport;
    // As getsockname and getpeername give them; invalid for a device path.
    TSocketAddress local;
    TSocketAddress peer;
    // A serial line or another device reached by its path; empty over IP.
    QString device;
    // The device dialled in (for TCP: it sent the SYN).
    bool accepted = false;

    // What the user is told of the other end: "127.0.0.1:20200",
    // "[::1]:20200" or the device's path.
    QString PeerText() const;

    QByteArray Serialise() const;
    // Nothing for bytes that are not an endpoint Serialise wrote.
    static std::optional<TEndpoint> Deserialise(QByteArrayView bytes);

    friend bool operator==(const TEndpoint& a, const TEndpoint& b);
};
