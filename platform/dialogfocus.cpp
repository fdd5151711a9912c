#include "dialogfocus.h"

#include <QAccessible>
#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QTimer>

namespace {

// After the window manager has done what it does as the dialog goes.
constexpr int kSettleMs = 100;

}  // namespace

QWidget* DialogOwner(QWidget* fallback)
{
    QWidget* active = QApplication::activeWindow();
    return active && !active->isHidden() ? active : fallback;
}

int ExecRestoringFocus(QDialog& dialog)
{
    QPointer<QWidget> focus = QApplication::focusWidget();
    if (!focus && dialog.parentWidget())
        focus = dialog.parentWidget()->window()->focusWidget();
    const int result = dialog.exec();
    const auto restore = [focus] {
        if (!focus || !focus->isVisible())
            return;
        focus->window()->activateWindow();
        focus->setFocus(Qt::ActiveWindowFocusReason);
        // Told even when the control kept the focus all along: the dialog
        // had the screen reader's attention, which this brings back.
        QAccessibleEvent event(focus.data(), QAccessible::Focus);
        QAccessible::updateAccessibility(&event);
    };
    restore();
    if (focus)
        QTimer::singleShot(kSettleMs, focus.data(), restore);
    return result;
}
