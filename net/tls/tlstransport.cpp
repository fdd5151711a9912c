#include "tlstransport.h"

#include "bytecount.h"
#include "pipesignal.h"
#include "sysutils.h"
#include "tlscontext.h"

#include <arpa/inet.h>
#include <cerrno>
#include <ctime>
#include <openssl/err.h>
#include <openssl/ssl.h>
#include <openssl/x509v3.h>

namespace {

// What one send hands to OpenSSL at most. A write that had to wait must be
// repeated with the same bytes and at least as many: the sending queue
// offers the same slice again, and its slices are no smaller than this.
constexpr qsizetype kWriteBatch = qsizetype(2) << 20;

// The alerts a device sends when it does not accept the program's own
// certificate, or has none to ask for.
constexpr int kAlertBadCertificate = 42;
constexpr int kAlertUnsupportedCertificate = 43;
constexpr int kAlertCertificateExpired = 45;
constexpr int kAlertCertificateUnknown = 46;
constexpr int kAlertUnknownCa = 48;
constexpr int kAlertCertificateRequired = 116;

// The largest certificate message the program takes from a device. OpenSSL
// is let read up to the protocol's own bound, so that one larger than ours
// is refused with its size in words rather than with a bare alert.
constexpr size_t kCertificateLimit = size_t(100) << 10;
constexpr size_t kHandshakeMessageBound = size_t(1) << 24;
constexpr size_t kHandshakeHeader = 4;

QString NameText(const X509_NAME* name)
{
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new(BIO_s_mem()), &BIO_free);
    if (!bio || X509_NAME_print_ex(bio.get(), name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB) < 0)
        return {};
    char* data = nullptr;
    const long length = BIO_get_mem_data(bio.get(), &data);
    return QString::fromUtf8(data, length);
}

QDateTime TimeOf(const ASN1_TIME* time)
{
    std::tm parts{};
    if (!time || ASN1_TIME_to_tm(time, &parts) != 1)
        return {};
    return QDateTime(QDate(parts.tm_year + 1900, parts.tm_mon + 1, parts.tm_mday),
                     QTime(parts.tm_hour, parts.tm_min, parts.tm_sec), Qt::UTC);
}

QString VerifyWords(int error, const QString& peerName)
{
    switch (error) {
    case X509_V_ERR_CERT_HAS_EXPIRED:
        return QStringLiteral("The certificate has expired.");
    case X509_V_ERR_CERT_NOT_YET_VALID:
        return QStringLiteral("The certificate is not valid yet.");
    case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        return QStringLiteral("The certificate is self-signed: nothing trusted vouches for it.");
    case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        return QStringLiteral("The certificate's chain ends in a self-signed certificate that is not trusted.");
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
    case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
    case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        return QStringLiteral("The certificate's issuer is unknown: it is not in the trusted certificates.");
    case X509_V_ERR_HOSTNAME_MISMATCH:
        return QStringLiteral("The certificate is not issued for the name %1.").arg(peerName);
    case X509_V_ERR_IP_ADDRESS_MISMATCH:
        return QStringLiteral("The certificate is not issued for the address %1.").arg(peerName);
    default:
        return QStringLiteral("The certificate failed a check: %1.")
            .arg(QString::fromUtf8(X509_verify_cert_error_string(error)));
    }
}

}  // namespace

TTlsTransport::TTlsTransport(std::unique_ptr<TTcpLink> tcp, std::shared_ptr<TTlsContext> context,
                             const QString& peerName, TSide side)
    : tcp_(std::move(tcp)),
      endpoint_(tcp_->Endpoint()),
      context_(std::move(context)),
      ssl_(nullptr),
      peerName_(peerName),
      side_(side)
{
    endpoint_.transport = QStringLiteral("tls");
    const int fd = tcp_->Handle();
    if (side == TSide::Server && !context_->HasOwnCertificate())
        throw ESocketError(TTlsContext::NoOwnCertificate());
    ssl_ = SSL_new(context_->Handle());
    if (!ssl_ || SSL_set_fd(ssl_, fd) != 1) {
        SSL_free(ssl_);
        ERR_clear_error();
        throw ESocketError(QStringLiteral("A TLS session cannot be made"));
    }
    SSL_set_app_data(ssl_, this);
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    // Every failed check is collected and the handshake goes on, so that the
    // user can be shown the certificate and all that is wrong with it; no
    // byte of the application is sent before the user has decided.
    SSL_set_verify(ssl_, SSL_VERIFY_PEER, &TTlsTransport::Verify);
    SSL_set_info_callback(ssl_, &TTlsTransport::Info);
    SSL_set_max_cert_list(ssl_, kHandshakeMessageBound);
    SSL_set_msg_callback(ssl_, &TTlsTransport::Message);
    SSL_set_msg_callback_arg(ssl_, this);
    if (side == TSide::Server) {
        SSL_set_verify(ssl_, SSL_VERIFY_NONE, nullptr);
        SSL_set_accept_state(ssl_);
        return;
    }
    const QByteArray name = peerName.toUtf8();
    // An IPv6 address may be typed in brackets or with its interface; the
    // certificate names the address alone.
    QByteArray bare = name.startsWith('[') && name.endsWith(']') ? name.mid(1, name.size() - 2) : name;
    bare.truncate(bare.indexOf('%') < 0 ? bare.size() : bare.indexOf('%'));
    in6_addr address{};
    if (::inet_pton(AF_INET, bare.constData(), &address) == 1 ||
        ::inet_pton(AF_INET6, bare.constData(), &address) == 1) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), bare.constData());
    } else {
        SSL_set_tlsext_host_name(ssl_, name.constData());
        SSL_set1_host(ssl_, name.constData());
    }
    SSL_set_connect_state(ssl_);
}

