// Figures the system keeps about this process, for checks that nothing
// leaks and for the figures the runs print.
#pragma once

#include <QDir>
#include <QFile>
#include <cstring>

inline int OpenDescriptors()
{
    return int(QDir(QStringLiteral("/proc/self/fd")).entryList(QDir::Files | QDir::System).size());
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
