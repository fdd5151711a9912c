// The one table of the transports a connection can run over. A new
// transport is one row here, with its link and its dialer.
#pragma once

#include "dialer.h"
#include "udpoptions.h"

#include <QAnyStringView>
#include <memory>
#include <span>

class TTlsContext;

// What a dialer may need beyond the host and port.
struct TDialOptions {
    // For a transport that opens a TLS session: made from the user's options.
    std::shared_ptr<TTlsContext> tls;
    // For datagrams: a file's datagram size, and how groups are reached.
    TUdpOptions udp;
};

struct TTransportKind {
    // As the endpoint and the capture name it: "tcp", "tls", "udp".
    const char* name;
    // The Connection submenu's item that picks it, empty for the default.
    const char* menuText;
    // The command line's option that picks it, without its dashes ("tls" for
    // --tls); empty for the default.
    const char* option;
    // Whether its dialer needs TDialOptions::tls.
    bool needsTls;
    std::unique_ptr<TDialer> (*dialer)(const TDialOptions& options);
};

std::span<const TTransportKind> Transports();
// Null for a name no row has.
const TTransportKind* FindTransport(QAnyStringView name);
