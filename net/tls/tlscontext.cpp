#include "tlscontext.h"

#include "sysutils.h"
#include "userfile.h"

#include <cstdio>
#include <openssl/err.h>
#include <openssl/pem.h>
#include <openssl/ssl.h>

namespace {

// OpenSSL's own reason for the last failure, or the system's when a file
// could not be read.
QString LastReason()
{
    const unsigned long error = ERR_peek_last_error();
    ERR_clear_error();
    const char* reason = error ? ERR_reason_error_string(error) : nullptr;
    return reason ? QString::fromUtf8(reason) : QStringLiteral("unknown reason");
}

// Certificates and keys are generous with a few KiB each; a CA bundle with
// every authority of a system is under 1 MiB.
constexpr qint64 kLargestPem = 8 << 20;

using TBio = std::unique_ptr<BIO, decltype(&BIO_free)>;

// The file is read here rather than by OpenSSL, so that it is taken as the
// user's other files are (a FIFO or a device refused, not waited on or read
// without end), and a missing or unreadable file is told in the system's
// own words.
QByteArray ReadPem(const QString& path, const char* what)
{
    const TUserFile file = ReadUserFile(path, {kLargestPem, false});
    if (!file.error.isEmpty())
        throw ESocketError(
            QStringLiteral("The %1 file %2 cannot be opened: %3").arg(QString::fromLatin1(what), path, file.error));
    return file.bytes;
}

// Reads `bytes` in place: they must outlive the BIO.
TBio MemoryBio(const QByteArray& bytes)
{
    TBio bio(BIO_new_mem_buf(bytes.constData(), int(bytes.size())), &BIO_free);
    if (!bio)
        throw ESocketError(QStringLiteral("TLS cannot be set up: %1").arg(LastReason()));
    return bio;
}

// Every certificate and revocation list in the file joins the store; the
// count of certificates.
int AddToStore(X509_STORE* store, const QByteArray& pem)
{
    const TBio bio = MemoryBio(pem);
    STACK_OF(X509_INFO)* infos = PEM_X509_INFO_read_bio(bio.get(), nullptr, nullptr, nullptr);
    if (!infos)
        return 0;
    int certificates = 0;
    for (int i = 0; i < sk_X509_INFO_num(infos); ++i) {
        const X509_INFO* info = sk_X509_INFO_value(infos, i);
        if (info->x509 && X509_STORE_add_cert(store, info->x509) == 1)
            ++certificates;
        if (info->crl)
            X509_STORE_add_crl(store, info->crl);
    }
    sk_X509_INFO_pop_free(infos, X509_INFO_free);
    return certificates;
}

struct PassphraseRequest {
    const TTlsContext::TPassphrase* ask;
    QString keyFile;
    int attempt;
    bool asked = false;
    std::optional<QByteArray> answer;
};

// OpenSSL may try the key with more than one decoder, each asking: the user
// is asked once a try.
int PassphraseCallback(char* buffer, int size, int, void* data)
{
    auto* request = static_cast<PassphraseRequest*>(data);
    if (!request->asked && *request->ask)
        request->answer = (*request->ask)(request->keyFile, request->attempt);
    request->asked = true;
    if (!request->answer || request->answer->size() > size)
        return -1;
    std::copy(request->answer->begin(), request->answer->end(), buffer);
    return static_cast<int>(request->answer->size());
}

}  // namespace

TTlsContext::TTlsContext(const TTlsOptions& options, const TPassphrase& passphrase)
    : context_(SSL_CTX_new(TLS_method()))
{
    if (!context_)
        throw ESocketError(QStringLiteral("TLS cannot be set up: %1").arg(LastReason()));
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
            if (AddToStore(SSL_CTX_get_cert_store(context_), ReadPem(options.caFile, "CA")) == 0)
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
    if (options.certFile.isEmpty() && options.keyFile.isEmpty())
        return;
    if (options.certFile.isEmpty() || options.keyFile.isEmpty())
        throw ESocketError(QStringLiteral("A client certificate needs both its certificate file and its key file"));
    UseCertificateChain(options.certFile);
    EVP_PKEY* key = ReadKey(options.keyFile, passphrase);
    const int used = SSL_CTX_use_PrivateKey(context_, key);
    EVP_PKEY_free(key);
    if (used != 1 || SSL_CTX_check_private_key(context_) != 1) {
        ERR_clear_error();
        throw ESocketError(QStringLiteral("The key in %1 does not belong to the certificate in %2")
                               .arg(options.keyFile, options.certFile));
    }
    ownCertificate_ = true;
}

void TTlsContext::UseCertificateChain(const QString& certFile)
{
    const QByteArray pem = ReadPem(certFile, "certificate");
    const TBio bio = MemoryBio(pem);
    X509* own = PEM_read_bio_X509_AUX(bio.get(), nullptr, nullptr, nullptr);
    const bool used = own && SSL_CTX_use_certificate(context_, own) == 1;
    X509_free(own);
    if (!used)
        throw ESocketError(
            QStringLiteral("The certificate file %1 holds no PEM certificate: %2").arg(certFile, LastReason()));
    // What follows the program's own certificate vouches for it.
    SSL_CTX_clear_chain_certs(context_);
    while (X509* issuer = PEM_read_bio_X509(bio.get(), nullptr, nullptr, nullptr))
        if (SSL_CTX_add0_chain_cert(context_, issuer) != 1)
            X509_free(issuer);
    // The end of the file reads as a failure to find the next one.
    ERR_clear_error();
}

EVP_PKEY* TTlsContext::ReadKey(const QString& keyFile, const TPassphrase& passphrase)
{
    const QByteArray pem = ReadPem(keyFile, "key");
    for (int attempt = 1;; ++attempt) {
        const TBio bio = MemoryBio(pem);
        PassphraseRequest request{&passphrase, keyFile, attempt, false, std::nullopt};
        EVP_PKEY* key = PEM_read_bio_PrivateKey(bio.get(), nullptr, &PassphraseCallback, &request);
        // The passphrase is not left behind in freed memory.
        if (request.answer)
            OPENSSL_cleanse(request.answer->data(), size_t(request.answer->size()));
        if (key)
            return key;
        if (request.asked && !request.answer)
            throw ESocketError(QStringLiteral("The key file %1 is encrypted and no passphrase was given").arg(keyFile));
        if (!request.asked)
            throw ESocketError(
                QStringLiteral("The key file %1 holds no PEM private key: %2").arg(keyFile, LastReason()));
        ERR_clear_error();
        if (attempt == kPassphraseTries)
            throw ESocketError(QStringLiteral("The passphrase for the key file %1 is wrong (asked %2 times)")
                                   .arg(keyFile)
                                   .arg(kPassphraseTries));
    }
}

QString TTlsContext::NoOwnCertificate()
{
    return QStringLiteral(
        "Listening over TLS needs a certificate of the program's own to show the devices that "
        "dial in: start testsocket with --tls-cert FILE --tls-key FILE.");
}
