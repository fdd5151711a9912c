#include "repeat_dialog.h"

#include "announce.h"
#include "application.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QCloseEvent>
#include <QFormLayout>
#include <QHBoxLayout>

namespace {

// The kind of write, read with its value. Qt's own combo box tells its value
// only through a selection its bridge to screen readers does not pass on in
// this version, and ignores a name set for it: its label was read alone.
class TKindAccessible : public QAccessibleWidget {
public:
    explicit TKindAccessible(QComboBox* combo) : QAccessibleWidget(combo, QAccessible::ComboBox) {}
    QString text(QAccessible::Text t) const override
    {
        const QString value = static_cast<QComboBox*>(widget())->currentText();
        if (t == QAccessible::Name)
            return QStringLiteral("Write as: ") + value;
        if (t == QAccessible::Value)
            return value;
        return QAccessibleWidget::text(t);
    }
    // The label is in the name: as a relation it would be read instead.
    QList<QPair<QAccessibleInterface*, QAccessible::Relation>> relations(QAccessible::Relation) const override
    {
        return {};
    }
};

QAccessibleInterface* KindAccessibleFactory(const QString& className, QObject* object)
{
    if (className == u"QComboBox" && object->objectName() == u"ComboBox_kind")
        return new TKindAccessible(static_cast<QComboBox*>(object));
    return nullptr;
}

// Often enough to follow a long repeat, seldom enough not to drown the rest.
constexpr qint64 kProgressSpokenMs = 5000;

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
    static const bool installed = [] {
        QAccessible::installFactory(KindAccessibleFactory);
        return true;
    }();
    Q_UNUSED(installed);
    setWindowTitle(QStringLiteral("Repeat write"));
    setModal(false);
    ComboBox_kind->setObjectName(QStringLiteral("ComboBox_kind"));
    for (const TWriteKindShape& kind : kWriteKinds)
        ComboBox_kind->addItem(QString::fromUtf16(kind.name));
    Edit_interval->setObjectName(QStringLiteral("Edit_interval"));
    Edit_interval->setRange(1, 3'600'000);
    Edit_interval->setValue(1000);
    Edit_interval->setGroupSeparatorShown(false);
    Edit_count->setObjectName(QStringLiteral("Edit_count"));
    Edit_count->setRange(0, 1'000'000'000);
    Edit_count->setValue(0);
    Edit_count->setSpecialValueText(QStringLiteral("0 (until stopped)"));
    Button_start->setObjectName(QStringLiteral("Button_start"));
    Button_start->setDefault(true);
    Button_stop->setObjectName(QStringLiteral("Button_stop"));
    Label_progress->setObjectName(QStringLiteral("Label_progress"));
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

    connect(ComboBox_kind, &QComboBox::currentIndexChanged, this, &TRepeatDialog::SyncKindValue);
    connect(Button_start, &QPushButton::clicked, this, [this] { Dispatch([this] { OnStart(); }); });
    connect(Button_stop, &QPushButton::clicked, this, [this] { Dispatch([this] { OnStop(); }); });
    ShowRunning(false);
}

TWriteKind TRepeatDialog::Kind() const
{
    // With no row chosen the index is -1; it is raised to 0, the plain Write.
    return kWriteKinds[size_t(std::max(ComboBox_kind->currentIndex(), 0))].kind;
}

void TRepeatDialog::ShowRunning(bool running)
{
    Button_start->setEnabled(!running);
    Button_stop->setEnabled(running);
    ComboBox_kind->setEnabled(!running);
    Edit_interval->setEnabled(!running);
    Edit_count->setEnabled(!running);
    (running ? Button_stop : Button_start)->setFocus();
    if (running)
        spoken_.start();
}

void TRepeatDialog::SyncKindValue()
{
    QAccessibleEvent event(ComboBox_kind, QAccessible::NameChanged);
    QAccessible::updateAccessibility(&event);
}

void TRepeatDialog::ShowProgress(qint64 sent, int count)
{
    Label_progress->setText(count > 0 ? QStringLiteral("%1 of %2 sent").arg(sent).arg(count)
                                      : QStringLiteral("%1 sent").arg(sent));
    // The last send is told by the end.
    if (spoken_.isValid() && spoken_.elapsed() >= kProgressSpokenMs && (count == 0 || sent < count)) {
        spoken_.start();
        Announce(this, QStringLiteral("repeat: ") + Label_progress->text());
    }
}

void TRepeatDialog::ShowEnd(qint64 sent, int count)
{
    spoken_.invalidate();
    const QString how =
        count > 0 && sent == count ? QStringLiteral("repeat done: ") : QStringLiteral("repeat stopped: ");
    // Closing the dialog stops the repeat: the window it returns to says so.
    Announce(isVisible() ? static_cast<QWidget*>(this) : parentWidget(), how + Label_progress->text());
}

// QDialog's own handler calls reject() while the dialog is visible, so OnStop can run twice; the
// second call finds no repeat running and does nothing.
void TRepeatDialog::closeEvent(QCloseEvent* event)
{
    Dispatch([this] { OnStop(); });
    QDialog::closeEvent(event);
}

void TRepeatDialog::hideEvent(QHideEvent* event)
{
    // Some window managers activate no window when this one goes.
    if (parentWidget() && parentWidget()->isVisible())
        parentWidget()->window()->activateWindow();
    QDialog::hideEvent(event);
}

// Escape comes here without a close event, so the repeat has to be stopped here too.
void TRepeatDialog::reject()
{
    Dispatch([this] { OnStop(); });
    QDialog::reject();
}
