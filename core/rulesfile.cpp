/*
 * Turns the text of a rules file into rules, a line at a time: the pattern is read first, then the
 * reply. The order matters, because the pattern sets the rule's kind and counts the regex's
 * groups, and the reply is checked against both. Each reader returns an error text, empty on
 * success, and fills the rule as it goes, so a rule is appended only after both succeed and a
 * half-filled one is dropped with its line.
 */
#include "rulesfile.h"

#include "byteregex.h"
#include "userlines.h"

#include <QRegularExpression>
#include <re2/re2.h>

namespace {

struct TPatternKind {
    const char16_t* prefix;
    TRule::Kind kind;
};
// Compared case by case with the pattern's start, so "Regex:" is no keyword. A pattern with none
// of these keeps the rule's default kind, Exact.
constexpr TPatternKind kKinds[] = {
    {u"prefix:", TRule::Kind::Prefix},
    {u"contains:", TRule::Kind::Contains},
    {u"regex:", TRule::Kind::Regex},
};

// Why the regex cannot be a rule's, or empty; `groups` its groups.
QString CheckRegex(const QByteArray& pattern, int* groups)
{
    // Compiled only to be checked; the rule keeps the pattern's text. "a*" is refused below
    // because it matches the empty text, while "a+" passes.
    const RE2 regex(re2::StringPiece(pattern.constData(), size_t(pattern.size())), RuleRegexOptions());
    if (!regex.ok())
        return QStringLiteral("the regex does not compile: %1.").arg(QString::fromStdString(regex.error()));
    // It would answer every read, the empty text between two bytes too.
    if (RE2::FullMatch("", regex))
        return QStringLiteral("the regex matches the empty text, so it would answer anything at all.");
    *groups = regex.NumberOfCapturingGroups();
    return {};
}

QString ReadPattern(const QString& text, TRule& rule, int* groups)
{
    // Only the keyword is cut off: "regex: OK" leaves " OK", and that space is part of the
    // pattern.
    QString rest = text;
    for (const TPatternKind& kind : kKinds) {
        const QString prefix = QString::fromUtf16(kind.prefix);
        if (text.startsWith(prefix)) {
            rule.kind = kind.kind;
            rest = text.mid(prefix.size());
            break;
        }
    }
    *groups = 0;
    if (rest.isEmpty())
        return QStringLiteral("the rule has no pattern after \"WHEN\".");
    if (rule.kind == TRule::Kind::Regex) {
        // Checked before toLatin1, which has no byte for a character above 0xFF and would quietly
        // change the regex.
        for (const QChar c : rest)
            if (c.unicode() > 0xFF)
                return QStringLiteral("the regex's character %1 has no single-byte form (write \\xHH for a byte).")
                    .arg(c);
        rule.pattern = rest.toLatin1();
        return CheckRegex(rule.pattern, groups);
    }
    const TEscapeText bytes = ParseEscapeText(rest);
    if (!bytes.Ok())
        return bytes.Message().replace(QStringLiteral("Not sent: t"), QStringLiteral("in the pattern, t"));
    // Empty bytes would be a prefix of every message and contained in each one.
    if (bytes.bytes.isEmpty())
        return QStringLiteral("the pattern stands for no bytes.");
    rule.pattern = bytes.bytes;
    return {};
}

QString ReadReply(QString text, TRule& rule, int groups)
{
    // The match must reach the line's end, so "a after b after 5" gives the reply "a after b" and
    // a delay of 5. The space before "after" is required: a reply of just "after 5" is sent as
    // text.
    static const QRegularExpression after(QStringLiteral("\\s+after\\s+(\\S+)$"));
    const QRegularExpressionMatch delay = after.match(text);
    if (delay.hasMatch()) {
        bool number = false;
        rule.delay = delay.captured(1).toLongLong(&number);
        // toLongLong takes "+5" as 5, so the sign is refused separately; a number too large for it
        // fails the conversion.
        if (!number || rule.delay < 0 || rule.delay > kLongestDelay || delay.captured(1).startsWith(u'+'))
            return QStringLiteral(
                       "\"after %1\" is not a delay in milliseconds from 0 to %2 (a reply that ends so writes "
                       "the space before \"after\" as \\x20).")
                .arg(delay.captured(1))
                .arg(kLongestDelay);
        text.truncate(delay.capturedStart());
    }
    if (text.isEmpty())
        return QStringLiteral("the rule has no reply after \"=>\".");
    rule.reply = ReadReplyText(text);
    const int highest = rule.reply.Highest();
    // Patterns other than a regex come with 0 groups, so a reply to them that takes \1 is refused
    // here.
    if (highest > groups) {
        if (rule.kind != TRule::Kind::Regex)
            return QStringLiteral("the reply takes \\%1, but only a regex: pattern has groups.").arg(highest);
        return QStringLiteral("the reply takes \\%1, but the regex has %2.")
            .arg(highest)
            .arg(groups == 0   ? QStringLiteral("no groups")
                 : groups == 1 ? QStringLiteral("1 group")
                               : QStringLiteral("%1 groups").arg(groups));
    }
    const TEscapeText trial = rule.reply.Trial();
    if (!trial.Ok())
        return trial.Message().replace(QStringLiteral("Not sent: t"), QStringLiteral("in the reply, t"));
    return {};
}

}  // namespace

TRulesFile ParseRulesFile(const QByteArray& content)
{
    // The lookahead keeps "WHENEVER" out and leaves the space after WHEN unconsumed. The arrow
    // needs that space in "WHEN => x", which is then reported as lacking a pattern, not an arrow.
    static const QRegularExpression when(QStringLiteral("^\\s*WHEN(?=\\s)"), QRegularExpression::CaseInsensitiveOption);
    // The first such arrow divides the line, so later ones belong to the reply; "a=>b" does not
    // divide it. The end-of-line case lets "WHEN PING =>" reach the error for an empty reply.
    static const QRegularExpression arrow(QStringLiteral("\\s=>(\\s|$)"));
    TRulesFile result;
    ReadUserLines(content, result.errors, [&](int number, const QString& line, const TRefuseLine& refuse) {
        const QRegularExpressionMatch start = when.match(line);
        if (!start.hasMatch()) {
            refuse(QStringLiteral("a rule begins with \"WHEN\": WHEN PATTERN => REPLY [after MS]."));
            return;
        }
        const QRegularExpressionMatch split = arrow.match(line, start.capturedEnd());
        if (!split.hasMatch()) {
            refuse(QStringLiteral("there is no \"=>\", with a space before it, between the pattern and the reply."));
            return;
        }
        TRule rule;
        rule.line = number;
        int groups = 0;
        QString error =
            ReadPattern(line.mid(start.capturedEnd(), split.capturedStart() - start.capturedEnd()).trimmed(), rule,
                        &groups);
        if (error.isEmpty())
            error = ReadReply(line.mid(split.capturedEnd()).trimmed(), rule, groups);
        if (!error.isEmpty()) {
            refuse(error);
            return;
        }
        result.rules.append(rule);
    });
    return result;
}
