// Up and Down in the edit box bring back the texts sent from it, as a shell
// does; the texts are kept across runs unless the user says otherwise.
#pragma once

#include "historyfile.h"
#include "historywriter.h"
#include "sendhistory.h"

#include <QLineEdit>
#include <QObject>

class THistoryRecall : public QObject {
    Q_OBJECT
public:
    THistoryRecall(QLineEdit* edit, QObject* parent);

    const TSendHistory& History() const { return history_; }
    // Reads the kept texts and keeps them from now on, unless the user
    // turned keeping off earlier or `allowed` is false (then the file is
    // neither read nor written, and the session's texts stay in memory).
    void Open(bool allowed);
    bool Remembering() const { return remembering_; }
    // Turning off deletes the file; turning on writes what was sent so far
    // after what the file holds.
    void SetRemembering(bool on);
    // A text sent from the box; the file is written on a worker.
    void Record(const QString& text);
    // Waits until the file holds every text recorded, as the end of the
    // window does.
    void Flush() { writer_.Flush(); }

signals:
    void RememberingChanged(bool on);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Recall(const std::optional<QString>& text);
    void WriteFailed(const QString& error, bool lasting);
    // The file is not to be used again in this run; the choice to keep
    // texts, stored for the next run, stays as it is.
    void StopForThisRun(const QString& error);
    // Each trouble with the file is told once a session, not at every send.
    void Report(const QString& message);

    QLineEdit* edit_;
    TSendHistory history_;
    THistoryFile file_;
    THistoryWriter writer_{file_, nullptr};
    bool remembering_ = false;
    QStringList told_;
};
