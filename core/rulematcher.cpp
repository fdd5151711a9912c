#include "rulematcher.h"

#include "byteregex.h"
#include "literalscan.h"

#include <re2/filtered_re2.h>
#include <re2/re2.h>
#include <re2/set.h>

#include <algorithm>
#include <climits>

namespace {

re2::StringPiece Piece(QByteArrayView bytes)
{
    return {bytes.data(), size_t(bytes.size())};
}

RE2::Options Options()
{
    RE2::Options options = RuleRegexOptions();
    // A thousand rules make one automaton larger than RE2's default allows.
    options.set_max_mem(qint64(256) << 20);
    return options;
}

std::string Expression(const TRule& rule, bool stream)
{
    const std::string literal = RE2::QuoteMeta(Piece(rule.pattern));
    switch (rule.kind) {
    case TRule::Kind::Exact:
        return stream ? literal : "\\A" + literal + "\\z";
    case TRule::Kind::Prefix:
        return "\\A" + literal;
    case TRule::Kind::Contains:
        return literal;
    case TRule::Kind::Regex:
        break;
    }
    return "(?:" + rule.pattern.toStdString() + ")";
}

}  // namespace

// Messages are matched without the set where every rule's kind allows:
// exact and prefix rules are one walk down a trie from the first byte,
// contains rules one pass of a literal scan, and a regex runs only when
// the literals it cannot match without are in the message (FilteredRE2's
// atoms, found by a scan of their own). The lowest rule found so far
// bounds which regexes are worth running at all.
struct TMessageScans {
    TMessageScans(const QList<TRule>& rules, const RE2::Options& options);
    int Lowest(QByteArrayView message, const std::vector<std::unique_ptr<RE2>>& each) const;

    bool built = true;
    std::unique_ptr<TLiteralScan> starts;
    std::vector<int> startRule;
    std::unique_ptr<TLiteralScan> contains;
    std::vector<int> containsRule;
    re2::FilteredRE2 filtered{2};
    std::vector<int> regexRule;
    std::unique_ptr<TLiteralScan> atoms;
    // The regexes that have no atoms, so run whatever the message.
    std::vector<int> unfiltered;
    // Scratch, so that a message costs no allocation.
    mutable std::vector<int> found;
    mutable std::vector<quint8> seen;
    mutable std::vector<int> potential;
};

TMessageScans::TMessageScans(const QList<TRule>& rules, const RE2::Options& options)
{
    std::vector<std::string> startLiterals;
    std::vector<bool> whole;
    std::vector<std::string> containsLiterals;
    for (int rule = 0; rule < int(rules.size()); ++rule) {
        const TRule& each = rules[rule];
        const std::string literal(each.pattern.constData(), size_t(each.pattern.size()));
        switch (each.kind) {
        case TRule::Kind::Exact:
        case TRule::Kind::Prefix:
            startLiterals.push_back(literal);
            whole.push_back(each.kind == TRule::Kind::Exact);
            startRule.push_back(rule);
            break;
        case TRule::Kind::Contains:
            containsLiterals.push_back(literal);
            containsRule.push_back(rule);
            break;
        case TRule::Kind::Regex: {
            int id = 0;
            if (filtered.Add(Expression(each, false), options, &id) != RE2::NoError)
                built = false;
            regexRule.push_back(rule);
            break;
        }
        }
    }
    starts = std::make_unique<TLiteralScan>(startLiterals, TLiteralScan::Mode::Anchored, false, whole);
    contains = std::make_unique<TLiteralScan>(containsLiterals, TLiteralScan::Mode::Anywhere, false);
    std::vector<std::string> atomLiterals;
    if (!regexRule.empty()) {
        filtered.Compile(&atomLiterals);
        filtered.AllPotentials({}, &unfiltered);
    }
    atoms = std::make_unique<TLiteralScan>(atomLiterals, TLiteralScan::Mode::Anywhere, true);
    seen.assign(atomLiterals.size(), 0);
    built = built && starts->Built() && contains->Built() && atoms->Built();
}

