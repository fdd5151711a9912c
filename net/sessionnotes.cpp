/*
 * Turns error kinds, byte counts and renegotiation counts into ready-made session texts, keeping
 * no state between calls.
 */
#include "sessionnotes.h"

#include "bytecount.h"

#include <iterator>

QString ErrorKindText(TErrorKind kind)
{
    static const char* const texts[] = {
        "Neznama chyba spojenia",
        "An error occurred when trying to write to the socket connection.",
        "An error occurred when trying to read from the socket connection.",
        "A connection request that was already accepted could not be completed.",
        "An error occurred when trying to close a connection.",
        "A problem occurred when trying to accept a client connection request.",
    };
    // The kind's number picks the text, so the order must follow the enum; a table that no longer
    // ends at Accept stops the build.
    static_assert(std::size(texts) == size_t(TErrorKind::Accept) + 1);
    return QString::fromLatin1(texts[size_t(kind)]);
}

QString UnsentText(qint64 unsent)
{
    return QStringLiteral("The connection ended before all data was sent: %1 not sent.").arg(ByteCountWere(unsent));
}

QString UnreadText(qint64 unread)
{
    return QStringLiteral("The connection ended while reading was stopped: %1 the device had sent were not shown.")
        .arg(ByteCount(unread));
}

QString SessionText(const QString& session, int renegotiations)
{
    if (renegotiations == 0)
        return session;
    // Only the suffix goes through arg, so a percent sign in the session text is left alone. With
    // 3 renegotiations the text ends in "(renegotiated by the device 3 times)".
    return session + (renegotiations == 1
                          ? QStringLiteral(" (renegotiated by the device once)")
                          : QStringLiteral(" (renegotiated by the device %1 times)").arg(renegotiations));
}
