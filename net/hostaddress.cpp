/*
 * Sorts typed text into a numeric address, a host name or a refusal with its reason, and turns
 * socket addresses back into text. ParseHostText does the sorting and reports a refusal in its
 * result; HostToDial and AddressToListenOn call it and throw that reason as ESocketError. No name
 * is looked up here: a name is only checked for its form and handed back. Addresses read from a
 * socket pass through Unmapped before a caller sees them.
 */
#include "hostaddress.h"

#include "sysutils.h"

#include <QRegularExpression>
#include <algorithm>
#include <arpa/inet.h>
#include <cstring>
#include <netdb.h>
#include <netinet/in.h>

namespace {

// Counted without a trailing dot, so a name of 253 characters may be typed as 254.
constexpr int kMaxNameLength = 253;

// Unmaps ::ffff:a.b.c.d, which a socket that takes both families reports for
// an IPv4 peer, so that the address reads as the device's own.
TSocketAddress Unmapped(TSocketAddress address)
{
    if (address.Family() != AF_INET6)
        return address;
    const auto& six = reinterpret_cast<const sockaddr_in6&>(address.storage);
    if (!IN6_IS_ADDR_V4MAPPED(&six.sin6_addr))
        return address;
    sockaddr_in four{};
    four.sin_family = AF_INET;
    four.sin_port = six.sin6_port;
    // A mapped address is ten zero bytes, two of FF, then the four IPv4 bytes, hence the offset of
    // 12. Both sides are in network order, so neither these bytes nor the port are swapped.
    std::memcpy(&four.sin_addr, six.sin6_addr.s6_addr + 12, sizeof four.sin_addr);
    return TSocketAddress::FromRaw(reinterpret_cast<const sockaddr*>(&four), sizeof four);
}

// A numeric IPv6 address only: no name is looked up for the flags given.
bool ParseIpv6(const QByteArray& text, int port, TSocketAddress& address)
{
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    // getaddrinfo is used rather than inet_pton because it also takes an interface, as in
    // fe80::1%eth0, and puts it in sin6_scope_id, which ParseHostText checks.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (::getaddrinfo(text.constData(), QByteArray::number(port).constData(), &hints, &found) != 0)
        return false;
    // Copied before the list is freed; on failure the caller's address is left as it was.
    address = TSocketAddress::FromRaw(found->ai_addr, found->ai_addrlen);
    ::freeaddrinfo(found);
    return true;
}

bool IsHostName(const QString& text)
{
    // Letters, digits and inner hyphens, 1 to 63 of them per label; the last
    // label not all digits, so that a mistyped address is not taken for a name.
    static const QRegularExpression label(QStringLiteral("^[A-Za-z0-9]([A-Za-z0-9-]{0,61}[A-Za-z0-9])?$"));
    static const QRegularExpression digits(QStringLiteral("^[0-9]+$"));
    QString name = text;
    // One trailing dot marks a full name and is dropped. With two, "host.." still splits into
    // "host" and an empty label, which the loop refuses.
    if (name.endsWith(u'.'))
        name.chop(1);
    if (name.isEmpty() || name.size() > kMaxNameLength)
        return false;
    const QStringList labels = name.split(u'.');
    for (const QString& part : labels)
        if (!label.match(part).hasMatch())
            return false;
    return !digits.match(labels.last()).hasMatch();
}

// Why a form the system's own parser takes (inet_aton) is refused: what the
// other programs on the machine would make of it, so that the user sees
// which host the text reaches there.
QString LooseIpv4(const QByteArray& text, const in_addr& reached)
{
    char shown[INET_ADDRSTRLEN] = {};
    ::inet_ntop(AF_INET, &reached, shown, sizeof shown);
    const QList<QByteArray> parts = text.split('.');
    const auto hex = [](const QByteArray& part) { return part.startsWith("0x") || part.startsWith("0X"); };
    // A lone 0 is an ordinary number, hence the size test. A part such as 0x10 matches this too,
    // so hexadecimal is tested first below.
    const auto octal = [](const QByteArray& part) { return part.size() > 1 && part.startsWith('0'); };
    QString why;
    if (std::any_of(parts.begin(), parts.end(), hex))
        why = QStringLiteral("a number led by 0x is read as hexadecimal elsewhere");
    else if (std::any_of(parts.begin(), parts.end(), octal))
        why = QStringLiteral("a number with a leading zero is read as octal elsewhere");
    else
        why = QStringLiteral("fewer than four numbers are filled out with zeros elsewhere");
    return QStringLiteral(
               "is not an IPv4 address in dotted decimal form (four numbers from 0 to 255, without "
               "leading zeros): %1, so other programs would reach %2 with it")
        .arg(why, QString::fromLatin1(shown));
}

}  // namespace

QString TSocketAddress::Text() const
{
    // NI_NUMERICHOST keeps this from asking a name server, so it does not wait on the network.
    char host[NI_MAXHOST] = {};
    if (!IsValid() || ::getnameinfo(Raw(), length, host, sizeof host, nullptr, 0, NI_NUMERICHOST) != 0)
        return {};
    return QString::fromLatin1(host);
}

QString TSocketAddress::Endpoint() const
{
    const QString host = Text();
    // The brackets keep the colons of an IPv6 address apart from the one before the port.
    return Family() == AF_INET6 ? QStringLiteral("[%1]:%2").arg(host).arg(Port())
                                : QStringLiteral("%1:%2").arg(host).arg(Port());
}

int TSocketAddress::Port() const
{
    if (Family() == AF_INET)
        return ntohs(reinterpret_cast<const sockaddr_in&>(storage).sin_port);
    if (Family() == AF_INET6)
        return ntohs(reinterpret_cast<const sockaddr_in6&>(storage).sin6_port);
    return 0;
}

