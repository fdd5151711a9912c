/*
 * Turns failures and unfit text into exceptions with a worded message, and works out how much
 * memory data may still take. The two text conversions give either the exact result or an
 * EConvertError, never a partial value. No state is kept between calls: MemoryBudget reads the
 * system's figures anew each time.
 */
#include "sysutils.h"

#include <QFile>
#include <cstring>
#include <limits>
#include <sys/resource.h>
#include <unistd.h>

bool Exception::ClassNameIs(const char* name) const
{
    return std::strcmp(ClassName(), name) == 0;
}

ESocketError SocketError(int error, const char* operation)
{
    // Both values go into one arg call, so a % sequence in the system's wording is not taken for a
    // marker.
    return ESocketError(
        QStringLiteral("Socket error: %1, on %2").arg(SysErrorMessage(error), QString::fromLatin1(operation)));
}

void Abort()
{
    throw EAbort();
}

int StrToInt(const QString& text)
{
    const auto invalid = [&text] {
        return EConvertError(QStringLiteral("'%1' is not a valid integer value").arg(text));
    };
    qsizetype i = 0;
    bool negative = false;
    if (i < text.size() && (text[i] == u'+' || text[i] == u'-')) {
        negative = text[i] == u'-';
        ++i;
    }
    if (i == text.size())
        throw invalid();
    long long value = 0;
    for (; i < text.size(); ++i) {
        const QChar c = text[i];
        if (c < u'0' || c > u'9')
            throw invalid();
        value = value * 10 + (c.unicode() - u'0');
        // One past the int maximum is let through because -2147483648 needs it. Checking at each
        // digit also keeps long input from overflowing value.
        if (value > static_cast<long long>(std::numeric_limits<int>::max()) + 1)
            throw invalid();
    }
    if (negative)
        value = -value;
    // Without a minus sign 2147483648 gets this far and is refused here.
    if (value > std::numeric_limits<int>::max())
        throw invalid();
    return static_cast<int>(value);
}

QByteArray ToAnsiString(const QString& text)
{
    for (qsizetype i = 0; i < text.size(); ++i) {
        // A surrogate pair is joined so that the error names the whole character, not half of it.
        const char32_t code = text[i].isHighSurrogate() && i + 1 < text.size()
                                  ? QChar::surrogateToUcs4(text[i], text[i + 1])
                                  : text[i].unicode();
        if (code > 0xFF) {
            const QString shown = QString::fromUcs4(&code, 1);
            throw EConvertError(
                QStringLiteral("The character '%1' (U+%2) has no single-byte form and cannot be sent as typed")
                    .arg(shown, QString::number(static_cast<uint>(code), 16).toUpper().rightJustified(4, u'0')));
        }
    }
    return text.toLatin1();
}

qint64 MemoryBudget(double share)
{
    const qint64 page = ::sysconf(_SC_PAGESIZE);
    // Both stay zero if statm cannot be read, and nothing is then taken off.
    qint64 addressSpace = 0;
    qint64 resident = 0;
    QFile statm(QStringLiteral("/proc/self/statm"));
    if (statm.open(QIODevice::ReadOnly)) {
        const QList<QByteArray> fields = statm.readAll().split(' ');
        if (fields.size() >= 2) {
            addressSpace = fields[0].toLongLong() * page;
            resident = fields[1].toLongLong() * page;
        }
    }
    qint64 budget = qint64(double(qint64(::sysconf(_SC_PHYS_PAGES)) * page) * share) - resident;
    rlimit limit{};
    // With a share of 0.5, a 2 GiB limit and 300 MiB mapped leave 1024 - 300 = 724 MiB, which
    // counts if it is the lower figure.
    if (::getrlimit(RLIMIT_AS, &limit) == 0 && limit.rlim_cur != RLIM_INFINITY)
        budget = std::min(budget, qint64(double(limit.rlim_cur) * share) - addressSpace);
    return std::max<qint64>(budget, 0);
}

QString WithFullStop(const QString& message)
{
    // The empty case is tested first because back() must not be called on an empty string.
    if (!message.isEmpty() && message.back() > u'.')
        return message + u'.';
    return message;
}
