// A reply rule's reply: the send syntax of escapetext.h, checksums
// included, and \1 to \9 for what a regex's groups took from the request,
// so that a request's transaction id can be echoed. Only once the groups'
// bytes are known can its checksums be reckoned, so it is kept as text.
#pragma once

#include "escapetext.h"

#include <QByteArray>
#include <QList>
#include <QString>

struct TReplyText {
    // As typed; \N stands at each place `groups` names, in order.
    QString text;
    // Each reference's group number and where it stands in `text`.
    QList<std::pair<int, qsizetype>> groups;

    // The highest group the reply takes, 0 for none.
    int Highest() const;
    // The reply with each \N replaced by group N's bytes (`bytes[N - 1]`).
    TEscapeText Build(const QList<QByteArray>& bytes) const;
    // The reply with "00" for each \N, which keeps every position and suits
    // any checksum, to find what is wrong with it before it is ever sent.
    TEscapeText Trial() const;
};

TReplyText ReadReplyText(const QString& text);
