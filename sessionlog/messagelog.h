// The session log's rows for received bytes, one per message when a
// framing is set: each with the time its first byte came, the response
// time after a send, and a note when its checksum fails or it is not
// whole. Everything else passes to the log as it came; the bytes are the
// messages' exactly, whatever the reads that brought them.
#pragma once

#include "framer.h"
#include "sessiontap.h"

#include <QObject>
#include <QTimer>
#include <functional>
#include <memory>

class TMessageLog : public QObject, public TSessionObserver {
    Q_OBJECT
public:
    // `log` is not owned and outlives this.
    TMessageLog(TSessionObserver* log, QObject* parent);
    ~TMessageLog() override;

    // From now on; what was pending goes to the log first, as it is.
    void SetSpec(const TFraming& framing);
    const TFraming& Framing() const { return Framing_; }
    qint64 Messages() const { return Messages_; }
    qint64 Failed() const { return Failed_; }

    // Each message as it ends, when framed.
    std::function<void(const TMessage&, TCheckResult)> onMessage;
    // Received bytes as they came, when not.
    std::function<void(QByteArrayView)> onStream;
    // A connection opened or ended.
    std::function<void()> onConnection;

    void Opened(qint64 time, const TEndpoint& endpoint) override;
    void Passed(qint64 time, TPassKind kind, QByteArrayView bytes) override;
    void Ended(qint64 time, TEndKind how) override;
    void Noted(qint64 time, const QString& text) override;
    bool TakesUnreadFiles() const override { return Log_->TakesUnreadFiles(); }
    void SentUnread(qint64 time, qint64 count) override;

private:
    void Deliver(const TMessage& message);
    void Finish();
    void Expire();

    TSessionObserver* Log_;
    TFraming Framing_;
    std::unique_ptr<TFramer> Framer_;
    // Ends a message after its pause when no bytes end it.
    QTimer Gap_;
    // When the log's last row about bytes was, so that a message begun
    // before a send is not placed before it.
    qint64 LastSent_ = 0;
    qint64 Messages_ = 0;
    qint64 Failed_ = 0;
};
