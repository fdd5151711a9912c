#include "controls.h"

#include "accessible.h"
#include "announce.h"
#include "application.h"
#include "dialogfocus.h"
#include "memo.h"
#include "menucommands.h"
#include "scktcomp.h"

#include <QAccessible>
#include <QCloseEvent>
#include <QFileDialog>
#include <QGuiApplication>
#include <QMenu>
#include <QScreen>
#include <QSignalBlocker>
#include <QShortcut>
#include <QSizeGrip>
#include <algorithm>
#include <limits>
#include <map>

namespace {

// The faces a form names come from another system. Nimbus Sans (or
// Liberation Sans) sets captions at about the widths the layout was drawn
// for; the fallback face is wider and runs captions into their neighbours.
void MapForeignFaces()
{
    [[maybe_unused]] static const bool mapped = [] {
        QFont::insertSubstitutions(QStringLiteral("MS Sans Serif"),
                                   {QStringLiteral("Nimbus Sans"), QStringLiteral("Liberation Sans")});
        return true;
    }();
}

QFont MakeFont(const QFont& base, const TFontDesc& desc)
{
    MapForeignFaces();
    QFont font = base;
    if (desc.name) {
        font.setFamily(QString::fromLatin1(desc.name));
        if (desc.fixedPitch) {
            // Without these a missing fixed-pitch family may fall back to a
            // proportional one.
            font.setStyleHint(QFont::TypeWriter);
            font.setFixedPitch(true);
        }
    }
    if (desc.height < 0)
        font.setPixelSize(-desc.height);
    else if (desc.height > 0)
        font.setPointSize(desc.height);
    font.setBold(desc.bold);
    return font;
}

}  // namespace

TForm::TForm(const TFormDesc& description) : QWidget(nullptr)
{
    InstallAccessibleInterfaces();
    setWindowFlags(Qt::Window | Qt::CustomizeWindowHint | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinimizeButtonHint | Qt::WindowCloseButtonHint);
    setWindowTitle(QString::fromLatin1(description.caption));
    setWindowIcon(QIcon(QString::fromLatin1(description.icon)));
    setFont(MakeFont(font(), description.font));
    setAutoFillBackground(true);
    setBackgroundRole(QPalette::Button);

    for (const TControlDesc& control : description.controls)
        CreateControl(control);

    // A label names its control for screen readers (the labelled-by relation).
    for (const TControlDesc& control : description.controls)
        if (control.focusControl)
            Component<TLabel>(control.name)->setBuddy(Component<QWidget>(control.focusControl));

    std::multimap<int, QWidget*> tabs;
    for (const TControlDesc& control : description.controls)
        if (control.tabOrder >= 0)
            tabs.emplace(control.tabOrder, Component<QWidget>(control.name));
    QWidget* previous = nullptr;
    for (const auto& [order, widget] : tabs) {
        if (previous)
            QWidget::setTabOrder(previous, widget);
        previous = widget;
    }
    ShareAccessKeys(description);
    resize(description.clientSize);
    AlignControls();
}

// Two controls may carry the same access key. Qt then only moves the focus
// between them; here, as on the platform the form descriptions come from, the
// key presses the first of them in the form's order that can take it.
void TForm::ShareAccessKeys(const TFormDesc& description)
{
    std::map<QKeySequence, std::vector<QAbstractButton*>> owners;
    for (const TControlDesc& control : description.controls) {
        auto* button = findChild<QAbstractButton*>(QString::fromLatin1(control.name));
        if (button && !button->shortcut().isEmpty())
            owners[button->shortcut()].push_back(button);
    }
    for (auto& [key, buttons] : owners) {
        if (buttons.size() < 2)
            continue;
        for (QAbstractButton* button : buttons)
            button->setShortcut(QKeySequence());
        auto* shortcut = new QShortcut(key, this);
        connect(shortcut, &QShortcut::activated, this, [buttons = buttons] {
            for (QAbstractButton* button : buttons) {
                if (button->isEnabled() && button->isVisible()) {
                    // As Qt presses a button whose access key is its own:
                    // the focus stays where it is.
                    button->animateClick();
                    return;
                }
            }
        });
    }
}

