/*
 * ReadReplyText notes where each group reference stands, and Build and Trial put bytes or zeros
 * there before the escape parser sees the text. Both rely on the positions being ascending and
 * each reference being two characters long.
 */
#include "replytext.h"

int TReplyText::Highest() const
{
    int highest = 0;
    for (const auto& [group, at] : groups)
        highest = std::max(highest, group);
    return highest;
}

TEscapeText TReplyText::Build(const QList<QByteArray>& bytes) const
{
    if (groups.isEmpty())
        return ParseEscapeText(text);
    QString built;
    qsizetype from = 0;
    for (const auto& [group, at] : groups) {
        // For a\1b the reference is at 1: "a" is copied, then the group's escapes, and `from`
        // becomes 3. A group missing from `bytes` adds nothing.
        built += QStringView(text).sliced(from, at - from);
        // As escapes, so that any byte a group took goes back as it came.
        for (const char byte : bytes.value(group - 1))
            built += QStringLiteral("\\x%1").arg(quint8(byte), 2, 16, QLatin1Char('0'));
        from = at + 2;
    }
    built += QStringView(text).sliced(from);
    return ParseEscapeText(built);
}

TEscapeText TReplyText::Trial() const
{
    QString trial = text;
    for (const auto& [group, at] : groups)
        trial.replace(at, 2, QStringLiteral("00"));
    return ParseEscapeText(trial);
}

TReplyText ReadReplyText(const QString& text)
{
    TReplyText reply{text, {}};
    for (qsizetype at = 0; at + 1 < text.size(); ++at) {
        if (text[at] != u'\\')
            continue;
        const QChar next = text[at + 1];
        // Pairs are read from the left, so in \\1 the second backslash belongs to the first and
        // the 1 is plain text.
        if (next >= u'1' && next <= u'9')
            reply.groups.append({next.unicode() - '0', at});
        // Whatever follows the backslash is its escape's, a backslash too.
        ++at;
    }
    return reply;
}
