#include "dialogfocus.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>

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
    if (!focus || !focus->isVisible())
        return result;
    QWidget* window = focus->window();
    window->activateWindow();
    // Told even when the window kept its focus widget: the dialog had the
    // screen reader's attention, which this brings back.
    focus->setFocus(Qt::ActiveWindowFocusReason);
    return result;
}
