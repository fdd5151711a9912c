#include "commandsfile.h"

#include "escapetext.h"

#include <QRegularExpression>
#include <QStringDecoder>

namespace {

constexpr int kNoKey = 0;
constexpr int kUnknownKey = -1;

// An F-key prefix: F1: to F12:, in either case. One that names a key there
// is none of (F0:, F13:, F012:) is told, not taken into the command's name.
int KeyPrefix(QString& name)
{
    static const QRegularExpression prefix(QStringLiteral("^[Ff]([0-9]+)\\s*:\\s*"));
    const QRegularExpressionMatch match = prefix.match(name);
    if (!match.hasMatch())
        return kNoKey;
    const QString digits = match.captured(1);
    const int key = digits.size() <= 2 && !digits.startsWith(u'0') ? digits.toInt() : kUnknownKey;
    if (key < 1 || key > 12)
        return kUnknownKey;
    name = name.mid(match.capturedLength());
    return key;
}

}  // namespace

TCommandsFile ParseCommandsFile(const QByteArray& content)
{
    TCommandsFile result;
    bool bound[13] = {};
    const QList<QByteArray> lines = content.split('\n');
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const qsizetype number = index + 1;
        const auto refuse = [&result, number](const QString& why) {
            result.errors << QStringLiteral("Line %1: %2").arg(number).arg(why);
        };
        QByteArray raw = lines[index];
        if (raw.endsWith('\r'))
            raw.chop(1);
        QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        const QString line = utf8(raw);
        if (utf8.hasError()) {
            refuse(QStringLiteral("it is not UTF-8 text."));
            continue;
        }
        const QString trimmed = line.trimmed();
        if (trimmed.isEmpty() || trimmed.startsWith(u'#'))
            continue;
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) {
            refuse(QStringLiteral("there is no \"=\" between the name and the text."));
            continue;
        }
        QString name = line.left(equals).trimmed();
        const int key = KeyPrefix(name);
        if (key == kUnknownKey) {
            refuse(QStringLiteral("%1 is not a key a command can be bound to: F1 to F12 are.")
                       .arg(name.section(u':', 0, 0).trimmed()));
            continue;
        }
        if (name.isEmpty()) {
            refuse(QStringLiteral("the command has no name before \"=\"."));
            continue;
        }
        if (key && bound[key]) {
            refuse(QStringLiteral("F%1 is bound to a command already.").arg(key));
            continue;
        }
        const TEscapeText text = ParseEscapeText(line.mid(equals + 1).trimmed());
        if (!text.Ok()) {
            // The position as counted in the text after "=".
            refuse(text.Message().replace(QStringLiteral("Not sent: t"), QStringLiteral("in the text, t")));
            continue;
        }
        bound[key] = key != 0;
        result.commands.append({name, text.bytes, key});
    }
    return result;
}
