// --log FILE: the session log's rows as tab-separated text, a row a line
// after a line of the columns' names, written as the rows are made, so
// that a run that ends at any moment leaves every row up to then.
#pragma once

#include "sessionmodel.h"
#include "sessionrecord.h"

#include <QFile>

class TLogRows final : public TSessionObserver {
public:
    // Valid() tells whether the file could be made, ErrorText() why not.
    explicit TLogRows(const QString& path);
    bool Valid() const { return error_.isEmpty(); }
    const QString& ErrorText() const { return error_; }

    void Opened(qint64 time, const TEndpoint& endpoint) override;
    void Passed(qint64 time, TPassKind kind, QByteArrayView bytes) override;
    void Ended(qint64 time, TEndKind how) override;
    void Noted(qint64 time, const QString& text) override;
    bool TakesUnreadFiles() const override { return true; }
    void SentUnread(qint64 time, qint64 count) override;

private:
    void WriteRows();

    QFile file_;
    QString error_;
    // The record keeps only the rows not yet written: two blocks.
    TSessionRecord record_{2 * TSessionRecord::kBlock};
    TSessionModel model_{&record_, nullptr};
    qint64 written_ = 0;
};
