// Figures the system keeps about this process, for checks that nothing
// leaks and for the figures the runs print.
#pragma once

#include <QDir>
#include <QFile>
#include <QList>
#include <QStringList>
#include <cstring>
#include <unistd.h>

// This process's open descriptors by number, the listing's own among them.
inline QList<int> Descriptors()
{
    QList<int> numbers;
    for (const QString& fd : QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System))
        numbers << fd.toInt();
    return numbers;
}

// What each open descriptor refers to ("socket:[123]", a path, ...),
// sorted; one closed while the list is read is left out.
inline QStringList DescriptorTargets()
{
    QStringList targets;
    const QDir fds(QStringLiteral("/proc/self/fd"));
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System))
        targets << QFile::symLinkTarget(fds.filePath(fd));
    targets.removeAll(QString());
    targets.sort();
    return targets;
}

// The descriptors open now that were not in `before` (DescriptorTargets()),
// by what they refer to: what was opened since and is still open. Judged by
// identity, not by a count, so that a descriptor some other part of the
// process closes meanwhile hides no leak and is taken for none. Leaves out
// event descriptors: Qt's raster painting spreads a large fill over a pool
// of threads, one per core, each with an event descriptor of its own, and
// that pool grows and shrinks with the painting, not with anything the
// program holds.
inline QStringList OpenedSince(const QStringList& before)
{
    QStringList opened = DescriptorTargets();
    for (const QString& target : before)
        opened.removeOne(target);
    opened.removeIf([](const QString& target) { return target.endsWith(QLatin1String("anon_inode:[eventfd]")); });
    return opened;
}

// A "kB" field of /proc/self/status; 0 when there is none.
inline long StatusKiB(const char* field)
{
    QFile status(QStringLiteral("/proc/self/status"));
    if (!status.open(QIODevice::ReadOnly))
        return 0;
    for (const QByteArray& line : status.readAll().split('\n'))
        if (line.startsWith(field))
            return line.mid(qsizetype(std::strlen(field))).trimmed().split(' ').first().toLong();
    return 0;
}

inline long ResidentKiB()
{
    return StatusKiB("VmRSS:");
}

// The most resident at once since the process started, or since the last
// ResetPeakResident().
inline long PeakResidentKiB()
{
    return StatusKiB("VmHWM:");
}

// The peak resident memory starts again from what is resident now.
inline bool ResetPeakResident()
{
    QFile refs(QStringLiteral("/proc/self/clear_refs"));
    return refs.open(QIODevice::WriteOnly) && refs.write("5") == 1;
}

// The address space this process has mapped, which RLIMIT_AS caps; -1 when
// the system does not tell.
inline qint64 AddressSpaceBytes()
{
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (!statm.open(QIODevice::ReadOnly))
        return -1;
    return statm.readAll().split(' ').first().toLongLong() * ::sysconf(_SC_PAGESIZE);
}
