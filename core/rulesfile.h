// A file of reply rules: plain UTF-8 text, one rule a line,
//     WHEN PATTERN => REPLY [after MS]
// PATTERN escapes text the received bytes must be (exactly), or after
// "prefix:" begin with, after "contains:" hold, after "regex:" match as RE2
// reads a regular expression, byte by byte (Latin-1, "." any byte); REPLY as replytext.h
// reads it, sent MS milliseconds later when "after MS" ends the line (a
// reply that ends so itself writes the space as \x20). The spaces around
// "=>" are left out. A line whose first character other than a space is
// "#" is a comment; blank lines are left out. A malformed line is reported
// with its number and left out; the rest still loads. A rule is known by
// its line's number.
#pragma once

#include "replytext.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <QStringList>

struct TRule {
    enum class Kind : quint8 { Exact, Prefix, Contains, Regex };
    int line = 0;
    Kind kind = Kind::Exact;
    // The bytes, or the regex in Latin-1.
    QByteArray pattern;
    TReplyText reply;
    qint64 delay = 0;
};

struct TRulesFile {
    QList<TRule> rules;
    // One for each line left out, naming its line number.
    QStringList errors;
};

inline constexpr qint64 kLongestDelay = 3'600'000;

TRulesFile ParseRulesFile(const QByteArray& content);