TTlsTransport::~TTlsTransport()
{
    SSL_free(ssl_);
}

int TTlsTransport::Verify(int ok, x509_store_ctx_st* store)
{
    auto* ssl = static_cast<SSL*>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto* self = static_cast<TTlsTransport*>(SSL_get_app_data(ssl));
    if (self->certificateSize_ > kCertificateLimit) {
        X509_STORE_CTX_set_error(store, X509_V_ERR_APPLICATION_VERIFICATION);
        return 0;
    }
    if (ok)
        return 1;
    const int error = X509_STORE_CTX_get_error(store);
    if (!self->verifyErrors_.contains(error))
        self->verifyErrors_.append(error);
    return 1;
}

void TTlsTransport::Info(const ssl_st* ssl, int where, int value)
{
    auto* self = static_cast<TTlsTransport*>(SSL_get_app_data(ssl));
    // Both directions share the alert bit: the direction's own bit tells
    // whose alert it was.
    if ((where & SSL_CB_READ_ALERT) == SSL_CB_READ_ALERT)
        self->alertReceived_ = value & 0xff;
    else if ((where & SSL_CB_WRITE_ALERT) == SSL_CB_WRITE_ALERT)
        self->alertSent_ = value & 0xff;
    // TLS 1.3 has no renegotiation: its later handshake messages (tickets,
    // key updates) are no new session.
    if (!self->established_ || SSL_version(ssl) >= TLS1_3_VERSION)
        return;
    if ((where & SSL_CB_HANDSHAKE_START) != 0)
        self->renegotiating_ = true;
    if ((where & SSL_CB_HANDSHAKE_DONE) != 0 && self->renegotiating_) {
        self->renegotiating_ = false;
        self->renegotiated_ = true;
    }
}

void TTlsTransport::Message(int writing, int, int contentType, const void* bytes, size_t length, ssl_st*,
                            void* transport)
{
    auto* self = static_cast<TTlsTransport*>(transport);
    if (!writing && contentType == SSL3_RT_HANDSHAKE && length >= kHandshakeHeader &&
        static_cast<const unsigned char*>(bytes)[0] == SSL3_MT_CERTIFICATE)
        self->certificateSize_ = length - kHandshakeHeader;
}

TIo TTlsTransport::Handshake()
{
    const TPipeSignalHeld held;
    ERR_clear_error();
    errno = 0;
    const int result = SSL_do_handshake(ssl_);
    const int savedErrno = errno;
    if (result == 1) {
        established_ = true;
        return {TIo::Done};
    }
    return Outcome(result, savedErrno);
}

TIo TTlsTransport::Receive(char* buffer, qsizetype count)
{
    const TPipeSignalHeld held;
    if (finished_)
        return Replay();
    ERR_clear_error();
    errno = 0;
    size_t read = 0;
    const int result = SSL_read_ex(ssl_, buffer, static_cast<size_t>(count), &read);
    if (result == 1)
        return {TIo::Done, qsizetype(read)};
    return Outcome(result, errno);
}

TIo TTlsTransport::Peek()
{
    const TPipeSignalHeld held;
    if (finished_)
        return Replay();
    ERR_clear_error();
    errno = 0;
    char probe;
    size_t read = 0;
    const int result = SSL_peek_ex(ssl_, &probe, 1, &read);
    if (result == 1)
        return {TIo::Done, qsizetype(read)};
    return Outcome(result, errno);
}