void TForm::CreateControl(const TControlDesc& desc)
{
    QWidget* parent = desc.parent ? Component<QWidget>(desc.parent) : this;
    const QString text = QString::fromLatin1(desc.text ? desc.text : "");
    QObject* object = nullptr;
    QWidget* widget = nullptr;
    switch (desc.kind) {
    case TControlKind::Label: {
        auto* label = new TLabel(text, parent);
        widget = label;
        break;
    }
    case TControlKind::Edit:
        widget = new TEdit(text, parent);
        break;
    case TControlKind::Button: {
        auto* button = new TButton(parent);
        button->setText(text);
        widget = button;
        break;
    }
    case TControlKind::Memo: {
        auto* memo = new TMemo(parent);
        memo->AddLine(text.toLatin1());
        widget = memo;
        break;
    }
    case TControlKind::StatusBar:
        widget = new TStatusBar(parent, desc.panels);
        break;
    case TControlKind::CheckBox: {
        auto* box = new TCheckBox(parent);
        box->setText(text);
        widget = box;
        break;
    }
    case TControlKind::GroupBox:
        widget = new TGroupBox(text, parent);
        break;
    case TControlKind::ClientSocket:
        object = new TClientSocket(this);
        break;
    case TControlKind::OpenDialog:
        object = new TOpenDialog(this);
        break;
    }
    if (widget) {
        object = widget;
        widget->setGeometry(desc.bounds);
        widget->setEnabled(desc.enabled);
        if (desc.font.name || desc.font.height || desc.font.bold)
            widget->setFont(MakeFont(widget->font(), desc.font));
        if (desc.hint)
            widget->setToolTip(QString::fromLatin1(desc.hint));
        if (desc.align != alNone)
            aligned_.emplace_back(widget, desc.align);
        if (auto* label = qobject_cast<TLabel*>(widget))
            label->AdjustBounds();
    }
    object->setObjectName(QString::fromLatin1(desc.name));
}

void TForm::AlignControls()
{
    QRect free = contentsRect();
    for (const auto& [widget, align] : aligned_) {
        if (align != alBottom)
            continue;
        const int h = widget->height();
        widget->setGeometry(free.left(), free.bottom() - h + 1, free.width(), h);
        free.setBottom(free.bottom() - h);
    }
    for (const auto& [widget, align] : aligned_) {
        if (align != alRight)
            continue;
        const int w = widget->width();
        widget->setGeometry(free.right() - w + 1, free.top(), w, free.height());
        free.setRight(free.right() - w);
    }
}

void TForm::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    AlignControls();
}

void TForm::showEvent(QShowEvent* event)
{
    QWidget::showEvent(event);
    if (placed_)
        return;
    placed_ = true;
    if (QScreen* screen = this->screen()) {
        const QRect area = screen->availableGeometry();
        const QSize frame = frameGeometry().size();
        move(area.center() - QPoint(frame.width() / 2, frame.height() / 2));
    }
}

void TForm::closeEvent(QCloseEvent* event)
{
    // Its wait runs a loop of its own, in which the close box may be
    // pressed again: the form goes once.
    if (closing_) {
        event->ignore();
        return;
    }
    closing_ = true;
    Dispatch([this] {
        if (OnClose)
            OnClose(this);
    });
    closing_ = false;
    QWidget::closeEvent(event);
    if (event->isAccepted())
        emit Closed();
}

void TLabel::SetCaption(const QString& caption)
{
    setText(caption);
    AdjustBounds();
}

void TLabel::AdjustBounds()
{
    resize(sizeHint());
}

void TLabel::changeEvent(QEvent* event)
{
    QLabel::changeEvent(event);
    if (event->type() == QEvent::FontChange)
        AdjustBounds();
}

TEdit::TEdit(const QString& text, QWidget* parent) : QLineEdit(parent)
{
    setMaxLength(std::numeric_limits<int>::max());
    setText(text);
}

bool TEdit::event(QEvent* event)
{
    // The Menu key and Shift+F10 open the menu at the caret; Qt itself
    // would do so for the Menu key only, and only for a key left unused.
    if (event->type() == QEvent::KeyPress) {
        const auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_F10 && key->modifiers() == Qt::ShiftModifier) ||
            (key->key() == Qt::Key_Menu && key->modifiers() == Qt::NoModifier)) {
            const QPoint caret = cursorRect().center();
            QContextMenuEvent menu(QContextMenuEvent::Keyboard, caret, mapToGlobal(caret));
            contextMenuEvent(&menu);
            return true;
        }
    }
    return QLineEdit::event(event);
}

QObject* TEdit::LineControl() const
{
    for (QObject* child : children())
        if (child->inherits("QWidgetLineControl"))
            return child;
    return nullptr;
}

// Tabbing into the box selects its text and leaving it deselects it; Qt
// tells a screen reader of both, which then reads the value a second time
// after the focus has read it, and says "unselected" on the way out. The
// selection that only follows the focus is kept from it.
void TEdit::focusInEvent(QFocusEvent* event)
{
    const QSignalBlocker quiet(LineControl());
    QLineEdit::focusInEvent(event);
}

void TEdit::focusOutEvent(QFocusEvent* event)
{
    const QSignalBlocker quiet(LineControl());
    QLineEdit::focusOutEvent(event);
}

void TEdit::contextMenuEvent(QContextMenuEvent* event)
{
    QMenu* menu = createStandardContextMenu();
    if (!actions().isEmpty()) {
        menu->addSeparator();
        AddMenuCommands(menu, actions());
    }
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->popup(event->globalPos());
}

TButton::TButton(QWidget* parent) : QPushButton(parent)
{
    connect(this, &QPushButton::clicked, this, [this] {
        Dispatch([this] {
            if (OnClick)
                OnClick(this);
        });
    });
}

void TButton::SetEnabledKeepingFocus(bool enabled)
{
    keepFocus_ = true;
    setEnabled(enabled);
    keepFocus_ = false;
}

