/*
 * Turns a script's text into steps added to those the caller already has. Lines are decoded,
 * trimmed and skipped when blank or a comment. What is left is looked up whole as a command's name
 * first, then split into a word and an argument for AddStep().
 */
#include "script.h"

#include <QStringDecoder>

namespace {

bool IsSpace(QChar c)
{
    return c == u' ' || c == u'\t';
}

}  // namespace

QString AddScript(TSteps& steps, const QByteArray& content, const QString& name, const TStepContext& context)
{
    TSteps added = steps;
    const QList<QByteArray> lines = content.split('\n');
    for (qsizetype index = 0; index < lines.size(); ++index) {
        const QString where = QStringLiteral("%1 line %2").arg(name).arg(index + 1);
        QByteArray raw = lines[index];
        if (raw.endsWith('\r'))
            raw.chop(1);
        // Stateless makes a character cut short by the line's end an error of this very line.
        QStringDecoder utf8(QStringDecoder::Utf8, QStringConverter::Flag::Stateless);
        const QString line = utf8(raw);
        if (utf8.hasError())
            return QStringLiteral("%1: it is not UTF-8 text.").arg(where);
        qsizetype begin = 0;
        while (begin < line.size() && IsSpace(line[begin]))
            ++begin;
        qsizetype end = line.size();
        while (end > begin && IsSpace(line[end - 1]))
            --end;
        if (begin == end || line[begin] == u'#')
            continue;
        const QString text = line.mid(begin, end - begin);
        const QString written = QStringLiteral("%1: %2").arg(where, text);
        // Asked before the step words, so a command named "wait 10" hides that step.
        if (const TCommand* command = FindCommand(context, text)) {
            TStep step;
            step.bytes = command->bytes;
            step.written = written;
            added.steps.append(step);
            continue;
        }
        qsizetype wordEnd = 0;
        while (wordEnd < text.size() && !IsSpace(text[wordEnd]))
            ++wordEnd;
        qsizetype argument = wordEnd;
        while (argument < text.size() && IsSpace(text[argument]))
            ++argument;
        const TStepWord* word = FindWord(QStringView(text).left(wordEnd));
        if (!word)
            return QStringLiteral("%1: \"%2\" is neither a step (%3) nor a command of the commands file.")
                .arg(where, text.left(wordEnd), StepWordList());
        if (const std::optional<QString> fault = AddStep(added, *word, text.mid(argument), written, context))
            return QStringLiteral("%1: %2").arg(where, *fault);
    }
    steps = added;
    return {};
}
