/*
 * A filter on the whole application notes a QMessageBox when its Show event arrives and queues a
 * zero timer that answers it from within the box's own loop. A second timer looks every 100 ms for
 * boxes that have outlived the deadline.
 */
#include "box_recorder.h"

#include <QAbstractButton>
#include <QApplication>
#include <QEvent>
#include <QMessageBox>

BoxRecorder::BoxRecorder(int deadlineMs) : deadlineMs_(deadlineMs)
{
    qApp->installEventFilter(this);
    connect(&watchdog_, &QTimer::timeout, this, &BoxRecorder::Watch);
    watchdog_.start(100);
}

BoxRecorder::~BoxRecorder()
{
    qApp->removeEventFilter(this);
}

QList<BoxRecorder::Box> BoxRecorder::Take()
{
    return std::exchange(boxes_, {});
}

bool BoxRecorder::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() != QEvent::Show)
        return false;
    auto* box = qobject_cast<QMessageBox*>(watched);
    if (!box)
        return false;
    ++shown_;
    boxes_.append({box->windowTitle(), box->text(), box->parentWidget() != nullptr});
    QPointer<QMessageBox> guard(box);
    open_.append({guard, {}});
    open_.last().since.start();
    // Taken out here, so it runs for one box only; the timer's lambda holds its own copy.
    std::function<void()> action = box->parentWidget() ? nullptr : std::exchange(ownerlessAction_, nullptr);
    // Pressed once the box's own loop runs.
    QTimer::singleShot(0, box, [guard, action] {
        if (action)
            action();
        // The action may have destroyed the box, which the QPointer then shows as null.
        if (!guard)
            return;
        if (QAbstractButton* ok = guard->button(QMessageBox::Ok))
            ok->click();
        else
            guard->reject();
    });
    return false;
}

void BoxRecorder::Watch()
{
    // Backwards, so that removing an entry leaves the indexes still to visit valid.
    for (qsizetype i = open_.size() - 1; i >= 0; --i) {
        if (!open_[i].box || !open_[i].box->isVisible()) {
            open_.removeAt(i);
        } else if (open_[i].since.hasExpired(deadlineMs_)) {
            ++stuck_;
            open_[i].box->reject();
            open_.removeAt(i);
        }
    }
}
