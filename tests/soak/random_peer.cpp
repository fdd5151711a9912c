/*
 * Plays the remote device for the window on loopback: it takes connections or dials in, plain or
 * over TLS, and keeps a record of the bytes that went each way. Outgoing bytes wait in a queue
 * that Flush drains as the socket accepts them, and incoming bytes pass through ReadReady into the
 * received record. Socket notifiers drive both, so progress needs a running event loop, except for
 * slow readers, which advance only when Step is called. However a connection ends, it passes
 * through Finish, which releases its socket but leaves the entry in the list for later accounting.
 */
#include "random_peer.h"

#include "loopbacklistener.h"
#include "pipesignal.h"

#include <QSocketNotifier>
#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <linux/sockios.h>
#include <netinet/in.h>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

namespace {

// What the system has not yet seen acknowledged of what it took.
qint64 OutQueue(int fd)
{
    int queued = 0;
    return ::ioctl(fd, SIOCOUTQ, &queued) == 0 ? queued : 0;
}

// Bytes that have arrived but were not read. A failed query counts as zero, as in OutQueue.
qint64 InQueue(int fd)
{
    int waiting = 0;
    return ::ioctl(fd, FIONREAD, &waiting) == 0 ? waiting : 0;
}

// The device is a test peer: it shows its certificate and checks none.
SSL_CTX* TlsContext(bool server, const QString& certificate, const QString& key)
{
    // Certificate and key are loaded for the server role only. A context that cannot be set up
    // ends the process, so callers need no null check.
    SSL_CTX* context = SSL_CTX_new(server ? TLS_server_method() : TLS_client_method());
    if (!context || (server && (SSL_CTX_use_certificate_chain_file(context, qPrintable(certificate)) != 1 ||
                                SSL_CTX_use_PrivateKey_file(context, qPrintable(key), SSL_FILETYPE_PEM) != 1)))
        qFatal("random peer cannot set up TLS with %s", qPrintable(certificate));
    SSL_CTX_set_verify(context, SSL_VERIFY_NONE, nullptr);
    return context;
}

// Over TLS the window may also lose the record it had begun to get, whose
// first part the system already saw acknowledged.
constexpr qint64 kUndecryptable = SSL3_RT_MAX_PLAIN_LENGTH;

}  // namespace

RandomPeer::RandomPeer(int receiveBuffer, const QString& tlsCertificate, const QString& tlsKey)
    : receiveBuffer_(receiveBuffer)
{
    // An empty certificate means plain TCP: both contexts stay unset, and Add takes serverTls_ as
    // the sign that connections use TLS.
    if (!tlsCertificate.isEmpty()) {
        serverTls_ = TlsContext(true, tlsCertificate, tlsKey);
        clientTls_ = TlsContext(false, tlsCertificate, tlsKey);
    }
    listener_ =
        ListenLoopback(port_, {.backlog = 16, .receiveBuffer = receiveBuffer, .flags = SOCK_NONBLOCK | SOCK_CLOEXEC});
    acceptNotifier_ = new QSocketNotifier(listener_, QSocketNotifier::Read, this);
    connect(acceptNotifier_, &QSocketNotifier::activated, this, [this] { Accept(); });
}

RandomPeer::~RandomPeer()
{
    for (auto& c : connections_) {
        SSL_free(c->ssl);
        if (c->fd >= 0)
            ::close(c->fd);
    }
    ::close(listener_);
    SSL_CTX_free(serverTls_);
    SSL_CTX_free(clientTls_);
}

void RandomPeer::Accept()
{
    // One signal can stand for several waiting connections, so this takes them until accept4
    // fails, which on this non-blocking listener includes having none left.
    for (;;) {
        sockaddr_in from{};
        socklen_t length = sizeof from;
        const int fd = ::accept4(listener_, reinterpret_cast<sockaddr*>(&from), &length, SOCK_NONBLOCK | SOCK_CLOEXEC);
        if (fd < 0)
            return;
        Add(fd, ntohs(from.sin_port), true);
    }
}

