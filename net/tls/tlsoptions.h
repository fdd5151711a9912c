// What the user asks of TLS, as typed: plain data and a check of a
// fingerprint's form, so that the command line can be read without the
// window system or OpenSSL.
#pragma once

#include <QByteArray>
#include <QRegularExpression>
#include <QString>
#include <QStringList>
#include <functional>
#include <optional>

struct TTlsOptions {
    // Empty: the system's trust store.
    QString caFile;
    // PEM; both or neither.
    QString certFile;
    QString keyFile;
    // SHA-256 fingerprints in hex, colons allowed.
    QStringList fingerprints;
};

// Asks for the passphrase of an encrypted key file; nullopt when the user
// declines. `attempt` counts from 1; a later one follows a wrong passphrase.
using TTlsPassphrase = std::function<std::optional<QByteArray>(const QString& keyFile, int attempt)>;
// A mistyped passphrase is asked for again, as a login asks, this often in all.
constexpr int kPassphraseTries = 3;

// 32 bytes from 64 hex digits, colons and spaces between pairs allowed;
// nullopt for anything else.
inline std::optional<QByteArray> ParseFingerprint(const QString& text)
{
    static const QRegularExpression form(QStringLiteral("^[0-9A-Fa-f]{2}([: ]?[0-9A-Fa-f]{2}){31}$"));
    const QString trimmed = text.trimmed();
    if (!form.match(trimmed).hasMatch())
        return std::nullopt;
    return QByteArray::fromHex(trimmed.toLatin1());
}
