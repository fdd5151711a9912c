/*
 * Writes an endpoint as bytes, reads it back, and compares two endpoints by those bytes. The order
 * is a layout number, the transport, the local and the peer address, the device and the accepted
 * flag. The addresses go through the matching pair Write and Read, so a change to one side needs
 * the same change to the other. Bytes that do not fit give no endpoint at all, not a half-filled
 * one.
 */
#include "endpoint.h"

#include <QDataStream>
#include <QIODevice>
#include <netinet/in.h>

namespace {

// Bumped whenever the layout changes, so that old bytes are refused rather
// than misread.
constexpr quint8 kLayout = 1;

void Write(QDataStream& out, const TSocketAddress& address)
{
    const quint16 family = address.IsValid() ? quint16(address.Family()) : quint16(AF_UNSPEC);
    // The family is the tag that tells Read which fields follow; an invalid address is the tag
    // alone.
    out << family;
    if (family == AF_INET) {
        const auto& four = reinterpret_cast<const sockaddr_in&>(address.storage);
        // Turned to host order first, because QDataStream puts numbers in big-endian order itself:
        // port 20200 goes out as 4E E8.
        out << quint16(ntohs(four.sin_port)) << quint32(ntohl(four.sin_addr.s_addr));
    } else if (family == AF_INET6) {
        const auto& six = reinterpret_cast<const sockaddr_in6&>(address.storage);
        out << quint16(ntohs(six.sin6_port));
        out.writeRawData(reinterpret_cast<const char*>(six.sin6_addr.s6_addr), sizeof six.sin6_addr.s6_addr);
        out << quint32(ntohl(six.sin6_flowinfo)) << quint32(six.sin6_scope_id);
    }
}

bool Read(QDataStream& in, TSocketAddress& address)
{
    quint16 family = 0;
    in >> family;
    address = {};
    if (family == AF_INET) {
        sockaddr_in four{};
        quint16 port = 0;
        quint32 host = 0;
        in >> port >> host;
        four.sin_family = AF_INET;
        four.sin_port = htons(port);
        four.sin_addr.s_addr = htonl(host);
        address = TSocketAddress::FromRaw(reinterpret_cast<const sockaddr*>(&four), sizeof four);
    } else if (family == AF_INET6) {
        sockaddr_in6 six{};
        quint16 port = 0;
        quint32 flow = 0;
        quint32 scope = 0;
        in >> port;
        if (in.readRawData(reinterpret_cast<char*>(six.sin6_addr.s6_addr), sizeof six.sin6_addr.s6_addr) !=
            int(sizeof six.sin6_addr.s6_addr))
            return false;
        in >> flow >> scope;
        six.sin6_family = AF_INET6;
        six.sin6_port = htons(port);
        six.sin6_flowinfo = htonl(flow);
        six.sin6_scope_id = scope;
        address = TSocketAddress::FromRaw(reinterpret_cast<const sockaddr*>(&six), sizeof six);
    } else if (family != AF_UNSPEC) {
        return false;
    }
    return in.status() == QDataStream::Ok;
}

}  // namespace

QString TEndpoint::PeerText() const
{
    return peer.IsValid() ? peer.Endpoint() : device;
}

QByteArray TEndpoint::Serialise() const
{
    QByteArray bytes;
    QDataStream out(&bytes, QIODevice::WriteOnly);
    // Pinned so that a newer Qt goes on writing and reading the same bytes.
    out.setVersion(QDataStream::Qt_6_4);
    out << kLayout << transport;
    Write(out, local);
    Write(out, peer);
    out << device << accepted;
    return bytes;
}

std::optional<TEndpoint> TEndpoint::Deserialise(QByteArrayView bytes)
{
    const QByteArray copy = bytes.toByteArray();
    QDataStream in(copy);
    in.setVersion(QDataStream::Qt_6_4);
    quint8 layout = 0;
    in >> layout;
    // Empty input leaves 0 here, which is not kLayout, so it is refused too.
    if (layout != kLayout)
        return std::nullopt;
    TEndpoint endpoint;
    in >> endpoint.transport;
    if (!Read(in, endpoint.local) || !Read(in, endpoint.peer))
        return std::nullopt;
    in >> endpoint.device >> endpoint.accepted;
    // Bytes left over are refused just as bytes that run out are.
    if (in.status() != QDataStream::Ok || !in.atEnd())
        return std::nullopt;
    return endpoint;
}

bool operator==(const TEndpoint& a, const TEndpoint& b)
{
    // Only the written fields count, so padding in the socket structures cannot make equal
    // addresses differ.
    return a.Serialise() == b.Serialise();
}