RandomPeer::Connection* RandomPeer::Add(int fd, quint16 remotePort, bool accepted)
{
    auto c = std::make_unique<Connection>();
    c->fd = fd;
    c->remotePort = remotePort;
    sockaddr_in own{};
    socklen_t ownLength = sizeof own;
    if (::getsockname(fd, reinterpret_cast<sockaddr*>(&own), &ownLength) == 0)
        c->localPort = ntohs(own.sin_port);
    // The notifier lambdas keep this pointer. It stays valid when the list grows, because the list
    // holds owning pointers and not the connections themselves.
    Connection* raw = c.get();
    c->readNotifier = new QSocketNotifier(fd, QSocketNotifier::Read, this);
    connect(c->readNotifier, &QSocketNotifier::activated, this, [this, raw] { ReadReady(*raw, 1 << 20); });
    c->writeNotifier = new QSocketNotifier(fd, QSocketNotifier::Write, this);
    // An idle socket is nearly always writable, so this notifier would fire without pause. It is
    // turned on only while output waits, and its handler turns it off again before trying.
    c->writeNotifier->setEnabled(false);
    connect(c->writeNotifier, &QSocketNotifier::activated, this, [this, raw] {
        raw->writeNotifier->setEnabled(false);
        if (raw->ssl && !SSL_is_init_finished(raw->ssl))
            Handshake(*raw);
        else
            Flush(*raw);
    });
    if (serverTls_) {
        c->ssl = SSL_new(accepted ? serverTls_ : clientTls_);
        SSL_set_fd(c->ssl, fd);
        // Partial writes let one call take less than a whole item, with headOffset marking the
        // place. A moving buffer lets a retry pass the same bytes from another address.
        SSL_set_mode(c->ssl, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
        if (accepted)
            SSL_set_accept_state(c->ssl);
        else
            SSL_set_connect_state(c->ssl);
    }
    connections_.push_back(std::move(c));
    // A client speaks first.
    if (raw->ssl && !accepted)
        Handshake(*raw);
    return raw;
}

// A blocking connect to a listener on this machine completes at once.
int RandomPeer::Dial(quint16 port, int receiveBuffer)
{
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // The buffer size has to be set before connect, since TCP settles its window scaling during
    // the connection handshake.
    if (fd >= 0 && receiveBuffer > 0)
        ::setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receiveBuffer, sizeof receiveBuffer);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    if (fd < 0 || ::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
        if (fd >= 0)
            ::close(fd);
        return -1;
    }
    return fd;
}

RandomPeer::Connection* RandomPeer::DialIn(quint16 port)
{
    const int fd = Dial(port, receiveBuffer_);
    if (fd < 0)
        return nullptr;
    ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK);
    return Add(fd, port, false);
}

RandomPeer::Connection* RandomPeer::Find(quint16 windowPort)
{
    // The window may already be connected while the notifier's signal still waits in the event
    // loop, so the backlog is emptied before the search.
    Accept();
    // The newest first: a port comes back once its connection is gone.
    for (auto c = connections_.rbegin(); c != connections_.rend(); ++c)
        if ((*c)->remotePort == windowPort)
            return c->get();
    return nullptr;
}

void RandomPeer::ReadReady(Connection& c, qsizetype limit)
{
    // The handshake goes on however the device reads: a device that does
    // not read the window's bytes still answers its greeting.
    if (c.ssl && !SSL_is_init_finished(c.ssl) && !Handshake(c))
        return;
    char buffer[1 << 16];
    // The limit bounds one turn, not the stream. With a limit of 100000 the first read asks for at
    // most 65536 bytes and, if that is filled, the second for 34464.
    while (c.Open() && limit > 0) {
        const qsizetype n = Read(c, buffer, std::min<qsizetype>(limit, sizeof buffer));
        if (n <= 0)
            return;
        c.received.append(buffer, n);
        limit -= n;
    }
}

// Returns the bytes read, 0 when nothing can be had now, or -1 once the stream is over. On -1
// Finish has already run, so the socket and the TLS session are gone.
qsizetype RandomPeer::Read(Connection& c, char* buffer, qsizetype limit)
{
    // A TLS read can also write, an alert for instance, so it needs the same guard as Write.
    const TPipeSignalHeld held;
    if (!c.ssl) {
        const ssize_t n = ::recv(c.fd, buffer, size_t(limit), MSG_DONTWAIT);
        if (n > 0)
            return n;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR))
            return 0;
        c.sawEnd = true;
        c.sawReset = n < 0;
        Finish(c);
        return -1;
    }
    ERR_clear_error();
    // SSL_get_error looks at the error queue and the test for a reset looks at errno. Leftovers
    // from an earlier call would make an ordinary end look like a reset.
    errno = 0;
    size_t n = 0;
    const int result = SSL_read_ex(c.ssl, buffer, size_t(limit), &n);
    if (result == 1)
        return qsizetype(n);
    const int error = SSL_get_error(c.ssl, result);
    if (error == SSL_ERROR_WANT_READ)
        return 0;
    if (error == SSL_ERROR_WANT_WRITE) {
        c.writeNotifier->setEnabled(true);
        return 0;
    }
    // close_notify, the system's end of the stream, or its reset.
    c.sawEnd = true;
    c.sawReset = error == SSL_ERROR_SYSCALL && (errno == ECONNRESET || errno == EPIPE);
    Finish(c);
    return -1;
}

