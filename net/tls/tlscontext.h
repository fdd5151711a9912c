// What every TLS session of the program is made from: the certificates that
// vouch for a device (the system's trust store or one CA file), the program's
// own certificate and key when the device asks for one, and the certificates
// trusted by their fingerprint, from the command line or for this run.
#pragma once

#include "tlsoptions.h"

#include <QByteArray>
#include <QSet>
#include <QString>

struct ssl_ctx_st;
struct evp_pkey_st;

class TTlsContext {
public:
    using TPassphrase = TTlsPassphrase;

    // Raises ESocketError saying what is wrong with a file or fingerprint.
    explicit TTlsContext(const TTlsOptions& options, const TPassphrase& passphrase = {});
    ~TTlsContext();
    TTlsContext(const TTlsContext&) = delete;
    TTlsContext& operator=(const TTlsContext&) = delete;

    ssl_ctx_st* Handle() const { return context_; }
    // A certificate and key of the program's own: what a device that dials
    // in is shown, and what a device that asks for one is shown.
    bool HasOwnCertificate() const { return ownCertificate_; }
    // What the user is told when listening over TLS without one.
    static QString NoOwnCertificate();
    bool Trusts(const QByteArray& sha256) const { return trusted_.contains(sha256); }
    // For the rest of this program run.
    void Trust(const QByteArray& sha256) { trusted_.insert(sha256); }

    // How long a device may take to complete the handshake.
    int HandshakeTimeoutMs() const { return handshakeTimeoutMs_; }
    void SetHandshakeTimeoutMs(int ms) { handshakeTimeoutMs_ = ms; }

private:
    void LoadClientCertificate(const TTlsOptions& options, const TPassphrase& passphrase);
    void UseCertificateChain(const QString& certFile);
    // Asks for the passphrase again after a wrong one, up to
    // kPassphraseTries times.
    static evp_pkey_st* ReadKey(const QString& keyFile, const TPassphrase& passphrase);

    ssl_ctx_st* context_;
    bool ownCertificate_ = false;
    QSet<QByteArray> trusted_;
    int handshakeTimeoutMs_ = 30000;
};