TSocketAddress TSocketAddress::FromRaw(const sockaddr* address, socklen_t length)
{
    TSocketAddress result;
    // A length of zero, or one larger than the storage, copies nothing and leaves the result as
    // constructed.
    if (length > 0 && length <= sizeof result.storage) {
        std::memcpy(&result.storage, address, length);
        result.length = length;
    }
    return result;
}

namespace {

// getsockname or getpeername, which fill an address the same way.
TSocketAddress AddressOf(int fd, int (*query)(int, sockaddr*, socklen_t*))
{
    TSocketAddress result;
    // Goes in as the room available and comes back as the size filled in. It is stored only on
    // success, so a negative or unconnected descriptor does not yield a length.
    socklen_t length = sizeof result.storage;
    if (fd >= 0 && query(fd, reinterpret_cast<sockaddr*>(&result.storage), &length) == 0)
        result.length = length;
    return result;
}

}  // namespace

TSocketAddress TSocketAddress::Unmap(const TSocketAddress& address)
{
    return Unmapped(address);
}

TSocketAddress TSocketAddress::Local(int fd)
{
    return Unmapped(AddressOf(fd, ::getsockname));
}

TSocketAddress TSocketAddress::Peer(int fd)
{
    return Unmapped(AddressOf(fd, ::getpeername));
}

// The order of the tests matters, as each later one would accept or misname text meant for an
// earlier one. The kind is set only just before a successful return, so a refusal keeps the
// default.
THostText ParseHostText(const QString& text, int port)
{
    THostText result;
    const auto refuse = [&](const QString& why) {
        // Both places are filled in one call, so a %2 inside the typed text is not taken for a
        // place to fill.
        result.error = QStringLiteral("'%1' %2").arg(text, why);
        // ParseIpv6 may already have filled the address, as it has when a link-local one is
        // refused.
        result.address = {};
        return result;
    };
    if (text.isEmpty())
        return refuse(QStringLiteral("is empty: an address or a host name is needed"));
    // The C functions below stop at a NUL, so text with one inside would be judged by its first
    // part alone.
    if (text.contains(QChar(u'\0')) || text.size() > NI_MAXHOST)
        return refuse(QStringLiteral("is neither an address nor a host name"));
    const QByteArray ascii = text.toLatin1();
    sockaddr_in four{};
    four.sin_family = AF_INET;
    four.sin_port = htons(static_cast<quint16>(port));
    // Takes only four plain decimal numbers. It must come before inet_aton, which takes those too
    // and would have them refused.
    if (::inet_pton(AF_INET, ascii.constData(), &four.sin_addr) == 1) {
        result.kind = THostText::TKind::Address;
        result.address = TSocketAddress::FromRaw(reinterpret_cast<const sockaddr*>(&four), sizeof four);
        return result;
    }
    // Octal, hexadecimal and shortened forms would quietly reach a different
    // host than the one the user meant.
    in_addr loose{};
    // 192.168.1 is refused here, as it would reach 192.168.0.1. So is 0x7f000001, which IsHostName
    // would otherwise accept as a name.
    if (::inet_aton(ascii.constData(), &loose) != 0)
        return refuse(LooseIpv4(ascii, loose));
    const bool bracketed = text.startsWith(u'[') && text.endsWith(u']');
    const QByteArray six = bracketed ? ascii.mid(1, ascii.size() - 2) : ascii;
    if (bracketed || text.contains(u':')) {
        const qsizetype percent = six.indexOf('%');
        if (!ParseIpv6(six, port, result.address)) {
            TSocketAddress bare;
            // A second try without the interface tells a bad address from a good one whose
            // interface is unknown; its result is thrown away.
            if (percent >= 0 && ParseIpv6(six.left(percent), port, bare))
                return refuse(QStringLiteral("names the interface '%1', which this machine does not have")
                                  .arg(QString::fromLatin1(six.mid(percent + 1))));
            return refuse(QStringLiteral("is not an IPv6 address"));
        }
        // The system cannot tell which link such an address is on.
        const auto& raw = reinterpret_cast<const sockaddr_in6&>(result.address.storage);
        if (IN6_IS_ADDR_LINKLOCAL(&raw.sin6_addr) && raw.sin6_scope_id == 0)
            return refuse(QStringLiteral("is a link-local address: it needs its interface after '%', as in %1%eth0")
                              .arg(QString::fromLatin1(six.left(percent < 0 ? six.size() : percent))));
        result.kind = THostText::TKind::Address;
        return result;
    }
    if (!IsHostName(text))
        return refuse(
            QStringLiteral("is neither an address nor a host name (letters, digits and hyphens in labels "
                           "of at most 63, at most 253 in all)"));
    result.kind = THostText::TKind::Name;
    // IsHostName checked the text itself, so nothing was lost in the conversion to Latin-1.
    result.name = ascii;
    return result;
}

THostText HostToDial(const QString& text, int port)
{
    THostText host = ParseHostText(text, port);
    if (host.kind == THostText::TKind::Invalid)
        throw ESocketError(host.error);
    return host;
}

TSocketAddress AddressToListenOn(const QString& text, int port)
{
    const THostText host = ParseHostText(text, port);
    // A name passes the parser without an error text, so it needs a reason of its own here; even
    // localhost is refused.
    if (host.kind != THostText::TKind::Address)
        throw ESocketError(host.kind == THostText::TKind::Name
                               ? QStringLiteral("'%1' is a name: listening needs an address of this machine, or "
                                                "0.0.0.0 or :: for every interface")
                                     .arg(text)
                               : host.error);
    return host.address;
}