TIo TTlsTransport::Send(const char* bytes, qsizetype count)
{
    const TPipeSignalHeld held;
    if (finished_ && finished_->kind != TIo::Ended)
        return *finished_;
    if (!sealed_.isEmpty()) {
        const QByteArray before = std::exchange(sealed_, QByteArray());
        const TIo flushed = Seal(before.constData(), before.size());
        if (flushed.kind != TIo::Done) {
            if (sealed_.isEmpty())
                sealed_ = before;
            return flushed;
        }
        // All of it was taken already: what the socket did not take now
        // stays, after the record OpenSSL may have sealed of it.
        sealed_ += before.mid(flushed.bytes);
        if (!sealed_.isEmpty())
            return {TIo::Again, 0, 0, true};
    }
    return Seal(bytes, std::min(count, kWriteBatch));
}

// OpenSSL hands over one record per call: records go on until the socket
// is full, so that a short count means what it means for clear text, and no
// more write events are needed than there. A record sealed that the socket
// could not take whole must go out before any other byte: its bytes count
// as taken and are kept, and the next send sends them first, whatever the
// caller offers then (a file whose send was stopped offers nothing more).
TIo TTlsTransport::Seal(const char* bytes, qsizetype count)
{
    qsizetype taken = 0;
    while (taken < count) {
        ERR_clear_error();
        errno = 0;
        size_t written = 0;
        const int result = SSL_write_ex(ssl_, bytes + taken, static_cast<size_t>(count - taken), &written);
        if (result == 1) {
            taken += qsizetype(written);
            continue;
        }
        const TIo outcome = Outcome(result, errno);
        if (outcome.kind == TIo::Again && outcome.wantWrite) {
            const qsizetype record = std::min<qsizetype>(count - taken, SSL3_RT_MAX_PLAIN_LENGTH);
            sealed_ = QByteArray(bytes + taken, record);
            return {TIo::Done, taken + record};
        }
        if (outcome.kind == TIo::Again && taken > 0)
            break;
        // The device's end of the session does not end ours: what it
        // refuses now is a failed send.
        if (outcome.kind == TIo::Ended)
            return {TIo::Failed, 0, EPIPE};
        return outcome;
    }
    return {TIo::Done, taken};
}

TIo TTlsTransport::Outcome(int result, int savedErrno)
{
    const unsigned long error = ERR_peek_last_error();
    switch (SSL_get_error(ssl_, result)) {
    case SSL_ERROR_WANT_READ:
        return {TIo::Again};
    case SSL_ERROR_WANT_WRITE:
        return {TIo::Again, 0, 0, true};
    case SSL_ERROR_ZERO_RETURN:
        return Finish({TIo::Ended}, QString());
    case SSL_ERROR_SYSCALL:
        if (error == 0 && savedErrno != 0)
            return Finish({TIo::Failed, 0, savedErrno},
                          established_ ? QString()
                                       : QStringLiteral("The connection failed during the TLS handshake: %1.")
                                             .arg(SysErrorMessage(savedErrno)));
        break;
    default:
        break;
    }
    ERR_clear_error();
    if (ERR_GET_LIB(error) == ERR_LIB_SSL && ERR_GET_REASON(error) == SSL_R_UNEXPECTED_EOF_WHILE_READING)
        return Finish({TIo::Truncated},
                      established_ ? QStringLiteral("The device closed the connection without ending the TLS "
                                                    "session (no close_notify): what it sent last may be cut short.")
                                   : QStringLiteral("The device closed the connection during the TLS handshake."));
    return Finish({TIo::Broken}, BrokenWords(error));
}

// The system tells a reset once and reads as ended from then on; so does
// the session, or the reset would be told again at every later read.
TIo TTlsTransport::Replay() const
{
    return finished_->kind == TIo::Failed ? TIo{TIo::Ended} : *finished_;
}

TIo TTlsTransport::Finish(TIo result, const QString& words)
{
    finished_ = result;
    failure_ = words;
    return result;
}

QString TTlsTransport::BrokenWords(unsigned long error) const
{
    const QString stage =
        established_ ? QStringLiteral("The TLS session failed") : QStringLiteral("The TLS handshake failed");
    if (alertReceived_ == kAlertCertificateRequired)
        return QStringLiteral(
            "The device requires a client certificate (--tls-cert and --tls-key): it sent the TLS "
            "alert \"certificate required\".");
    if (alertReceived_ == kAlertBadCertificate || alertReceived_ == kAlertUnsupportedCertificate ||
        alertReceived_ == kAlertCertificateExpired || alertReceived_ == kAlertCertificateUnknown ||
        alertReceived_ == kAlertUnknownCa)
        return QStringLiteral(
                   "%1: the device did not accept the program's client certificate, and sent the TLS "
                   "alert \"%2\".")
            .arg(stage, AlertText(alertReceived_));
    if (alertReceived_ >= 0)
        return QStringLiteral("%1: the device sent the TLS alert \"%2\".").arg(stage, AlertText(alertReceived_));
    return QStringLiteral("%1: %2%3")
        .arg(stage, OwnReason(error),
             alertSent_ < 0 ? QStringLiteral(".")
                            : QStringLiteral(", and the program "
                                             "sent the TLS alert "
                                             "\"%1\".")
                                  .arg(AlertText(alertSent_)));
}

