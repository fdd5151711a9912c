// Reply rules at work: each message (or the stream) matched, the reply
// built and sent when its delay is up, at most a rate a second for each
// rule, each firing and each hold told in words. Replies are sent from a
// timer, never from inside the reception that called for them.
#pragma once

#include "ratelimit.h"
#include "rulematcher.h"

#include <QElapsedTimer>
#include <QObject>
#include <QTimer>
#include <deque>
#include <functional>
#include <memory>

class TResponder : public QObject {
    Q_OBJECT
public:
    // The most replies that may wait for their delay at once.
    static constexpr qsizetype kMostWaiting = 10000;

    struct THooks {
        // Whether a reply can be sent now.
        std::function<bool()> connected;
        // Sends a reply as it stands.
        std::function<void(const QByteArray&)> send;
        // A line for the session log.
        std::function<void(const QString&)> note;
    };

    explicit TResponder(THooks hooks, QObject* parent = nullptr);
    ~TResponder() override;

    // The rules from now on, matched against messages or the stream; none
    // turns them off.
    void SetRules(const QList<TRule>& rules, bool framed);
    const QList<TRule>& Rules() const { return Rules_; }
    bool Loaded() const { return !Rules_.isEmpty(); }
    void SetOn(bool on) { On_ = on; }
    bool On() const { return On_; }
    void SetRate(int perSecond);
    int Rate() const { return Rate_; }

    // A whole message, or more of the stream.
    void Message(QByteArrayView message);
    void Stream(QByteArrayView bytes);
    // A connection ended or began: replies still waiting are dropped (and
    // told), and the stream starts again.
    void Reset();

    qint64 Answered() const { return Answered_; }
    qint64 HeldBack() const { return HeldBack_; }

signals:
    void CountsChanged();

private:
    struct TWaiting {
        qint64 due;
        int rule;
        QByteArray bytes;
    };
    void Fire(const TFiring& firing);
    // Told from the timer too: a note from inside the reception would come
    // between the bytes and those who follow them.
    void Tell(const QString& text);
    void SendDue();
    void Schedule();
    QString Name(int rule) const;

    THooks Hooks_;
    QList<TRule> Rules_;
    bool Framed_ = false;
    bool On_ = true;
    int Rate_ = TRateLimit::kDefault;
    std::unique_ptr<TRuleMatcher> Matcher_;
    std::vector<TRateLimit> Limits_;
    // Each rule's reply when it takes no group, built once.
    std::vector<QByteArray> Fixed_;
    // In the order they are due.
    std::deque<TWaiting> Waiting_;
    QStringList Notes_;
    QTimer Timer_;
    QElapsedTimer Clock_;
    qint64 Answered_ = 0;
    qint64 HeldBack_ = 0;
};
