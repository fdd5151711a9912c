// Turns a host name into its addresses, both families, in the order the
// system's resolver gives them, without holding up the window: the lookup
// runs on a pooled thread and the answer comes back on the window's thread.
// Also the system's names for an address and for this machine.
#pragma once

#include "hostaddress.h"

#include <QList>
#include <QObject>
#include <functional>

struct TResolution {
    QList<TSocketAddress> addresses;
    // The resolver's own words when there are no addresses.
    QString error;
};

class TResolver {
public:
    // How a name becomes addresses; blocks. Replaceable, for tests.
    static std::function<TResolution(const QByteArray& name, int port)> Lookup;
    // The system's resolver (getaddrinfo).
    static TResolution SystemLookup(const QByteArray& name, int port);
    // The name the system's resolver gives `address` (getnameinfo), empty
    // when it has none; blocks.
    static QString SystemName(const TSocketAddress& address);
    // This machine's name, empty when the system gives none.
    static QString LocalHostName();
    // Runs Lookup off the window's thread and calls `done` on it, only while
    // `context` still exists.
    static void Start(QObject* context, const QByteArray& name, int port,
                      std::function<void(const TResolution& resolution)> done);
};
