// Every message box the window opens is recorded as it is shown and closed
// from the event loop it runs, as a user pressing OK would. A box still open
// after a deadline is rejected and marked, so a run fails instead of hanging.
#pragma once

#include <QElapsedTimer>
#include <QList>
#include <QObject>
#include <QPointer>
#include <QString>
#include <QTimer>
#include <functional>

class QMessageBox;

class BoxRecorder : public QObject {
public:
    struct Box {
        QString title;
        QString text;
        bool owned;
    };

    explicit BoxRecorder(int deadlineMs = 3000);
    ~BoxRecorder() override;

    // The boxes shown since the last call.
    QList<Box> Take();
    int StuckBoxes() const { return stuck_; }
    // Run once, while the next box without an owner is open (the window
    // stays usable then), before that box is closed.
    void WhileNextOwnerlessOpen(std::function<void()> action) { ownerlessAction_ = std::move(action); }
    int Shown() const { return shown_; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void Watch();

    QList<Box> boxes_;
    struct Open {
        QPointer<QMessageBox> box;
        QElapsedTimer since;
    };
    QList<Open> open_;
    std::function<void()> ownerlessAction_;
    QTimer watchdog_;
    int deadlineMs_;
    int stuck_ = 0;
    int shown_ = 0;
};
