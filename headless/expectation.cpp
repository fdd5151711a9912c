#include "expectation.h"

#include "byteregex.h"

#include <re2/re2.h>

namespace {

re2::StringPiece Piece(QByteArrayView bytes)
{
    return re2::StringPiece(bytes.data(), size_t(bytes.size()));
}

bool Printable(char c)
{
    const auto u = static_cast<unsigned char>(c);
    return (u >= 0x20 && u < 0x7F) || c == '\r' || c == '\n' || c == '\t';
}

}  // namespace

std::optional<QByteArray> PatternBytes(const QString& pattern)
{
    for (const QChar c : pattern)
        if (c.unicode() > 0xFF)
            return std::nullopt;
    return pattern.toLatin1();
}

QString RegexFault(const QByteArray& pattern)
{
    const re2::RE2 regex(Piece(pattern), ByteRegexOptions());
    return regex.ok() ? QString() : QString::fromStdString(regex.error());
}

bool PatternMatchesEmpty(const QByteArray& pattern)
{
    const re2::RE2 regex(Piece(pattern), ByteRegexOptions());
    return re2::RE2::PartialMatch(re2::StringPiece(), regex);
}

TExpectation::TExpectation(const TStep& step)
{
    if (step.kind == TStepKind::ExpectRegex)
        regex_ = std::make_unique<re2::RE2>(Piece(step.bytes), ByteRegexOptions());
    else
        bytes_ = step.bytes;
}

TExpectation::~TExpectation() = default;

qsizetype TExpectation::Find(QByteArrayView bytes, qsizetype from) const
{
    if (regex_) {
        // A pattern's match may start anywhere: searched whole, which the
        // budget of TArrived bounds.
        re2::StringPiece match;
        if (!regex_->Match(Piece(bytes), 0, size_t(bytes.size()), re2::RE2::UNANCHORED, &match, 1))
            return -1;
        return qsizetype(match.data() - bytes.data()) + qsizetype(match.size());
    }
    const qsizetype start = std::max<qsizetype>(0, from - bytes_.size() + 1);
    const qsizetype at = bytes.indexOf(QByteArrayView(bytes_), start);
    return at < 0 ? -1 : at + bytes_.size();
}

void TArrived::Add(QByteArrayView bytes)
{
    bytes_.append(bytes);
    const qsizetype held = bytes_.size() - start_;
    if (held > budget_) {
        const qsizetype drop = held - budget_;
        start_ += drop;
        dropped_ += drop;
        searched_ = std::max<qsizetype>(0, searched_ - drop);
    }
    // Dropped bytes are let go of in one move once they are most of the
    // buffer, so that dropping costs no copy per chunk.
    if (start_ > budget_) {
        bytes_.remove(0, start_);
        start_ = 0;
    }
}

void TArrived::Use(qsizetype end)
{
    start_ += end;
    searched_ = 0;
    dropped_ = 0;
    if (start_ == bytes_.size()) {
        bytes_.clear();
        start_ = 0;
    }
}

QString ShownBytes(QByteArrayView bytes)
{
    if (!std::all_of(bytes.begin(), bytes.end(), Printable))
        return QString::fromLatin1(bytes.toByteArray().toHex(' '));
    QString text = QStringLiteral("\"");
    for (const char c : bytes) {
        switch (c) {
        case '\r':
            text += QStringLiteral("\\r");
            break;
        case '\n':
            text += QStringLiteral("\\n");
            break;
        case '\t':
            text += QStringLiteral("\\t");
            break;
        case '\\':
            text += QStringLiteral("\\\\");
            break;
        default:
            text += QLatin1Char(c);
        }
    }
    return text + u'"';
}