// True once the session is up; a handshake that fails ends the connection.
bool RandomPeer::Handshake(Connection& c)
{
    const TPipeSignalHeld held;
    ERR_clear_error();
    errno = 0;
    const int result = SSL_do_handshake(c.ssl);
    if (result == 1) {
        // During the handshake the read notifier is on whatever the reading mode. From here only a
        // fast reader keeps it; a slow one is served by Step.
        c.readNotifier->setEnabled(c.reading == Reading::Fast);
        // Sends what was queued during the handshake and completes a half close asked for in that
        // time.
        Flush(c);
        return c.Open();
    }
    const int error = SSL_get_error(c.ssl, result);
    if (error == SSL_ERROR_WANT_READ || error == SSL_ERROR_WANT_WRITE) {
        c.readNotifier->setEnabled(true);
        c.writeNotifier->setEnabled(error == SSL_ERROR_WANT_WRITE);
        return false;
    }
    c.sawEnd = true;
    c.sawReset = error == SSL_ERROR_SYSCALL && (errno == ECONNRESET || errno == EPIPE);
    Finish(c);
    return false;
}

void RandomPeer::Flush(Connection& c)
{
    // Until the session is up, the handshake sends what waits.
    if (c.ssl && !SSL_is_init_finished(c.ssl))
        return;
    while (c.Open() && !c.outbox.empty()) {
        const Connection::Item& head = c.outbox.front();
        const qsizetype n = Write(c, head);
        if (n < 0) {
            // The window is gone; reading tells how.
            c.outbox.clear();
            // The offset belongs to the head item, so it must go when the queue does. Otherwise
            // Unsent would turn negative.
            c.headOffset = 0;
            c.writePending = false;
        }
        if (n <= 0)
            break;
        // Records only what was taken, and must come before headOffset moves. If 300 bytes of a
        // 1000-byte item are taken, those 300 are recorded and the next round starts at offset
        // 300.
        c.sent.append(head.bytes.constData() + c.headOffset, n);
        c.urgentBytes += head.urgent ? 1 : 0;
        c.headOffset += n;
        if (c.headOffset == head.bytes.size()) {
            c.outbox.pop_front();
            c.headOffset = 0;
        }
    }
    if (c.Open() && c.outbox.empty() && c.closing)
        EndTls(c);
    else if (c.Open())
        c.writeNotifier->setEnabled(!c.outbox.empty());
}

qsizetype RandomPeer::Write(Connection& c, const Connection::Item& head)
{
    // OpenSSL writes without MSG_NOSIGNAL.
    const TPipeSignalHeld held;
    const char* bytes = head.bytes.constData() + c.headOffset;
    const auto size = size_t(head.bytes.size() - c.headOffset);
    if (!c.ssl) {
        const ssize_t n = ::send(c.fd, bytes, size, MSG_NOSIGNAL | MSG_DONTWAIT | (head.urgent ? MSG_OOB : 0));
        if (n >= 0)
            return n;
        return errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR ? 0 : -1;
    }
    ERR_clear_error();
    size_t n = 0;
    const int result = SSL_write_ex(c.ssl, bytes, size, &n);
    // After an unfinished write OpenSSL expects the same bytes again. HalfClose reads this flag to
    // know that the head item cannot be dropped.
    c.writePending = result != 1;
    if (result == 1)
        return qsizetype(n);
    const int error = SSL_get_error(c.ssl, result);
    return error == SSL_ERROR_WANT_WRITE || error == SSL_ERROR_WANT_READ ? 0 : -1;
}

// The device's half close over TLS: close_notify, then the system's FIN.
void RandomPeer::EndTls(Connection& c)
{
    const TPipeSignalHeld held;
    ERR_clear_error();
    // A result of 0 means that close_notify went out and the window's own has not come. That is
    // enough here, because the device may go on reading.
    const int result = SSL_shutdown(c.ssl);
    if (result < 0 && SSL_get_error(c.ssl, result) == SSL_ERROR_WANT_WRITE) {
        // closing stays set, so the next writable signal leads through Flush back to this method.
        c.writeNotifier->setEnabled(true);
        return;
    }
    c.closing = false;
    c.writeNotifier->setEnabled(false);
    ::shutdown(c.fd, SHUT_WR);
}

void RandomPeer::Send(Connection& c, const QByteArray& bytes)
{
    if (!c.Open() || c.halfClosed || bytes.isEmpty())
        return;
    c.outbox.push_back({bytes, false});
    Flush(c);
}

