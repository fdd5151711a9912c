// What the address box may hold, told apart before anything goes on the
// network: an IPv4 address in strict dotted form, an IPv6 address (bare or
// in brackets, with a scope after '%'), or a host name that a resolver has
// to turn into addresses. Anything else is refused with the reason.
#pragma once

#include <QByteArray>
#include <QString>
#include <sys/socket.h>

// One socket address of either family, with its port.
struct TSocketAddress {
    sockaddr_storage storage{};
    socklen_t length = 0;

    int Family() const { return storage.ss_family; }
    const sockaddr* Raw() const { return reinterpret_cast<const sockaddr*>(&storage); }
    bool IsValid() const { return length > 0; }
    // "127.0.0.1", "::1", "fe80::1%eth0".
    QString Text() const;
    // "127.0.0.1:20200", "[::1]:20200".
    QString Endpoint() const;
    int Port() const;

    // An address of either family as getsockname or getpeername give it; an
    // IPv4 peer of a socket that takes both families comes back as IPv4.
    static TSocketAddress Local(int fd);
    static TSocketAddress Peer(int fd);
    static TSocketAddress FromRaw(const sockaddr* address, socklen_t length);
    // ::ffff:a.b.c.d, as a socket that takes both families gives an IPv4
    // sender, as the IPv4 address it is; any other address as it is.
    static TSocketAddress Unmap(const TSocketAddress& address);
};

struct THostText {
    enum class TKind { Invalid, Address, Name };
    TKind kind = TKind::Invalid;
    TSocketAddress address;  // for an address, with the port
    QByteArray name;         // for a name, in ASCII
    QString error;           // why the text was refused
};

THostText ParseHostText(const QString& text, int port);
// The text a dialer is to connect to, an address or a name; anything else
// is refused with ESocketError and the reason, before anything is tried.
THostText HostToDial(const QString& text, int port);
// The address of this machine a dialer is to listen on; a name, or
// anything else, is refused with ESocketError and the reason.
TSocketAddress AddressToListenOn(const QString& text, int port);