bool TButton::focusNextPrevChild(bool next)
{
    // Qt hands the focus on from a widget it greys by asking it for the
    // next one; a Tab later moves it on as usual.
    return keepFocus_ || QPushButton::focusNextPrevChild(next);
}

TCheckBox::TCheckBox(QWidget* parent) : QCheckBox(parent)
{
    // The caption stands to the left of the box.
    setLayoutDirection(Qt::RightToLeft);
}

void TStatusPanel::SetText(const QString& text)
{
    if (text == this->text())
        return;
    setText(text);
    // Each status by a notification of its own: statuses that follow one
    // another within milliseconds ("Connected", then "LAN Write") are all
    // spoken, in order.
    Announce(this, text);
}

TStatusBar::TStatusBar(QWidget* parent, const std::vector<TStatusPanelDesc>& panels) : QWidget(parent)
{
    for (const TStatusPanelDesc& desc : panels) {
        auto* panel = new TStatusPanel(QString::fromLatin1(desc.text), this);
        panel->setObjectName(QStringLiteral("Panel%1").arg(panels_.size()));
        panel->setAlignment(Qt::AlignCenter);
        panel->setFrameStyle(QFrame::Panel | QFrame::Sunken);
        panel->setFixedWidth(desc.width);
        panels_.push_back(panel);
    }
    // After the panels, so that a screen reader meets the status first.
    grip_ = new QSizeGrip(this);
}

void TStatusBar::resizeEvent(QResizeEvent* event)
{
    QWidget::resizeEvent(event);
    int x = 0;
    for (TStatusPanel* panel : panels_) {
        panel->setGeometry(x, 2, panel->width(), height() - 2);
        x += panel->width() + 2;
    }
    const QSize grip = grip_->sizeHint();
    grip_->setGeometry(width() - grip.width(), height() - grip.height(), grip.width(), grip.height());
    PlaceRight();
}

void TStatusBar::AddRight(QWidget* widget)
{
    widget->setParent(this);
    right_.push_back(widget);
    widget->installEventFilter(this);
    PlaceRight();
}

// A widget at the right whose text grows (a count that goes up) asks its
// parent for room this way; placed only when shown, it would be cut off.
bool TStatusBar::event(QEvent* event)
{
    if (event->type() == QEvent::LayoutRequest)
        PlaceRight();
    return QWidget::event(event);
}

bool TStatusBar::eventFilter(QObject* watched, QEvent* event)
{
    if (event->type() == QEvent::ShowToParent || event->type() == QEvent::HideToParent)
        PlaceRight();
    return QWidget::eventFilter(watched, event);
}

void TStatusBar::PlaceRight()
{
    // Never over the panels: their texts are the window's own.
    const int left = panels_.empty() ? 0 : panels_.back()->geometry().right() + 3;
    int right = width() - grip_->sizeHint().width() - 2;
    const int room = std::max(0, right - left);
    std::vector<int> wide(right_.size(), 0);
    int fixed = 0;
    int expanding = 0;
    for (size_t i = 0; i < right_.size(); ++i) {
        if (right_[i]->isHidden())
            continue;
        if (right_[i]->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag) {
            ++expanding;
        } else {
            wide[i] = right_[i]->sizeHint().width();
            fixed += wide[i] + 2;
        }
    }
    // Too little room for all at their fullest: those that can say it
    // shorter do, the latest added first, so that each still shows whole.
    for (size_t i = right_.size(); i-- > 0 && fixed > room;) {
        if (right_[i]->isHidden() || wide[i] == 0)
            continue;
        const int spare = wide[i] - std::min(wide[i], right_[i]->minimumSizeHint().width());
        const int cut = std::min(spare, fixed - room);
        wide[i] -= cut;
        fixed -= cut;
    }
    const int share = expanding ? std::max(0, room - fixed) / expanding : 0;
    for (size_t i = 0; i < right_.size(); ++i) {
        QWidget* widget = right_[i];
        if (widget->isHidden())
            continue;
        const bool expands = widget->sizePolicy().horizontalPolicy() & QSizePolicy::ExpandFlag;
        const int placed = std::min(expands ? share : wide[i], std::max(0, right - left));
        widget->setGeometry(right - placed, 2, placed, height() - 2);
        right -= placed + 2;
    }
}

bool TOpenDialog::Execute()
{
    QFileDialog dialog(DialogOwner(Application ? Application->MainForm() : nullptr));
    dialog.setOption(QFileDialog::DontUseNativeDialog);
    // "All Files (*)" was read out sign by sign.
    dialog.setOption(QFileDialog::HideNameFilterDetails);
    dialog.setFileMode(QFileDialog::ExistingFile);
    dialog.setAcceptMode(QFileDialog::AcceptOpen);
    if (ExecRestoringFocus(dialog) != QDialog::Accepted || dialog.selectedFiles().isEmpty())
        return false;
    fileName_ = dialog.selectedFiles().constFirst();
    return true;
}
