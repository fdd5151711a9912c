// A rules file as any editor or program may leave it, regexes a user may
// type among its lines: every line is a rule, a comment, blank, or told
// with its number; a rule's reply takes only groups its regex has; and the
// rules match the file's own bytes, framed and as a stream, without fault.
#include "fuzzinput.h"
#include "rulematcher.h"
#include "rulesfile.h"

#include <cstdio>
#include <cstdlib>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    const QByteArray content(reinterpret_cast<const char*>(data), qsizetype(size));
    const TRulesFile parsed = ParseRulesFile(content);
    const qsizetype lines = content.count('\n') + 1;
    FUZZ_CHECK(parsed.rules.size() + parsed.errors.size() <= lines);
    int previous = 0;
    for (const TRule& rule : parsed.rules) {
        FUZZ_CHECK(rule.line > previous && rule.line <= lines);
        previous = rule.line;
        FUZZ_CHECK(!rule.pattern.isEmpty());
        FUZZ_CHECK(rule.kind == TRule::Kind::Regex || rule.reply.Highest() == 0);
        FUZZ_CHECK(rule.delay >= 0 && rule.delay <= kLongestDelay);
        FUZZ_CHECK(rule.reply.Trial().Ok());
    }
    for (const QString& error : parsed.errors)
        FUZZ_CHECK(error.startsWith(QStringLiteral("Line ")));
    if (parsed.rules.isEmpty())
        return 0;
    const TRuleMatcher messages(parsed.rules, false);
    if (const std::optional<TFiring> firing = messages.Match(content)) {
        FUZZ_CHECK(firing->rule >= 0 && firing->rule < parsed.rules.size());
        FUZZ_CHECK(firing->groups.size() >= parsed.rules[firing->rule].reply.Highest());
    }
    TRuleMatcher stream(parsed.rules, true);
    // In two reads split in the middle, as the network may cut.
    for (const QByteArrayView read :
         {QByteArrayView(content).first(size / 2), QByteArrayView(content).sliced(size / 2)})
        for (const TFiring& firing : stream.Take(read))
            FUZZ_CHECK(firing.rule >= 0 && firing.rule < parsed.rules.size());
    return 0;
}
