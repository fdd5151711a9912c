// Figures the system keeps about this process, for checks that nothing
// leaks and for the figures the runs print.
#pragma once

#include <QDir>
#include <QFile>
#include <cstring>

// Leaves out event descriptors: Qt's raster painting spreads a large fill
// over a pool of threads, one per core, each with an event descriptor of its
// own, and that pool grows and shrinks with the painting, not with anything
// the program holds.
inline int OpenDescriptors()
{
    const QDir fds(QStringLiteral("/proc/self/fd"));
    int count = 0;
    for (const QString& fd : fds.entryList(QDir::Files | QDir::System))
        if (!QFile::symLinkTarget(fds.filePath(fd)).endsWith(QLatin1String("anon_inode:[eventfd]")))
            ++count;
    return count;
}

// A "kB" field of /proc/self/status, such as "VmRSS:" or "VmHWM:".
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
