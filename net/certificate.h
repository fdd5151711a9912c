// What the program tells the user of a peer's certificate that did not pass
// the checks, so that the user can judge it.
#pragma once

#include <QByteArray>
#include <QDateTime>
#include <QString>
#include <QStringList>

struct TCertificate {
    // Each failed check in words ("The certificate has expired."); empty
    // when every check passed.
    QStringList problems;
    QString subject;
    QString issuer;
    QDateTime notBefore;
    QDateTime notAfter;
    // Of the certificate's DER encoding.
    QByteArray sha256;

    // As colon-separated pairs of upper-case hex digits, the usual way of
    // reading a fingerprint out.
    QString Fingerprint() const { return QString::fromLatin1(sha256.toHex(':').toUpper()); }
};
