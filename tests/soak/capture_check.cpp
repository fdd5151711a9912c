#include "capture_check.h"

#include "pcapngreader.h"

#include <QHash>
#include <QSet>
#include <functional>

namespace {

quint32 PortPair(quint16 a, quint16 b)
{
    return a < b ? (quint32(a) << 16) | b : (quint32(b) << 16) | a;
}

}  // namespace

QString CheckPcapngCapture(const QByteArray& file, const QList<CapturedConnection>& connections)
{
    const TCaptureRead read = ReadPcapng(file);
    if (!read.error.isEmpty())
        return QStringLiteral("the capture is malformed: %1").arg(read.error);
    // Each connection's segments by its ports; one at a time, so the same
    // ports again after a SYN are a new connection.
    QHash<quint32, QList<std::pair<QByteArray, QByteArray>>> streams;
    for (const TCapturedSegment& segment : read.segments) {
        if (!segment.tcpChecksumGood || !segment.ipChecksumGood)
            return QStringLiteral("a segment with a bad checksum");
        const quint32 key = PortPair(segment.sourcePort, segment.destinationPort);
        if (segment.flags == 0x02 || !streams.contains(key))
            streams[key].append(std::pair<QByteArray, QByteArray>());
        // Which side is the window's is told by the connection it belongs
        // to, below: here each side is its port, the lower first.
        auto& [fromLower, fromHigher] = streams[key].last();
        (segment.sourcePort < segment.destinationPort ? fromLower : fromHigher) += segment.payload;
    }
    QHash<quint32, int> used;
    for (const CapturedConnection& c : connections) {
        const quint32 key = PortPair(c.windowPort, c.devicePort);
        const int index = used[key]++;
        if (!streams.contains(key) || index >= streams[key].size()) {
            if (c.shown > 0 || !c.deviceGot.isEmpty())
                return QStringLiteral("no connection from port %1 to %2 in the capture")
                    .arg(c.windowPort)
                    .arg(c.devicePort);
            continue;
        }
        auto [low, high] = streams[key][index];
        const bool windowLow = c.windowPort < c.devicePort;
        const QByteArray sent = windowLow ? low : high;
        const QByteArray received = windowLow ? high : low;
        if (!c.deviceSent.startsWith(received) || received.size() < c.shown)
            return QStringLiteral("the capture holds %1 bytes from the device, the view showed %2 of the %3 it sent%4")
                .arg(received.size())
                .arg(c.shown)
                .arg(c.deviceSent.size())
                .arg(c.deviceSent.startsWith(received) ? QString() : QStringLiteral(", and others"));
        if (!c.windowQueued.startsWith(sent) || !sent.startsWith(c.deviceGot))
            return QStringLiteral("the capture holds %1 bytes to the device, which got %2 of the %3 the window took%4")
                .arg(sent.size())
                .arg(c.deviceGot.size())
                .arg(c.windowQueued.size())
                .arg(c.windowQueued.startsWith(sent) ? QString() : QStringLiteral(", and others"));
    }
    return {};
}

QString CheckRawCapture(const QByteArray& file, const QList<CapturedConnection>& connections)
{
    // The file is what each connection's reads gave, one after the other:
    // how much of each is not told, only that it is at least what the view
    // showed. Random streams rarely share more than a byte or two, so the
    // ways to split the file are few.
    QSet<std::pair<int, qsizetype>> failed;
    const std::function<bool(int, qsizetype)> splits = [&](int index, qsizetype at) {
        if (index == connections.size())
            return at == file.size();
        if (failed.contains({index, at}))
            return false;
        const QByteArray& stream = connections[index].deviceSent;
        qsizetype common = 0;
        while (at + common < file.size() && common < stream.size() && file[at + common] == stream[common])
            ++common;
        for (qsizetype length = common; length >= connections[index].shown; --length)
            if (splits(index + 1, at + length))
                return true;
        failed.insert({index, at});
        return false;
    };
    if (!splits(0, 0))
        return QStringLiteral("the raw capture of %1 bytes is not the bytes read from each connection in turn")
            .arg(file.size());
    return {};
}
