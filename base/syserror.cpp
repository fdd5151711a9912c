/*
 * Builds text such as "No such file or directory (2)" from strerror, decoded from the locale's
 * encoding.
 */
#include "syserror.h"

#include <cstring>

QString SysErrorMessage(int error)
{
    return QStringLiteral("%1 (%2)").arg(QString::fromLocal8Bit(std::strerror(error))).arg(error);
}