int TMessageScans::Lowest(QByteArrayView message, const std::vector<std::unique_ptr<RE2>>& each) const
{
    int lowest = INT_MAX;
    const auto [start, exact] = starts->LowestAnchored(message);
    if (start >= 0)
        lowest = startRule[size_t(start)];
    if (exact >= 0)
        lowest = std::min(lowest, startRule[size_t(exact)]);
    if (const int found = contains->Lowest(message); found >= 0)
        lowest = std::min(lowest, containsRule[size_t(found)]);
    if (regexRule.empty() || regexRule.front() > lowest)
        return lowest;
    found.clear();
    atoms->All(message, &found, &seen);
    const std::vector<int>* candidates = &unfiltered;
    if (!found.empty()) {
        filtered.AllPotentials(found, &potential);
        candidates = &potential;
    }
    for (const int id : *candidates) {
        const int rule = regexRule[size_t(id)];
        if (rule > lowest)
            break;
        if (RE2::PartialMatch(Piece(message), *each[size_t(rule)]))
            return rule;
    }
    return lowest;
}

// The stream is searched by the set only where its literals say a rule
// may match: most reads hold none of them. Every rule's literal (for an
// exact, prefix or contains rule) and every regex's atoms are looked for
// in one scan each; the rules they leave are each a candidate, tried on
// its own when they are few. A rule the scans rule out cannot match.
struct TStreamScans {
    TStreamScans(const QList<TRule>& rules, const RE2::Options& options);
    // The rules that may match somewhere in `text`, in order; false when
    // too many may, so that the set should look.
    bool Candidates(QByteArrayView text, std::vector<int>* candidates) const;

    static constexpr size_t kFewest = 16;
    bool built = true;
    std::unique_ptr<TLiteralScan> literals;
    std::vector<int> literalRule;
    re2::FilteredRE2 filtered{2};
    std::vector<int> regexRule;
    std::unique_ptr<TLiteralScan> atoms;
    mutable std::vector<int> found;
    mutable std::vector<quint8> seen;
    mutable std::vector<quint8> seenAtoms;
    mutable std::vector<int> potential;
};

TStreamScans::TStreamScans(const QList<TRule>& rules, const RE2::Options& options)
{
    std::vector<std::string> literalTexts;
    for (int rule = 0; rule < int(rules.size()); ++rule) {
        const TRule& each = rules[rule];
        if (each.kind == TRule::Kind::Regex) {
            int id = 0;
            if (filtered.Add(Expression(each, true), options, &id) != RE2::NoError)
                built = false;
            regexRule.push_back(rule);
        } else {
            literalTexts.emplace_back(each.pattern.constData(), size_t(each.pattern.size()));
            literalRule.push_back(rule);
        }
    }
    literals = std::make_unique<TLiteralScan>(literalTexts, TLiteralScan::Mode::Anywhere, false);
    seen.assign(literalTexts.size(), 0);
    std::vector<std::string> atomTexts;
    if (!regexRule.empty())
        filtered.Compile(&atomTexts);
    atoms = std::make_unique<TLiteralScan>(atomTexts, TLiteralScan::Mode::Anywhere, true);
    seenAtoms.assign(atomTexts.size(), 0);
    built = built && literals->Built() && atoms->Built();
}

bool TStreamScans::Candidates(QByteArrayView text, std::vector<int>* candidates) const
{
    candidates->clear();
    found.clear();
    literals->All(text, &found, &seen);
    for (const int index : found)
        candidates->push_back(literalRule[size_t(index)]);
    if (!regexRule.empty()) {
        found.clear();
        atoms->All(text, &found, &seenAtoms);
        filtered.AllPotentials(found, &potential);
        for (const int id : potential)
            candidates->push_back(regexRule[size_t(id)]);
    }
    if (candidates->size() > kFewest)
        return false;
    std::sort(candidates->begin(), candidates->end());
    return true;
}

struct TRuleMatcher::TCompiled {
    std::unique_ptr<RE2::Set> set;
    std::vector<std::unique_ptr<RE2>> each;
    // Whether `set` could not be built or ran out of memory: each rule is
    // then tried on its own, slower but as right.
    bool alone = false;
    // For messages; null for the stream or when a scan would be too large.
    std::unique_ptr<TMessageScans> scans;
    // For the stream, likewise.
    std::unique_ptr<TStreamScans> streamScans;
};

