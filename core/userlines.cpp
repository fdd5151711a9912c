/*
 * Splits the content at line feeds and passes each piece through decoding, then the blank and
 * comment test, then `take`.
 */
#include "userlines.h"

#include <QList>
#include <QStringDecoder>

void ReadUserLines(const QByteArray& content, QStringList& errors,
                   const std::function<void(int number, const QString& line, const TRefuseLine& refuse)>& take)
{
    const QList<QByteArray> lines = content.split('\n');
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const int number = int(index + 1);
        const TRefuseLine refuse = [&errors, number](const QString& why) {
            errors << QStringLiteral("Line %1: %2").arg(number).arg(why);
        };
        QByteArray raw = lines[index];
        if (raw.endsWith('\r'))
            raw.chop(1);
        // Stateless, so a character cut short by the end of its line is an error there.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        const QString line = utf8(raw);
        if (utf8.hasError()) {
            refuse(QStringLiteral("it is not UTF-8 text."));
            continue;
        }
        // The trimmed copy only decides whether to skip; `take` gets the line with its spaces.
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        take(number, line, refuse);
    }
}
