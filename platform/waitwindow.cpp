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

TWaitResult WaitWithWindow(const TWaitSpec& spec)
{
    if (spec.done())
        return TWaitResult::Done;
    const QDeadlineTimer deadline(spec.limitMs < 0 ? QDeadlineTimer(QDeadlineTimer::Forever)
                                                   : QDeadlineTimer(spec.limitMs));
    QProgressDialog window(spec.text(), QStringLiteral("Cancel"), 0, 0, spec.owner);
    window.setObjectName(spec.name);
    window.setWindowTitle(Application ? Application->Title() : QString());
    window.setWindowModality(spec.owner ? Qt::WindowModal : Qt::NonModal);
    window.setAutoClose(false);
    window.setAutoReset(false);
    window.setMinimumDuration(spec.showAfterMs);
    TWaitResult result = TWaitResult::Done;
    QEventLoop loop;
    // The button, the close box and Escape all cancel.
    const auto cancel = [&] {
        result = TWaitResult::Cancelled;
        loop.quit();
    };
    QObject::connect(&window, &QProgressDialog::canceled, &loop, cancel);
    QObject::connect(&window, &QDialog::rejected, &loop, cancel);
    QTimer::singleShot(spec.showAfterMs, &window, [&window] { window.show(); });
    QTimer check;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (spec.done()) {
            loop.quit();
        } else if (deadline.hasExpired()) {
            result = TWaitResult::TimedOut;
            loop.quit();
        } else {
            window.setLabelText(spec.text());
        }
    });
    check.start(kCheckMs);
    loop.exec();
    return result;
}
