/*
 * Each line is cut at its first "=": the left side gives an optional key and a name, the right
 * side goes through the escape parser. ReadUserLines hands the lines to the lambda, which either
 * refuses a line and returns or appends one command, so a refusal never stops the lines that
 * follow.
 */
#include "commandsfile.h"

#include "escapetext.h"
#include "userlines.h"

#include <QRegularExpression>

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
    // The length is checked first, so toInt gets two digits at most and cannot overflow. "012"
    // fails here, "13" at the range check below.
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
    ReadUserLines(content, result.errors, [&](int, const QString& line, const TRefuseLine& refuse) {
        const qsizetype equals = line.indexOf(u'=');
        if (equals < 0) {
            refuse(QStringLiteral("there is no \"=\" between the name and the text."));
            return;
        }
        QString name = line.left(equals).trimmed();
        const int key = KeyPrefix(name);
        if (key == kUnknownKey) {
            refuse(QStringLiteral("%1 is not a key a command can be bound to: F1 to F12 are.")
                       .arg(name.section(u':', 0, 0).trimmed()));
            return;
        }
        if (name.isEmpty()) {
            refuse(QStringLiteral("the command has no name before \"=\"."));
            return;
        }
        if (key && bound[key]) {
            refuse(QStringLiteral("F%1 is bound to a command already.").arg(key));
            return;
        }
        const TEscapeText text = ParseEscapeText(line.mid(equals + 1).trimmed());
        // Message() starts each refusal with "Not sent: the", which becomes "in the text, the"
        // here; rewording those messages would leave this replacement without effect.
        if (!text.Ok()) {
            // The position as counted in the text after "=".
            refuse(text.Message().replace(QStringLiteral("Not sent: t"), QStringLiteral("in the text, t")));
            return;
        }
        // A refused line has returned by now, so its key stays free for a later one. Without a key
        // this writes false to bound[0].
        bound[key] = key != 0;
        result.commands.append({name, text.bytes, key});
    });
    return result;
}
