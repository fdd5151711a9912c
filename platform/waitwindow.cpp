/*
 * Holds the caller in a nested event loop until the work is done, the user cancels or the limit
 * passes. The loop keeps delivering events, so work driven by timers on this same thread goes on
 * meanwhile. What `done` and `text` capture must outlive the call.
 */
#include "waitwindow.h"

#include "application.h"

#include <QDeadlineTimer>
#include <QEventLoop>
#include <QProgressDialog>
#include <QTimer>

namespace {

// Often enough that the window goes as soon as the work is done, and that
// the figures it shows keep up.
constexpr int kCheckMs = 50;

}  // namespace

TWaitResult WaitWithWindow(const TWaitRequest& request)
{
    if (request.done())
        return TWaitResult::Done;
    const QDeadlineTimer deadline(request.limitMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                      : QDeadlineTimer(request.limitMs));
    QProgressDialog window(request.text(), QStringLiteral("Cancel"), 0, 0, request.owner);
    window.setObjectName(request.name);
    window.setWindowTitle(Application ? Application->Title() : QString());
    window.setWindowModality(request.owner ? Qt::WindowModal : Qt::NonModal);
    window.setAutoClose(false);
    window.setAutoReset(false);
    window.setMinimumDuration(request.showAfterMs);
    TWaitResult result = TWaitResult::Done;
    QEventLoop loop;
    // The button, the close box and Escape all cancel.
    const auto cancel = [&] {
        result = TWaitResult::Cancelled;
        loop.quit();
    };
    QObject::connect(&window, &QProgressDialog::canceled, &loop, cancel);
    QObject::connect(&window, &QDialog::rejected, &loop, cancel);
    // The window is the timer's context: a wait that ends earlier destroys it, and the pending
    // show with it.
    QTimer::singleShot(request.showAfterMs, &window, [&window] { window.show(); });
    QTimer check;
    // `done` is asked before the deadline, so work finished by the same tick counts as Done. A
    // limit of 120 ms is noticed at about 150.
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (request.done()) {
            loop.quit();
        } else if (deadline.hasExpired()) {
            result = TWaitResult::TimedOut;
            loop.quit();
        } else {
            window.setLabelText(request.text());
        }
    });
    check.start(kCheckMs);
    loop.exec();
    return result;
}
