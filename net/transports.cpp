/*
 * Holds the fixed table of transports with a factory for each row's dialer, and finds a row by
 * name.
 */
#include "transports.h"

#include "tcpdialer.h"
#include "tlsdialer.h"
#include "udpdialer.h"

namespace {

std::unique_ptr<TDialer> TcpDialer(const TDialOptions&)
{
    return std::make_unique<TTcpDialer>();
}

std::unique_ptr<TDialer> TlsDialer(const TDialOptions& options)
{
    return std::make_unique<TTlsDialer>(options.tls);
}

std::unique_ptr<TDialer> UdpDialer(const TDialOptions& options)
{
    return std::make_unique<TUdpDialer>(options.udp);
}

// needsTls is true for the one row whose factory reads options.tls.
constexpr TTransportKind kTransports[] = {
    {"tcp", "", "", false, &TcpDialer},
    {"tls", "Use &TLS", "tls", true, &TlsDialer},
    {"udp", "Use &UDP", "udp", false, &UdpDialer},
};

}  // namespace

std::span<const TTransportKind> Transports()
{
    return kTransports;
}

// Case counts, so "TLS" finds nothing; the pointer is into the static table and stays valid.
const TTransportKind* FindTransport(QAnyStringView name)
{
    for (const TTransportKind& kind : kTransports)
        if (QAnyStringView::equal(name, QLatin1StringView(kind.name)))
            return &kind;
    return nullptr;
}
