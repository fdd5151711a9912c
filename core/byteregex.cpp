/*
 * The rule options start from the general ones, so a change to the general set reaches both.
 */
#include "byteregex.h"

RE2::Options ByteRegexOptions()
{
    RE2::Options options;
    options.set_encoding(RE2::Options::EncodingLatin1);
    options.set_log_errors(false);
    return options;
}

RE2::Options RuleRegexOptions()
{
    RE2::Options options = ByteRegexOptions();
    options.set_dot_nl(true);
    return options;
}