TRuleMatcher::TRuleMatcher(const QList<TRule>& rules, bool stream)
    : Rules_(rules), Compiled_(std::make_unique<TCompiled>())
{
    const RE2::Options options = Options();
    Compiled_->set = std::make_unique<RE2::Set>(options, RE2::UNANCHORED);
    for (const TRule& rule : Rules_) {
        const std::string expression = Expression(rule, stream);
        Compiled_->each.push_back(std::make_unique<RE2>(expression, options));
        if (Compiled_->set->Add(expression, nullptr) < 0)
            Compiled_->alone = true;
        if (rule.kind == TRule::Kind::Regex)
            Keep_ = std::max(Keep_, kStreamWindow);
        else
            Keep_ = std::max(Keep_, rule.pattern.size() - 1);
    }
    if (!Compiled_->alone && !Compiled_->set->Compile())
        Compiled_->alone = true;
    if (!stream) {
        Compiled_->scans = std::make_unique<TMessageScans>(Rules_, options);
        if (!Compiled_->scans->built)
            Compiled_->scans.reset();
    } else {
        Compiled_->streamScans = std::make_unique<TStreamScans>(Rules_, options);
        if (!Compiled_->streamScans->built)
            Compiled_->streamScans.reset();
    }
}

TRuleMatcher::~TRuleMatcher() = default;

std::vector<int> TRuleMatcher::Candidates(QByteArrayView text) const
{
    std::vector<int> found;
    if (!Compiled_->alone) {
        RE2::Set::ErrorInfo error{};
        if (Compiled_->set->Match(Piece(text), &found, &error) || error.kind == RE2::Set::kNoError) {
            std::sort(found.begin(), found.end());
            return found;
        }
        found.clear();
    }
    for (int rule = 0; rule < int(Compiled_->each.size()); ++rule)
        if (RE2::PartialMatch(Piece(text), *Compiled_->each[size_t(rule)]))
            found.push_back(rule);
    return found;
}

std::optional<TRuleMatcher::TFound> TRuleMatcher::Find(int rule, QByteArrayView text, QList<QByteArray>* groups) const
{
    const RE2& regex = *Compiled_->each[size_t(rule)];
    const int count = groups ? regex.NumberOfCapturingGroups() : 0;
    std::vector<re2::StringPiece> parts(size_t(count) + 1);
    if (!regex.Match(Piece(text), 0, size_t(text.size()), RE2::UNANCHORED, parts.data(), count + 1))
        return std::nullopt;
    if (groups) {
        groups->clear();
        for (int i = 1; i <= count; ++i)
            groups->append(QByteArray(parts[size_t(i)].data(), qsizetype(parts[size_t(i)].size())));
    }
    const qsizetype start = parts[0].data() - text.data();
    return TFound{rule, start, start + qsizetype(parts[0].size())};
}

std::optional<TFiring> TRuleMatcher::Match(QByteArrayView message) const
{
    int rule = INT_MAX;
    if (Compiled_->scans) {
        rule = Compiled_->scans->Lowest(message, Compiled_->each);
    } else if (const std::vector<int> candidates = Candidates(message); !candidates.empty()) {
        rule = candidates.front();
    }
    if (rule == INT_MAX)
        return std::nullopt;
    TFiring firing{rule, {}};
    if (Rules_[firing.rule].reply.Highest() > 0)
        Find(firing.rule, message, &firing.groups);
    return firing;
}

QList<TFiring> TRuleMatcher::Take(QByteArrayView bytes)
{
    QList<TFiring> firings;
    Window_.append(bytes);
    qsizetype at = 0;
    while (at < Window_.size()) {
        const QByteArrayView text = QByteArrayView(Window_).sliced(at);
        std::optional<TFound> first;
        std::vector<int> candidates;
        if (!Compiled_->streamScans || !Compiled_->streamScans->Candidates(text, &candidates))
            candidates = Candidates(text);
        for (const int rule : candidates) {
            if (!Anchored_ && Rules_[rule].kind == TRule::Kind::Prefix)
                continue;
            const std::optional<TFound> found = Find(rule, text, nullptr);
            if (found && (!first || found->start < first->start))
                first = found;
        }
        if (!first)
            break;
        TFiring firing{first->rule, {}};
        if (Rules_[firing.rule].reply.Highest() > 0)
            Find(firing.rule, text, &firing.groups);
        firings.append(firing);
        // A match of no bytes takes one, so that the search moves on.
        at += std::max(first->end, first->start + 1);
        Anchored_ = true;
    }
    Window_.remove(0, at);
    if (Window_.size() > Keep_) {
        Window_.remove(0, Window_.size() - Keep_);
        Anchored_ = false;
    }
    return firings;
}
