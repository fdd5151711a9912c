/*
 * Asks for a pause length in a modal dialog and returns the milliseconds chosen, or nothing when
 * the dialog is not accepted, so the caller can keep its present value.
 */
#include "pausedialog.h"

#include "pausedrows.h"
#include "textview.h"

#include <QDialog>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QSpinBox>

std::optional<qint64> AskPause(QWidget* parent, qint64 current)
{
    QDialog dialog(parent);
    dialog.setObjectName(QStringLiteral("PauseDialog"));
    dialog.setWindowTitle(TTextView::tr("Pause length"));
    auto* length = new QSpinBox(&dialog);
    length->setObjectName(QStringLiteral("PauseLength"));
    // The range comes before the value, because a spin box holds setValue to its current range, 0
    // to 99 by default. The label below states the limits in words and must change along with
    // them.
    length->setRange(1, int(TPausedRows::kLongestPause));
    length->setSuffix(TTextView::tr(" ms"));
    // Clamped while still 64 bits wide, so a huge value cannot be cut short by the cast.
    length->setValue(int(std::clamp<qint64>(current, 1, TPausedRows::kLongestPause)));
    // The label is the spin box's name for a screen reader too.
    auto* label = new QLabel(TTextView::tr("A &pause longer than this starts a new row (1 to 3600000 ms):"), &dialog);
    label->setObjectName(QStringLiteral("PauseLabel"));
    label->setBuddy(length);
    auto* buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, &dialog);
    buttons->setObjectName(QStringLiteral("PauseButtons"));
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    auto* layout = new QFormLayout(&dialog);
    layout->addRow(label, length);
    layout->addRow(buttons);
    length->selectAll();
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    return length->value();
}
