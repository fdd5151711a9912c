/*
 * Builds the repeat form and turns its buttons, closing and Escape into calls of OnStart and
 * OnStop. The dialog does no writing itself: its owner reads the inputs when Start is pressed,
 * then reports back through ShowRunning and ShowProgress. Both callbacks must be set before the
 * user can press anything, since an empty std::function throws when called.
 */
#include "repeat_dialog.h"

#include "application.h"

#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>

namespace {

// The buddy makes the letter after & in the label move the focus to the control.
QLabel* LabelFor(const QString& text, QWidget* control, QWidget* parent)
{
    auto* label = new QLabel(text, parent);
    label->setBuddy(control);
    return label;
}

}  // namespace

TRepeatDialog::TRepeatDialog(QWidget* parent)
    : QDialog(parent),
      ComboBox_kind(new QComboBox(this)),
      Edit_interval(new QSpinBox(this)),
      Edit_count(new QSpinBox(this)),
      Button_start(new QPushButton(QStringLiteral("&Start"), this)),
      Button_stop(new QPushButton(QStringLiteral("S&top"), this)),
      Label_progress(new QLabel(this))
{
    setObjectName(QStringLiteral("RepeatDialog"));
    setWindowTitle(QStringLiteral("Repeat write"));
    setModal(false);
    ComboBox_kind->setObjectName(QStringLiteral("ComboBox_kind"));
    // Added in the table's order, so that a row's index is also its index in kWriteKinds; Kind()
    // relies on this.
    for (const TWriteKindName& kind : kWriteKinds)
        ComboBox_kind->addItem(QString::fromUtf16(kind.name));
    Edit_interval->setObjectName(QStringLiteral("Edit_interval"));
    // From 1 ms to one hour. Zero is shut out, so each send falls due later than the one before.
    Edit_interval->setRange(1, 3'600'000);
    Edit_interval->setValue(1000);
    Edit_interval->setGroupSeparatorShown(false);
    Edit_count->setObjectName(QStringLiteral("Edit_count"));
    Edit_count->setRange(0, 1'000'000'000);
    Edit_count->setValue(0);
    // Shown in place of the minimum, 0, which the repeat takes as no limit.
    Edit_count->setSpecialValueText(QStringLiteral("0 (until stopped)"));
    Button_start->setObjectName(QStringLiteral("Button_start"));
    Button_start->setDefault(true);
    Button_stop->setObjectName(QStringLiteral("Button_stop"));
    Label_progress->setObjectName(QStringLiteral("Label_progress"));
    // Selectable by keyboard, the label can take the focus, so its own label's shortcut can reach
    // it.
    Label_progress->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);

    auto* form = new QFormLayout(this);
    form->addRow(LabelFor(QStringLiteral("&Write as"), ComboBox_kind, this), ComboBox_kind);
    form->addRow(LabelFor(QStringLiteral("&Interval (ms)"), Edit_interval, this), Edit_interval);
    form->addRow(LabelFor(QStringLiteral("&Count"), Edit_count, this), Edit_count);
    auto* buttons = new QHBoxLayout;
    buttons->addWidget(Button_start);
    buttons->addWidget(Button_stop);
    form->addRow(buttons);
    form->addRow(LabelFor(QStringLiteral("&Progress"), Label_progress, this), Label_progress);

    connect(Button_start, &QPushButton::clicked, this, [this] { Dispatch([this] { OnStart(); }); });
    connect(Button_stop, &QPushButton::clicked, this, [this] { Dispatch([this] { OnStop(); }); });
    ShowRunning(false);
}

TWriteKind TRepeatDialog::Kind() const
{
    // With no row chosen the index is -1; it is raised to 0, the plain Write.
    return kWriteKinds[size_t(std::max(ComboBox_kind->currentIndex(), 0))].kind;
}

// Exactly one of the two buttons is enabled, and it gets the focus, which would otherwise be left
// on a button just disabled. The inputs are locked during a repeat because their values were taken
// at its start.
void TRepeatDialog::ShowRunning(bool running)
{
    Button_start->setEnabled(!running);
    Button_stop->setEnabled(running);
    ComboBox_kind->setEnabled(!running);
    Edit_interval->setEnabled(!running);
    Edit_count->setEnabled(!running);
    (running ? Button_stop : Button_start)->setFocus();
}

// With a count of 10 the third send reads "3 of 10 sent"; with 0, "3 sent".
void TRepeatDialog::ShowProgress(qint64 sent, int count)
{
    // Told to a screen reader when asked for, not at every send: a label
    // changes its text without an announcement.
    Label_progress->setText(count > 0 ? QStringLiteral("%1 of %2 sent").arg(sent).arg(count)
                                      : QStringLiteral("%1 sent").arg(sent));
}

// QDialog's own handler calls reject() while the dialog is visible, so OnStop can run twice; the
// second call finds no repeat running and does nothing.
void TRepeatDialog::closeEvent(QCloseEvent* event)
{
    Dispatch([this] { OnStop(); });
    QDialog::closeEvent(event);
}

// Escape comes here without a close event, so the repeat has to be stopped here too.
void TRepeatDialog::reject()
{
    Dispatch([this] { OnStop(); });
    QDialog::reject();
}
