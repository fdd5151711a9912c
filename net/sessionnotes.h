// The words the engine writes into the session for its own events, which
// the window shows too where it tells the same thing: one text each.
#pragma once

#include "events.h"

#include <QString>

// What failed, by its kind, as the error box's text says it.
QString ErrorKindText(TErrorKind kind);
// The end of a connection, for what it had not sent or not shown.
QString UnsentText(qint64 unsent);
QString UnreadText(qint64 unread);
// "TLSv1.3, TLS_AES_256_GCM_SHA384 (renegotiated by the device once)".
QString SessionText(const QString& session, int renegotiations);
