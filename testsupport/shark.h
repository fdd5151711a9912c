// tshark run on a capture the program wrote: what it prints, and the bytes
// of a stream as it reassembles them.
#pragma once

#include <QByteArray>
#include <QProcess>
#include <QSet>
#include <QStringList>
#include <utility>

namespace shark {

struct TRun {
    QByteArray output;
    int exitCode = -1;
};

inline TRun Run(const QString& file, const QStringList& arguments)
{
    QProcess shark;
    shark.start(QStringLiteral("tshark"), QStringList{QStringLiteral("-n"), QStringLiteral("-r"), file} + arguments);
    if (!shark.waitForFinished(300000))
        return {};
    return {shark.readAllStandardOutput(), shark.exitCode()};
}

// Both sides of stream `stream` as `-z follow,tcp,raw` prints them: one
// hex line a segment, the second node's indented by a tab.
inline std::pair<QByteArray, QByteArray> Followed(const QString& file, int stream = 0)
{
    const TRun run =
        Run(file, {QStringLiteral("-q"), QStringLiteral("-z"), QStringLiteral("follow,tcp,raw,%1").arg(stream)});
    std::pair<QByteArray, QByteArray> sides;
    bool inside = false;
    for (const QByteArray& line : run.output.split('\n')) {
        if (line.startsWith("====")) {
            inside = !inside;
            continue;
        }
        if (!inside || line.isEmpty() || line.startsWith("Follow:") || line.startsWith("Filter:") ||
            line.startsWith("Node "))
            continue;
        (line.startsWith('\t') ? sides.second : sides.first) += QByteArray::fromHex(line.trimmed());
    }
    return sides;
}

// Every TCP port in the capture, decoded as plain data: random bytes on a
// port some dissector claims (IRC, EtherNet/IP, ...) would be judged as that
// protocol and read as malformed.
inline QStringList AsData(const QString& file)
{
    QStringList decode;
    QList<QByteArray> ports = Run(file, {"-T", "fields", "-e", "tcp.srcport", "-e", "tcp.dstport"}).output.split('\n');
    QSet<QByteArray> seen;
    for (const QByteArray& line : ports)
        for (const QByteArray& port : line.split('\t'))
            if (!port.isEmpty() && !seen.contains(port)) {
                seen.insert(port);
                decode << QStringLiteral("-d") << QStringLiteral("tcp.port==%1,data").arg(QString::fromLatin1(port));
            }
    return decode;
}

// The expert's errors, checksums included: empty when there are none. The
// streams are read as `decode` says, or as plain data.
inline QByteArray Errors(const QString& file, QStringList decode = {})
{
    if (decode.isEmpty())
        decode = AsData(file);
    const TRun run = Run(file, decode + QStringList{"-q", "-o", "ip.check_checksum:TRUE", "-o",
                                                    "tcp.check_checksum:TRUE", "-z", "expert,error"});
    if (run.exitCode != 0)
        return "tshark failed: " + run.output;
    return run.output.contains("Errors") ? run.output : QByteArray();
}

// One line a packet that matches `filter`, the fields tab-separated.
inline QList<QByteArray> Fields(const QString& file, const QStringList& decode, const QString& filter,
                                const QStringList& fields)
{
    QStringList arguments = decode;
    arguments << QStringLiteral("-Y") << filter << QStringLiteral("-T") << QStringLiteral("fields");
    for (const QString& field : fields)
        arguments << QStringLiteral("-e") << field;
    QList<QByteArray> lines = Run(file, arguments).output.split('\n');
    lines.removeAll(QByteArray());
    return lines;
}

}  // namespace shark
