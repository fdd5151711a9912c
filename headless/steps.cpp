/*
 * Reads the argument of a step word, checks it and either appends a step to TSteps or changes the
 * settings kept there. FindWord() finds a word's row in the table, and AddStep() calls the
 * function that row points to. The current time-out or interval is copied into a step when it is
 * added, so a later change leaves earlier steps alone. The functions answer with the reason for a
 * refusal, or with nullopt once the list or the settings have been changed.
 */
#include "steps.h"

#include "escapetext.h"
#include "expectation.h"
#include "hextext.h"
#include "userfile.h"

#include <QDir>
#include <algorithm>
#include <unistd.h>

namespace {

// The longest any wait, time-out or pause may be: an hour.
constexpr int kLongest = 3600 * 1000;
// A billion still fits an int, whose limit is 2,147,483,647, and has ten digits, the longest text
// Digits() takes.
constexpr int kMostPasses = 1000 * 1000 * 1000;

// Takes nothing but the digits 0 to 9, so "+5", "-1", "5 " and "1k" are refused. The limit of ten
// characters keeps toLongLong() from overflowing; the range check comes after it, in 64 bits, so
// that the cast to int loses nothing. Leading zeros count towards the ten.
std::optional<int> Digits(const QString& text, int least, int most)
{
    if (text.isEmpty() || text.size() > 10 ||
        !std::all_of(text.begin(), text.end(), [](QChar c) { return c >= u'0' && c <= u'9'; }))
        return std::nullopt;
    const qint64 value = text.toLongLong();
    if (value < least || value > most)
        return std::nullopt;
    return int(value);
}

// Seconds with at most three decimals, as milliseconds.
std::optional<int> Seconds(const QString& text)
{
    // "0.25" splits into "0" and "25"; the fraction is padded on the right to "250", which gives
    // 250 ms. ".5" is taken as 500 ms, while "5." and "0.0005" are refused.
    const qsizetype point = text.indexOf(u'.');
    const QString whole = point < 0 ? text : text.left(point);
    QString fraction = point < 0 ? QString() : text.mid(point + 1);
    if ((point >= 0 && fraction.isEmpty()) || fraction.size() > 3)
        return std::nullopt;
    // Each part is in range by itself, yet the sum needs its own check below: "3600.001" passes
    // here and is refused as 3,600,001 ms. A total of 0 is refused as well, since no expectation
    // could be met in no time.
    const std::optional<int> seconds = whole.isEmpty() && point >= 0 ? 0 : Digits(whole, 0, kLongest / 1000);
    const std::optional<int> thousandths = fraction.isEmpty() ? 0 : Digits(fraction.leftJustified(3, u'0'), 0, 999);
    if (!seconds || !thousandths || *seconds * 1000 + *thousandths == 0 || *seconds * 1000 + *thousandths > kLongest)
        return std::nullopt;
    return *seconds * 1000 + *thousandths;
}

// The parsers' messages can open with "Not sent: ", which does not fit a clause put after a step's
// name, and would be odd for an expectation.
QString Unsent(QString message)
{
    static const QString prefix = QStringLiteral("Not sent: ");
    if (message.startsWith(prefix))
        message.remove(0, prefix.size());
    return message;
}

// Sending no bytes is let through, expecting none is not. The time-out is stored for a Send too,
// although TStep gives it no meaning there.
std::optional<QString> AddBytes(TSteps& steps, TStepKind kind, const QByteArray& bytes, const QString& written)
{
    if (kind != TStepKind::Send && bytes.isEmpty())
        return QStringLiteral("an expectation of no bytes is met by anything: give what is expected.");
    TStep step;
    step.kind = kind;
    step.bytes = bytes;
    step.milliseconds = steps.settings.timeout;
    step.written = written;
    steps.steps.append(step);
    return std::nullopt;
}

// `after` joins the bytes once the text has been parsed, so the parser does not see the line
// ending that send-line adds.
std::optional<QString> AddEscaped(TSteps& steps, TStepKind kind, const QString& argument, const QString& written,
                                  const QByteArray& after = {})
{
    const TEscapeText text = ParseEscapeText(argument);
    if (!text.Ok())
        return Unsent(text.Message());
    return AddBytes(steps, kind, text.bytes + after, written);
}

// Unlike AddEscaped() it has no bytes to add after the text: a line ending has to be written out
// as 0D 0A.
std::optional<QString> AddHex(TSteps& steps, TStepKind kind, const QString& argument, const QString& written)
{
    const THexText text = ParseHexText(argument);
    if (!text.Ok())
        return Unsent(text.Message());
    return AddBytes(steps, kind, text.bytes, written);
}

std::optional<QString> AddFile(TSteps& steps, const QString& argument, const QString& written,
                               const TStepContext& context)
{
    if (argument.isEmpty())
        return QStringLiteral("no file is named.");
    // filePath() leaves an absolute path as it is: with the folder /t, "a.bin" becomes /t/a.bin
    // and "/x/a.bin" stays.
    const QString file = context.folder.isEmpty() ? argument : QDir(context.folder).filePath(argument);
    // Opened now, so that a missing file stops the run before anything
    // goes out rather than halfway through.
    QString error;
    const int fd = OpenUserFile(file, false, &error);
    if (fd < 0)
        return QStringLiteral("the file %1 cannot be read: %2").arg(file, error);
    ::close(fd);
    // The step keeps the path, not the bytes or the descriptor, so the file is opened anew when
    // the step runs.
    TStep step;
    step.kind = TStepKind::SendFile;
    step.file = file;
    step.written = written;
    steps.steps.append(step);
    return std::nullopt;
}

// The checks build on each other: the pattern has to be bytes before it can be tried as an
// expression, and valid before it can be asked whether it matches nothing. A pattern such as "a*"
// ends at that last check.
std::optional<QString> AddRegex(TSteps& steps, const QString& argument, const QString& written)
{
    const std::optional<QByteArray> pattern = PatternBytes(argument);
    if (!pattern)
        return QStringLiteral("the regular expression has a character that is no single byte; write it as \\xHH.");
    if (const QString fault = RegexFault(*pattern); !fault.isEmpty())
        return QStringLiteral("the regular expression is not valid: %1.").arg(fault);
    if (PatternMatchesEmpty(*pattern))
        return QStringLiteral("the regular expression matches no bytes at all, so anything meets it.");
    TStep step;
    step.kind = TStepKind::ExpectRegex;
    step.bytes = *pattern;
    step.milliseconds = steps.settings.timeout;
    step.written = written;
    steps.steps.append(step);
    return std::nullopt;
}

// After a send and an expect, "repeat 3" is added at index 2 with `first` 0, and `repeated`
// becomes 3, just past the repeat itself. The next repeat therefore starts at index 3 and does not
// nest this one.
std::optional<QString> AddRepeat(TSteps& steps, const QString& argument, const QString& written)
{
    const std::optional<int> passes = Digits(argument, 1, kMostPasses);
    if (!passes)
        return QStringLiteral("give the passes in all as a whole number from 1 to %1.").arg(kMostPasses);
    // Holds both for an empty list and for a repeat straight after another, which would have an
    // empty pass.
    if (steps.repeated == steps.steps.size())
        return QStringLiteral("there is no step before it to repeat.");
    TStep step;
    step.kind = TStepKind::Repeat;
    step.passes = *passes;
    step.first = steps.repeated;
    step.milliseconds = steps.settings.interval;
    step.written = written;
    steps.steps.append(step);
    steps.repeated = steps.steps.size();
    return std::nullopt;
}

std::optional<QString> AddSend(TSteps& steps, const QString& argument, const QString& written, const TStepContext&)
{
    return AddEscaped(steps, TStepKind::Send, argument, written);
}

std::optional<QString> AddSendHex(TSteps& steps, const QString& argument, const QString& written, const TStepContext&)
{
    return AddHex(steps, TStepKind::Send, argument, written);
}

std::optional<QString> AddSendLine(TSteps& steps, const QString& argument, const QString& written, const TStepContext&)
{
    return AddEscaped(steps, TStepKind::Send, argument, written, QByteArrayLiteral("\r\n"));
}

std::optional<QString> AddExpect(TSteps& steps, const QString& argument, const QString& written, const TStepContext&)
{
    return AddEscaped(steps, TStepKind::Expect, argument, written);
}

std::optional<QString> AddExpectHex(TSteps& steps, const QString& argument, const QString& written, const TStepContext&)
{
    return AddHex(steps, TStepKind::Expect, argument, written);
}

std::optional<QString> AddExpectRegex(TSteps& steps, const QString& argument, const QString& written,
                                      const TStepContext&)
{
    return AddRegex(steps, argument, written);
}

// Appends nothing, so a timeout has no number of its own in messages that count steps.
std::optional<QString> SetTimeout(TSteps& steps, const QString& argument, const QString&, const TStepContext&)
{
    const std::optional<int> timeout = Seconds(argument);
    if (!timeout)
        return QStringLiteral("give the seconds as a number above 0 and at most %1, such as 5 or 0.25.")
            .arg(kLongest / 1000);
    steps.settings.timeout = *timeout;
    return std::nullopt;
}

// Zero is allowed here, unlike in Seconds(): a wait or an interval of 0 ms is a pause left out.
std::optional<int> Milliseconds(const QString& argument)
{
    return Digits(argument, 0, kLongest);
}

QString MillisecondsWanted()
{
    return QStringLiteral("give the milliseconds as a whole number from 0 to %1.").arg(kLongest);
}

std::optional<QString> AddWait(TSteps& steps, const QString& argument, const QString& written, const TStepContext&)
{
    const std::optional<int> milliseconds = Milliseconds(argument);
    if (!milliseconds)
        return MillisecondsWanted();
    TStep step;
    step.kind = TStepKind::Wait;
    step.milliseconds = *milliseconds;
    step.written = written;
    steps.steps.append(step);
    return std::nullopt;
}

std::optional<QString> SetInterval(TSteps& steps, const QString& argument, const QString&, const TStepContext&)
{
    const std::optional<int> milliseconds = Milliseconds(argument);
    if (!milliseconds)
        return MillisecondsWanted();
    steps.settings.interval = *milliseconds;
    return std::nullopt;
}

std::optional<QString> AddRepeatStep(TSteps& steps, const QString& argument, const QString& written,
                                     const TStepContext&)
{
    return AddRepeat(steps, argument, written);
}

// The order of the rows is the order in which StepWordList() names the words. It does not matter
// for the lookup, which compares whole words, so "send" cannot be taken for "send-hex".
constexpr TStepWord kWords[] = {
    {"send", "TEXT", "Send TEXT, read with the escapes of Write with escapes (\\r \\n \\xHH \\{crc16-modbus} ...).",
     &AddSend},
    {"send-hex", "HEX", "Send the bytes HEX stands for (\"01 03 00 0A\", \"0x01 0x03\").", &AddSendHex},
    {"send-file", "FILE", "Send the bytes of FILE, streamed as the connection takes them (any size).", &AddFile},
    {"send-line", "TEXT", "Send TEXT as send does, then CR LF.", &AddSendLine},
    {"expect", "TEXT", "Wait until what arrived since the last expectation was met holds TEXT (escapes as send).",
     &AddExpect},
    {"expect-hex", "HEX", "The same for the bytes HEX stands for.", &AddExpectHex},
    {"expect-regex", "RE", "The same for a match of the regular expression RE (RE2 syntax, a byte a character).",
     &AddExpectRegex},
    {"timeout", "SECONDS", "The expectations after it fail when not met within SECONDS (default 5; 0.5 allowed).",
     &SetTimeout},
    {"wait", "MS", "Pause MS milliseconds; what arrives meanwhile is shown.", &AddWait},
    {"interval", "MS", "The repeats after it pause MS milliseconds between two passes (default 0).", &SetInterval},
    {"repeat", "N", "Run the steps before it, back to the last repeat, N times in all.", &AddRepeatStep},
};

}  // namespace

std::span<const TStepWord> Words()
{
    return kWords;
}

// The comparison is exact and minds the case: "Send" is not found. The pointer is into a constant
// table and stays valid for the whole run.
const TStepWord* FindWord(QStringView word)
{
    for (const TStepWord& each : kWords)
        if (word == QLatin1StringView(each.word))
            return &each;
    return nullptr;
}

// Of two commands with one name the first is found. The pointer is into the list the context
// points to, so it must be used before that list changes.
const TCommand* FindCommand(const TStepContext& context, QStringView name)
{
    if (!context.commands)
        return nullptr;
    for (const TCommand& command : *context.commands)
        if (command.name == name)
            return &command;
    return nullptr;
}

std::optional<QString> AddStep(TSteps& steps, const TStepWord& word, const QString& argument, const QString& written,
                               const TStepContext& context)
{
    return word.add(steps, argument, written, context);
}

QString StepWordList()
{
    QStringList words;
    for (const TStepWord& word : kWords)
        words << QString::fromLatin1(word.word);
    return words.join(QStringLiteral(", "));
}
