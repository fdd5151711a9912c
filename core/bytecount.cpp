#include "bytecount.h"

#include <QLocale>

QString GroupedCount(qint64 count)
{
    // The C locale's digits and comma, whatever the user's locale, as the
    // window's other texts are English.
    QLocale grouped = QLocale::c();
    grouped.setNumberOptions(QLocale::DefaultNumberOptions);
    return grouped.toString(qlonglong(count));
}

QString ByteCount(qint64 count)
{
    return count == 1 ? QStringLiteral("1 byte") : QStringLiteral("%1 bytes").arg(GroupedCount(count));
}

QString ByteCountWere(qint64 count)
{
    return ByteCount(count) + (count == 1 ? QStringLiteral(" was") : QStringLiteral(" were"));
}