void RandomPeer::SendUrgent(Connection& c, char byte)
{
    if (!c.Open() || c.halfClosed)
        return;
    c.outbox.push_back({QByteArray(1, byte), true});
    Flush(c);
}

void RandomPeer::SetReading(Connection& c, Reading reading)
{
    c.reading = reading;
    // A device told to stop reading still needs the notifier until its TLS session is up.
    if (c.Open())
        c.readNotifier->setEnabled(reading == Reading::Fast || (c.ssl && !SSL_is_init_finished(c.ssl)));
    // Reads at once what piled up while the device was slow or stopped. On an ended connection
    // this does nothing.
    if (reading == Reading::Fast)
        ReadReady(c, 1 << 20);
}

void RandomPeer::Step(qsizetype slowShare)
{
    for (auto& c : connections_)
        if (c->Open() && c->reading == Reading::Slow)
            ReadReady(*c, slowShare);
}

void RandomPeer::HalfClose(Connection& c)
{
    if (!c.Open() || c.halfClosed)
        return;
    // From here Send and SendUrgent refuse new bytes, so the queue can only shrink. With three
    // items queued and a TLS write pending, the first is still sent to its end and the other two
    // are dropped.
    c.halfClosed = true;
    // What the system has not taken yet is never sent: the device stops
    // talking. Over TLS a record OpenSSL has begun is finished first.
    if (c.writePending)
        c.outbox.resize(1);
    else {
        c.outbox.clear();
        c.headOffset = 0;
    }
    c.writeNotifier->setEnabled(false);
    if (!c.ssl) {
        ::shutdown(c.fd, SHUT_WR);
        return;
    }
    // Must be set before Flush, which calls EndTls only when it finds this set and the queue
    // empty. Before the session is up, the Flush at the end of Handshake does it.
    c.closing = true;
    if (SSL_is_init_finished(c.ssl))
        Flush(c);
}

void RandomPeer::CloseAtOnce(Connection& c)
{
    if (!c.Open())
        return;
    c.closedAtOnce = true;
    // Linux answers a close with unread input by a reset instead of a normal end, so this has to
    // be asked before Finish closes the socket.
    c.abrupt = InQueue(c.fd) > 0;
    // An upper bound on what the window may miss. With 3000 bytes unacknowledged it is 3000 on a
    // plain connection and 3000 + 16384 = 19384 over TLS.
    c.undeliveredAtClose = OutQueue(c.fd) + (c.ssl ? kUndecryptable : 0);
    Finish(c);
}

void RandomPeer::Reset(Connection& c)
{
    if (!c.Open())
        return;
    // Lingering with a timeout of zero makes close drop unsent data and send a reset.
    linger option{1, 0};
    ::setsockopt(c.fd, SOL_SOCKET, SO_LINGER, &option, sizeof option);
    c.reset = c.abrupt = true;
    c.undeliveredAtClose = OutQueue(c.fd) + (c.ssl ? kUndecryptable : 0);
    Finish(c);
}

void RandomPeer::Finish(Connection& c)
{
    // The notifier may be the one whose signal is being handled.
    c.readNotifier->setEnabled(false);
    // Both notifiers are turned off before the descriptor is closed, since its number may be given
    // to a new socket before the deferred deletion runs.
    c.writeNotifier->setEnabled(false);
    c.readNotifier->deleteLater();
    c.writeNotifier->deleteLater();
    c.readNotifier = c.writeNotifier = nullptr;
    c.outbox.clear();
    c.headOffset = 0;
    // SSL_free sends no close_notify and leaves the descriptor open, so the socket is closed
    // separately.
    SSL_free(c.ssl);
    c.ssl = nullptr;
    ::close(c.fd);
    c.fd = -1;
}

void RandomPeer::ReadEverything()
{
    // Connections still in the backlog have to be taken in first, or they would be left out of the
    // loop. Each gets one bounded read here and the rest through its notifier.
    Accept();
    for (auto& c : connections_)
        if (c->Open())
            SetReading(*c, Reading::Fast);
}

// True as well when there was no connection yet. One still in the backlog is not seen.
bool RandomPeer::AllEnded() const
{
    for (const auto& c : connections_)
        if (c->Open())
            return false;
    return true;
}

qsizetype RandomPeer::Unsent(const Connection& c) const
{
    // The head item may be partly sent. Items of 10 and 5 bytes with 4 already taken give -4 + 10
    // + 5 = 11.
    qsizetype unsent = -c.headOffset;
    for (const Connection::Item& item : c.outbox)
        unsent += item.bytes.size();
    return unsent;
}
