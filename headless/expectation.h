// Whether what arrived holds what a step expects: bytes as they are, or a
// match of a regular expression in RE2's syntax, which matches in time
// linear in the bytes searched whatever the pattern, so that a device's
// flood cannot make a pattern take exponential time. Bytes are matched one
// a character, as ISO 8859-1 maps them.
#pragma once

#include "steps.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QString>
#include <memory>
#include <optional>

namespace re2 {
class RE2;
}

// The pattern as bytes, nullopt for a character with no single-byte form.
std::optional<QByteArray> PatternBytes(const QString& pattern);
// Why RE2 refuses `pattern`, empty when it takes it.
QString RegexFault(const QByteArray& pattern);
bool PatternMatchesEmpty(const QByteArray& pattern);

class TExpectation {
public:
    // `step` is an Expect or ExpectRegex step.
    explicit TExpectation(const TStep& step);
    ~TExpectation();
    TExpectation(const TExpectation&) = delete;
    TExpectation& operator=(const TExpectation&) = delete;

    // The end of the first match in `bytes`, or -1. Bytes before `from`
    // were searched already, and are searched again only as far as a match
    // that ends after `from` could start in them.
    qsizetype Find(QByteArrayView bytes, qsizetype from = 0) const;

private:
    QByteArray bytes_;
    std::unique_ptr<re2::RE2> regex_;
};

// What arrived since the last expectation was met, at most `budget` bytes
// of it: the oldest go first, counted, so that a device that floods while
// nothing is expected costs no more memory than that.
class TArrived {
public:
    explicit TArrived(qsizetype budget) : budget_(budget) {}

    void Add(QByteArrayView bytes);
    QByteArrayView Bytes() const { return QByteArrayView(bytes_).sliced(start_); }
    // A match ended `end` bytes into Bytes(): what it covered is used.
    void Use(qsizetype end);
    // Bytes dropped unsearched to keep within the budget since the last Use.
    qint64 Dropped() const { return dropped_; }
    // Bytes Add has taken since the last Use or Searched, that a search
    // resumed from there has not seen.
    qsizetype Searched() const { return searched_; }
    void SetSearched() { searched_ = Bytes().size(); }

private:
    qsizetype budget_;
    QByteArray bytes_;
    qsizetype start_ = 0;
    qsizetype searched_ = 0;
    qint64 dropped_ = 0;
};

// Bytes as a message shows them: quoted text with \r \n \t \\ escapes when
// every byte is printable or one of those, else hex pairs.
QString ShownBytes(QByteArrayView bytes);
