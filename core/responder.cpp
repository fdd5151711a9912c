/*
 * Takes firings from the matcher through a rate limit, turns them into bytes and queues them by
 * due time; one single-shot timer then sends them. The hooks are called from SendDue alone, so
 * Message and Stream only add to Waiting_ and Notes_. Rules_, Limits_ and Fixed_ share one rule
 * index, which is why SetRules replaces them together and empties the queue that refers to them.
 */
#include "responder.h"

#include <algorithm>

TResponder::TResponder(THooks hooks, QObject* parent) : QObject(parent), Hooks_(std::move(hooks))
{
    Timer_.setSingleShot(true);
    connect(&Timer_, &QTimer::timeout, this, &TResponder::SendDue);
    Clock_.start();
}

TResponder::~TResponder() = default;

void TResponder::SetRules(const QList<TRule>& rules, bool framed)
{
    Rules_ = rules;
    Framed_ = framed;
    Matcher_ = Rules_.isEmpty() ? nullptr : std::make_unique<TRuleMatcher>(Rules_, !framed);
    Limits_.assign(size_t(Rules_.size()), TRateLimit(Rate_));
    Fixed_.clear();
    // A reply with groups gets an empty entry, which keeps the indexes in step; Fire builds its
    // bytes each time.
    for (const TRule& rule : Rules_)
        Fixed_.push_back(rule.reply.Highest() ? QByteArray() : rule.reply.Build({}).bytes);
    Waiting_.clear();
    Notes_.clear();
    Timer_.stop();
    emit CountsChanged();
}

// Every rule starts a fresh second, whatever it has already fired in the present one.
void TResponder::SetRate(int perSecond)
{
    Rate_ = perSecond;
    Limits_.assign(size_t(Rules_.size()), TRateLimit(Rate_));
}

QString TResponder::Name(int rule) const
{
    return QStringLiteral("rule %1").arg(Rules_[rule].line);
}

void TResponder::Message(QByteArrayView message)
{
    if (!On_ || !Matcher_)
        return;
    if (std::optional<TFiring> firing = Matcher_->Match(message))
        Fire(*firing);
}

void TResponder::Stream(QByteArrayView bytes)
{
    if (!On_ || !Matcher_)
        return;
    for (const TFiring& firing : Matcher_->Take(bytes))
        Fire(firing);
}

void TResponder::Reset()
{
    if (!Waiting_.empty())
        Tell(QStringLiteral("%1 replies of the rules not sent: the connection ended before their delay")
                 .arg(Waiting_.size()));
    Waiting_.clear();
    // A new matcher is how the stream's kept bytes are forgotten, so no match can span two
    // connections.
    if (Matcher_)
        Matcher_ = std::make_unique<TRuleMatcher>(Rules_, !Framed_);
}

void TResponder::Fire(const TFiring& firing)
{
    const qint64 now = Clock_.elapsed();
    const TRule& rule = Rules_[firing.rule];
    TRateLimit& limit = Limits_[size_t(firing.rule)];
    // A full queue is checked first, so such a firing uses up none of the rule's rate. It counts
    // as HeldFirst each time, so each one is told.
    const TRateLimit::Verdict verdict =
        Waiting_.size() >= kMostWaiting ? TRateLimit::Verdict::HeldFirst : limit.Admit(now);
    if (verdict != TRateLimit::Verdict::Fire) {
        ++HeldBack_;
        if (verdict == TRateLimit::Verdict::HeldFirst)
            Tell(Waiting_.size() >= kMostWaiting
                     ? QStringLiteral("%1 held back: %2 replies wait for their delay already")
                           .arg(Name(firing.rule))
                           .arg(kMostWaiting)
                     : QStringLiteral("%1 held back: it answers at most %2 times a second")
                           .arg(Name(firing.rule))
                           .arg(Rate_));
        return;
    }
    QByteArray bytes = Fixed_[size_t(firing.rule)];
    if (rule.reply.Highest()) {
        const TEscapeText built = rule.reply.Build(firing.groups);
        if (!built.Ok()) {
            Tell(QStringLiteral("%1 not answered: %2")
                     .arg(Name(firing.rule),
                          built.Message().replace(QStringLiteral("Not sent: t"), QStringLiteral("in the reply, t"))));
            return;
        }
        bytes = built.bytes;
    }
    const qint64 due = now + rule.delay;
    // Replies due at the same time keep the order they fired in. At 450, a reply without delay
    // goes ahead of one due at 500.
    const auto at = std::upper_bound(Waiting_.begin(), Waiting_.end(), due,
                                     [](qint64 value, const TWaiting& waiting) { return value < waiting.due; });
    Waiting_.insert(at, {due, firing.rule, bytes});
    Schedule();
}

void TResponder::Tell(const QString& text)
{
    Notes_ << text;
    Timer_.start(0);
}

void TResponder::Schedule()
{
    if (Waiting_.empty())
        return;
    // Notes are not to wait for a reply's delay, so any pending note makes the wait 0. A running
    // timer is only ever brought forward, never put off.
    const qint64 wait = Notes_.isEmpty() ? std::max<qint64>(0, Waiting_.front().due - Clock_.elapsed()) : 0;
    if (!Timer_.isActive() || Timer_.remainingTime() > wait)
        Timer_.start(int(wait));
}

void TResponder::SendDue()
{
    // The list is emptied before the hooks run, so a note added by one of them is kept for the
    // next round.
    for (const QString& note : std::exchange(Notes_, {}))
        Hooks_.note(note);
    // Read once, so replies falling due during the loop are left to Schedule and a later timeout.
    const qint64 now = Clock_.elapsed();
    while (!Waiting_.empty() && Waiting_.front().due <= now) {
        // Copied and removed before any hook runs, since a hook that led to Reset would clear the
        // queue.
        const TWaiting waiting = Waiting_.front();
        Waiting_.pop_front();
        if (!Hooks_.connected()) {
            Hooks_.note(QStringLiteral("%1 not answered: there is no connection").arg(Name(waiting.rule)));
            // Without a connection the reply is dropped, not put back.
            continue;
        }
        Hooks_.note(QStringLiteral("%1 answered").arg(Name(waiting.rule)));
        Hooks_.send(waiting.bytes);
        ++Answered_;
    }
    Schedule();
    emit CountsChanged();
}
