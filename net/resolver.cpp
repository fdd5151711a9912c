/*
 * Looks names up through the system's blocking calls and brings the result back to the application
 * object's thread. Start hands the current Lookup to the shared pool; the pool thread runs it and
 * posts the answer to the event loop, where done is called if the context still exists. A full
 * pool takes the same route with an error, so done is not called from inside Start.
 */
#include "resolver.h"

#include "lookuppool.h"

#include <QCoreApplication>
#include <QPointer>
#include <algorithm>
#include <cstring>
#include <netdb.h>
#include <unistd.h>

std::function<TResolution(const QByteArray& name, int port)> TResolver::Lookup = &TResolver::SystemLookup;

TResolution TResolver::SystemLookup(const QByteArray& name, int port)
{
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // The port is passed as digits, so no service name needs looking up.
    hints.ai_flags = AI_NUMERICSERV;
    addrinfo* found = nullptr;
    TResolution result;
    if (const int status = ::getaddrinfo(name.constData(), QByteArray::number(port).constData(), &hints, &found)) {
        result.error =
            QStringLiteral("%1: %2").arg(QString::fromLatin1(name), QString::fromLocal8Bit(gai_strerror(status)));
        return result;
    }
    // Every transport's kind of socket is asked for: each address comes once
    // per kind, and is kept once, in the resolver's order.
    for (const addrinfo* entry = found; entry; entry = entry->ai_next) {
        if (entry->ai_family != AF_INET && entry->ai_family != AF_INET6)
            continue;
        const TSocketAddress address = TSocketAddress::FromRaw(entry->ai_addr, entry->ai_addrlen);
        // The comparison covers the whole socket address, port included, so only exact repeats are
        // dropped.
        if (std::none_of(result.addresses.cbegin(), result.addresses.cend(), [&](const TSocketAddress& known) {
                return known.length == address.length && std::memcmp(known.Raw(), address.Raw(), address.length) == 0;
            }))
            result.addresses.append(address);
    }
    ::freeaddrinfo(found);
    if (result.addresses.isEmpty())
        result.error = QStringLiteral("%1: no IPv4 or IPv6 address").arg(QString::fromLatin1(name));
    return result;
}

QString TResolver::SystemName(const TSocketAddress& address)
{
    char name[NI_MAXHOST] = {};
    // NI_NAMEREQD makes an address without a name fail; otherwise its numeric form would come back
    // as if it were a name.
    if (::getnameinfo(address.Raw(), address.length, name, sizeof name, nullptr, 0, NI_NAMEREQD) != 0)
        return QString();
    return QString::fromLocal8Bit(name);
}

QString TResolver::LocalHostName()
{
    char name[256] = {};
    // One byte is held back so that a name cut to fit still ends in the array's zero.
    if (::gethostname(name, sizeof name - 1) != 0)
        return {};
    return QString::fromLocal8Bit(name);
}

void TResolver::Start(QObject* context, const QByteArray& name, int port,
                      std::function<void(const TResolution& resolution)> done)
{
    QPointer<QObject> guard(context);
    // Handed to the application object, which outlives the context.
    const auto answer = [guard, done = std::move(done)](const TResolution& resolution) {
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [guard, done, resolution] {
                if (guard)
                    done(resolution);
            },
            Qt::QueuedConnection);
    };
    // Lookup is copied here, on the calling thread, so replacing it later does not affect a lookup
    // already queued.
    if (!TLookupPool::Shared().Start([lookup = Lookup, name, port, answer] { answer(lookup(name, port)); }))
        answer({{},
                QString::fromLatin1(name) + QStringLiteral(": the name could not be looked up now (too many "
                                                           "lookups under way)")});
}
