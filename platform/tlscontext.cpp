/*
 * Builds the OpenSSL context that the program's TLS sessions are made from, and turns each setup
 * failure into an ESocketError with a readable reason. The constructor sets the protocol floor,
 * then loads the trust store, the optional client certificate and key, and the fingerprints,
 * stopping at the first failure. Files pass through OpenPem first, so that a file that cannot be
 * opened is told apart from one with the wrong content. An encrypted key reaches the user through
 * PassphraseCallback, whose PassphraseRequest then tells why a key could not be read.
 */
#include "tlscontext.h"

#include "sysutils.h"

#include <QFile>
#include <cstdio>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace {

// OpenSSL's own reason for the last failure, or the system's when a file
// could not be read.
QString LastReason()
{
    // The code is read before the queue is emptied. Emptying it keeps an old error from being
    // taken for the reason of a later failure.
    const unsigned long error = ERR_peek_last_error();
    ERR_clear_error();
    const char* reason = error ? ERR_reason_error_string(error) : nullptr;
    return reason ? QString::fromUtf8(reason) : QStringLiteral("unknown reason");
}

// The file is opened here rather than by OpenSSL, so that a missing or
// unreadable file is told in the system's own words.
std::unique_ptr<BIO, decltype(&BIO_free)> OpenPem(const QString& path, const char* what)
{
    // The probe serves only for its error text; the BIO opens the file a second time by its
    // encoded name.
    QFile probe(path);
    if (!probe.open(QIODevice::ReadOnly))
        throw ESocketError(QStringLiteral("The %1 file %2 cannot be opened: %3")
                               .arg(QString::fromLatin1(what), path, probe.errorString()));
    std::unique_ptr<BIO, decltype(&BIO_free)> bio(BIO_new_file(QFile::encodeName(path).constData(), "r"), &BIO_free);
    if (!bio)
        throw ESocketError(
            QStringLiteral("The %1 file %2 cannot be opened: %3").arg(QString::fromLatin1(what), path, LastReason()));
    return bio;
}

// Carries the question into the callback and the result back out. After a failed read, asked ==
// false means no passphrase was needed, asked without an answer means none was given, and asked
// with an answer means it did not open the key.
struct PassphraseRequest {
    const TTlsContext::TPassphrase* ask;
    QString keyFile;
    bool asked = false;
    std::optional<QByteArray> answer;
};

// OpenSSL may try the key with more than one decoder, each asking: the user
// is asked once.
int PassphraseCallback(char* buffer, int size, int, void* data)
{
    auto* request = static_cast<PassphraseRequest*>(data);
    // An empty function counts as asked with no answer, the same as a user who declines.
    if (!request->asked && *request->ask)
        request->answer = (*request->ask)(request->keyFile);
    request->asked = true;
    if (!request->answer || request->answer->size() > size)
        return -1;
    // The bytes are copied without a terminator, since OpenSSL goes by the returned length.
    std::copy(request->answer->begin(), request->answer->end(), buffer);
    return static_cast<int>(request->answer->size());
}

}  // namespace

TTlsContext::TTlsContext(const TTlsOptions& options, const TPassphrase& passphrase)
    : context_(SSL_CTX_new(TLS_method()))
{
    if (!context_)
        throw ESocketError(QStringLiteral("TLS cannot be set up: %1").arg(LastReason()));
    // A constructor that throws never gets its destructor run, so the context must be freed here
    // before the error goes on.
    try {
        SSL_CTX_set_min_proto_version(context_, TLS1_2_VERSION);
        // Whole socket reads rather than one for each record's header and
        // one for its body: what is read ahead is looked at before the
        // socket is waited on again.
        SSL_CTX_set_read_ahead(context_, 1);
        if (options.caFile.isEmpty()) {
            if (SSL_CTX_set_default_verify_paths(context_) != 1)
                throw ESocketError(QStringLiteral("The system's trust store cannot be read: %1").arg(LastReason()));
        } else {
            // The returned BIO is closed at once: the call is made only for its exception.
            OpenPem(options.caFile, "CA");
            if (SSL_CTX_load_verify_locations(context_, QFile::encodeName(options.caFile).constData(), nullptr) != 1)
                throw ESocketError(
                    QStringLiteral("The CA file %1 holds no PEM certificate: %2").arg(options.caFile, LastReason()));
        }
        LoadClientCertificate(options, passphrase);
        for (const QString& text : options.fingerprints) {
            const std::optional<QByteArray> fingerprint = ParseFingerprint(text);
            if (!fingerprint)
                throw ESocketError(QStringLiteral("'%1' is not a SHA-256 fingerprint: that is 64 hex digits, in "
                                                  "pairs that may be separated by colons")
                                       .arg(text));
            // Kept as 32 raw bytes, the form of the digest that Trusts is asked about, so
            // "AB:CD..." and "abcd..." become one entry.
            trusted_.insert(*fingerprint);
        }
    } catch (...) {
        SSL_CTX_free(context_);
        throw;
    }
}

TTlsContext::~TTlsContext()
{
    SSL_CTX_free(context_);
}

void TTlsContext::LoadClientCertificate(const TTlsOptions& options, const TPassphrase& passphrase)
{
    // With neither file given, ownCertificate_ stays false, and a server-side session is refused
    // later.
    if (options.certFile.isEmpty() && options.keyFile.isEmpty())
        return;
    if (options.certFile.isEmpty() || options.keyFile.isEmpty())
        throw ESocketError(QStringLiteral("A client certificate needs both its certificate file and its key file"));
    OpenPem(options.certFile, "certificate");
    if (SSL_CTX_use_certificate_chain_file(context_, QFile::encodeName(options.certFile).constData()) != 1)
        throw ESocketError(
            QStringLiteral("The certificate file %1 holds no PEM certificate: %2").arg(options.certFile, LastReason()));
    // Named, unlike the BIO above, because the key is read from it below.
    const auto bio = OpenPem(options.keyFile, "key");
    PassphraseRequest request{&passphrase, options.keyFile, false, std::nullopt};
    EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, &PassphraseCallback, &request);
    // The passphrase is not left behind in freed memory.
    if (request.answer)
        OPENSSL_cleanse(request.answer->data(), size_t(request.answer->size()));
    // Cleansing overwrites the answer's bytes but leaves the optional set, so these tests can
    // still tell a declined passphrase from a given one.
    if (!key) {
        if (request.asked && !request.answer)
            throw ESocketError(
                QStringLiteral("The key file %1 is encrypted and no passphrase was given").arg(options.keyFile));
        if (request.asked)
            throw ESocketError(QStringLiteral("The passphrase for the key file %1 is wrong").arg(options.keyFile));
        throw ESocketError(
            QStringLiteral("The key file %1 holds no PEM private key: %2").arg(options.keyFile, LastReason()));
    }
    const int used = SSL_CTX_use_PrivateKey(context_, key);
    // The context holds its own reference to the key, so this one is released whether or not the
    // key was accepted.
    EVP_PKEY_free(key);
    if (used != 1 || SSL_CTX_check_private_key(context_) != 1) {
        ERR_clear_error();
        throw ESocketError(QStringLiteral("The key in %1 does not belong to the certificate in %2")
                               .arg(options.keyFile, options.certFile));
    }
    // Set last, so that it is true only once the certificate and key are loaded and match.
    ownCertificate_ = true;
}

QString TTlsContext::NoOwnCertificate()
{
    return QStringLiteral(
        "Listening over TLS needs a certificate of the program's own to show the devices that "
        "dial in: start testsocket with --tls-cert FILE --tls-key FILE.");
}
