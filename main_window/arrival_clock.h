// When received bytes arrived, as the session tap stamped them for the
// session log: the view keeps that time with the bytes, so that its times
// and the log's are the same for the same piece.
#pragma once

#include "sessiontap.h"

class TTextView;

class TArrivalClock final : public TSessionObserver {
public:
    explicit TArrivalClock(TTextView* view) : view_(view) {}

    // The time of the last piece received.
    qint64 Received() const { return received_; }

    void Opened(qint64 time, const TEndpoint& endpoint) override;
    void Passed(qint64 time, TPassKind kind, QByteArrayView bytes) override;
    void Ended(qint64, TEndKind) override {}
    void Noted(qint64, const QString&) override {}
    // Only the times of what comes in matter here.
    bool TakesUnreadFiles() const override { return true; }

private:
    TTextView* view_;
    qint64 received_ = -1;
};
