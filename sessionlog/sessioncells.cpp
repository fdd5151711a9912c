#include "sessioncells.h"

#include "bytecount.h"

#include <QDateTime>

namespace sessioncells {

namespace {

// Row times are microseconds since the epoch; the division drops what is below a millisecond.
QDateTime LocalTime(qint64 time)
{
    return QDateTime::fromMSecsSinceEpoch(time / 1000);
}

QString MoreBytes(qsizetype more)
{
    return QStringLiteral(" ... (%1 more bytes)").arg(Count(more));
}

constexpr char kDigits[] = "0123456789ABCDEF";

}  // namespace

QString Count(qint64 count)
{
    return GroupedCount(count);
}

QString Time(qint64 time, qint64 before)
{
    const QDateTime at = LocalTime(time);
    // Days are compared in local time, so the date shows again at the user's midnight, not at
    // UTC's.
    const bool newDay = before < 0 || LocalTime(before).date() != at.date();
    return at.toString(newDay ? QStringLiteral("yyyy-MM-dd HH:mm:ss.zzz") : QStringLiteral("HH:mm:ss.zzz"));
}

QString Direction(TRowKind kind)
{
    switch (kind) {
    case TRowKind::Sent:
    case TRowKind::SentFile:
        return QStringLiteral("sent");
    case TRowKind::Received:
        return QStringLiteral("received");
    default:
        return QStringLiteral("event");
    }
}

QString Direction(TRowKind kind, const TSocketAddress& peer)
{
    return QStringLiteral("%1 %2 %3")
        .arg(Direction(kind), kind == TRowKind::Received ? QStringLiteral("from") : QStringLiteral("to"),
             peer.Endpoint());
}

QString Text(QByteArrayView bytes, qsizetype limit)
{
    // With limit 16, 20 bytes show 16 and end in " ... (4 more bytes)"; 10 bytes show whole.
    const qsizetype shown = limit < 0 ? bytes.size() : std::min(bytes.size(), limit);
    QString text;
    text.reserve(shown);
    for (qsizetype i = 0; i < shown; ++i) {
        // Unsigned, or bytes from 0x80 up could turn negative, fail the range tests and index
        // kDigits wrongly.
        const uchar byte = uchar(bytes[i]);
        if (byte == '\r') {
            text += QLatin1String("\\r");
        } else if (byte == '\n') {
            text += QLatin1String("\\n");
        } else if (byte == '\\') {
            // Doubled, so that a backslash in the data cannot be taken for the start of an escape.
            text += QLatin1String("\\\\");
        } else if (byte < 0x20 || byte == 0x7f || (byte >= 0x80 && byte < 0xa0)) {
            // 0x1B becomes \x1B: the high half, 1, and the low half, 11, each pick a digit. The
            // array has no terminator, so its length is passed.
            const char escape[] = {'\\', 'x', kDigits[byte >> 4], kDigits[byte & 15]};
            text += QLatin1String(escape, 4);
        } else {
            text += QChar(byte);
        }
    }
    if (shown < bytes.size())
        text += MoreBytes(bytes.size() - shown);
    return text;
}

QString Hex(QByteArrayView bytes, qsizetype limit)
{
    const qsizetype shown = limit < 0 ? bytes.size() : std::min(bytes.size(), limit);
    // Three bytes take 3 * 3 - 1 = 8 characters, as "41 42 43"; none would give -1, hence the
    // test. The loop must fill every character, as they start uninitialized.
    QString text(shown > 0 ? shown * 3 - 1 : 0, Qt::Uninitialized);
    QChar* to = text.data();
    for (qsizetype i = 0; i < shown; ++i) {
        if (i > 0)
            *to++ = u' ';
        *to++ = QChar(kDigits[uchar(bytes[i]) >> 4]);
        *to++ = QChar(kDigits[uchar(bytes[i]) & 15]);
    }
    // Appended last, since growing the string may move the buffer `to` points into.
    if (shown < bytes.size())
        text += MoreBytes(bytes.size() - shown);
    return text;
}

QString Response(qint64 microseconds)
{
    return QStringLiteral("%1 ms").arg(double(microseconds) / 1000, 0, 'f', 3);
}

QString Event(const TSessionRow& row, const TEndpoint* connection)
{
    switch (row.kind) {
    case TRowKind::Opened:
        if (!connection)
            return QStringLiteral("Connected");
        if (connection->accepted)
            return QStringLiteral("Connected: the device %1 dialled in to %2")
                .arg(connection->peer.Endpoint(), connection->local.Endpoint());
        return QStringLiteral("Connected from %1 to %2").arg(connection->local.Endpoint(), connection->peer.Endpoint());
    case TRowKind::Ended:
        switch (row.how) {
        case TEndKind::ByDevice:
            return QStringLiteral("Closed by the device");
        case TEndKind::ByUser:
            return QStringLiteral("Closed by the user");
        case TEndKind::Reset:
            return QStringLiteral("Connection reset");
        }
        break;
    case TRowKind::Noted:
        return QString::fromUtf8(row.bytes);
    case TRowKind::Redirected:
        if (const std::optional<TEndpoint> sender = TEndpoint::Deserialise(row.bytes))
            return QStringLiteral("Datagrams from %1, and writes to it")
                .arg(TSocketAddress::Unmap(sender->peer).Endpoint());
        return {};
    case TRowKind::SentFile:
        return TSessionRecord::UnreadFileNote(row.count);
    case TRowKind::Sent:
    case TRowKind::Received:
        break;
    }
    return {};
}

}  // namespace sessioncells