// Why the program itself gave up on the session.
QString TTlsTransport::OwnReason(unsigned long error) const
{
    if (certificateSize_ > kCertificateLimit)
        return QStringLiteral("the device's certificate is %1, more than the %2 the program takes")
            .arg(ByteCount(qint64(certificateSize_)), ByteCount(qint64(kCertificateLimit)));
    const bool notRecords =
        ERR_GET_LIB(error) == ERR_LIB_SSL &&
        (ERR_GET_REASON(error) == SSL_R_WRONG_VERSION_NUMBER || ERR_GET_REASON(error) == SSL_R_PACKET_LENGTH_TOO_LONG);
    if (notRecords && established_)
        return QStringLiteral("the device sent bytes that are not TLS records inside the session");
    if (notRecords)
        return QStringLiteral("the device does not answer in TLS; it may speak clear text on this port");
    const char* reason = error ? ERR_reason_error_string(error) : nullptr;
    return reason ? QString::fromUtf8(reason) : QStringLiteral("unknown reason");
}

QString TTlsTransport::AlertText(int alert)
{
    return QString::fromUtf8(SSL_alert_desc_string_long(alert));
}

qsizetype TTlsTransport::Waiting() const
{
    // Bytes read ahead but not yet opened hold at most one more record.
    return SSL_pending(ssl_) + tcp_->Waiting() + (SSL_has_pending(ssl_) == 1 ? SSL3_RT_MAX_PLAIN_LENGTH : 0);
}

bool TTlsTransport::HoldsUnannounced() const
{
    return finished_.has_value() || SSL_has_pending(ssl_) == 1;
}

qint64 TTlsTransport::End(TEndHow& how)
{
    if (how == TEndHow::Orderly && tcp_->EndsInOrder()) {
        Close();
        const qint64 dropped = sealed_.size();
        tcp_->EndSending();
        return dropped;
    }
    how = TEndHow::Reset;
    return tcp_->ResetOnClose() + sealed_.size();
}

int TTlsTransport::HandshakeTimeoutMs() const
{
    return context_->HandshakeTimeoutMs();
}

qsizetype TTlsTransport::PassFile(int, qint64, qsizetype, int& error)
{
    error = EOPNOTSUPP;
    return -1;
}

void TTlsTransport::Close()
{
    const TPipeSignalHeld held;
    // A record already sealed goes first, as far as the socket takes it.
    if (!sealed_.isEmpty() && established_ && !finished_)
        Send(nullptr, 0);
    // After a fatal failure OpenSSL must send nothing more.
    if (established_ && (!finished_ || finished_->kind == TIo::Ended))
        SSL_shutdown(ssl_);
    ERR_clear_error();
}

TCertificate TTlsTransport::PeerCertificate() const
{
    TCertificate certificate;
    X509* peer = SSL_get0_peer_certificate(ssl_);
    if (!peer) {
        certificate.problems << QStringLiteral("The device sent no certificate.");
        return certificate;
    }
    for (const int error : verifyErrors_)
        certificate.problems << VerifyWords(error, peerName_);
    certificate.subject = NameText(X509_get_subject_name(peer));
    certificate.issuer = NameText(X509_get_issuer_name(peer));
    certificate.notBefore = TimeOf(X509_get0_notBefore(peer));
    certificate.notAfter = TimeOf(X509_get0_notAfter(peer));
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned int length = 0;
    if (X509_digest(peer, EVP_sha256(), digest, &length) == 1)
        certificate.sha256 = QByteArray(reinterpret_cast<const char*>(digest), int(length));
    return certificate;
}

bool TTlsTransport::Trusted() const
{
    if (side_ == TSide::Server)
        return true;
    const TCertificate certificate = PeerCertificate();
    return certificate.problems.isEmpty() || (!certificate.sha256.isEmpty() && context_->Trusts(certificate.sha256));
}

QString TTlsTransport::Session() const
{
    return QStringLiteral("%1, %2").arg(QString::fromLatin1(SSL_get_version(ssl_)),
                                        QString::fromLatin1(SSL_get_cipher_name(ssl_)));
}

bool TTlsTransport::TakeRenegotiated()
{
    return std::exchange(renegotiated_, false);
}
