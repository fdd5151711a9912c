// Which reply rule received bytes call for, in time linear in the bytes
// whatever the patterns (RE2 has no backtracking), and in one pass over the
// bytes for all the rules at once.
//
// Messages: the first rule, in the file's order, that the whole message
// matches. The stream (no framing): each match in the order the bytes
// came, found across reads; a match takes the bytes up to its end, and the
// next is looked for after them, so a request is answered once. In the
// stream "prefix:" means right after the previous match (or the start),
// an exact pattern is found anywhere as "contains:" is, and a regex is
// looked for within the last kStreamWindow bytes not yet matched.
#pragma once

#include "rulesfile.h"

#include <QByteArray>
#include <QList>
#include <memory>
#include <optional>
#include <vector>

namespace re2 {
class RE2;
}

struct TFiring {
    // An index into the rules.
    int rule = -1;
    // What the regex's groups took, \1 first.
    QList<QByteArray> groups;
};

class TRuleMatcher {
public:
    static constexpr qsizetype kStreamWindow = 4096;

    TRuleMatcher(const QList<TRule>& rules, bool stream);
    ~TRuleMatcher();
    TRuleMatcher(const TRuleMatcher&) = delete;
    TRuleMatcher& operator=(const TRuleMatcher&) = delete;

    std::optional<TFiring> Match(QByteArrayView message) const;
    // More of the stream.
    QList<TFiring> Take(QByteArrayView bytes);

private:
    struct TFound {
        int rule;
        qsizetype start;
        qsizetype end;
    };
    // The rules that match somewhere in `text`.
    std::vector<int> Candidates(QByteArrayView text) const;
    std::optional<TFound> Find(int rule, QByteArrayView text, QList<QByteArray>* groups) const;

    QList<TRule> Rules_;
    struct TCompiled;
    std::unique_ptr<TCompiled> Compiled_;
    QByteArray Window_;
    // Whether the window starts where the last match ended.
    bool Anchored_ = true;
    qsizetype Keep_ = 0;
};
