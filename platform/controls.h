// Window and control classes built from a form description kept as data.
// Each control is a standard Qt widget underneath, so keyboard handling,
// focus and accessibility come from Qt (with the layer's own accessible
// interfaces where Qt's fall short); the classes add the event properties
// and the few settings the form description needs.
#pragma once

#include "notifyevent.h"

#include <QCheckBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRect>
#include <QWidget>
#include <functional>
#include <vector>

enum TAlign { alNone, alBottom, alRight };

struct TFontDesc {
    const char* name = nullptr;  // nullptr: the parent's font
    int height = 0;              // negative: pixels, as in the form description
    bool bold = false;
    bool fixedPitch = false;
};

enum class TControlKind { Label, Edit, Button, Memo, StatusBar, CheckBox, GroupBox, ClientSocket, OpenDialog };

struct TStatusPanelDesc {
    int width;
    const char* text;
};

struct TControlDesc {
    const char* name;
    TControlKind kind;
    const char* parent = nullptr;  // nullptr: the form itself
    QRect bounds = {};
    const char* text = nullptr;
    int tabOrder = -1;
    bool enabled = true;
    TAlign align = alNone;
    const char* hint = nullptr;
    TFontDesc font = {};
    const char* focusControl = nullptr;  // a label's: the control it names
    std::vector<TStatusPanelDesc> panels = {};
};

struct TFormDesc {
    const char* caption;
    QSize clientSize;
    TFontDesc font;
    const char* icon;
    std::vector<TControlDesc> controls;
};

class TForm : public QWidget {
    Q_OBJECT
public:
    explicit TForm(const TFormDesc& description);

    // A control or component of the description, by its field name.
    template <class T>
    T* Component(const char* name) const
    {
        T* found = findChild<T*>(QString::fromLatin1(name));
        Q_ASSERT_X(found, "TForm::Component", name);
        return found;
    }

    // Runs when the user closes the form, before it goes: what must not be
    // lost with it is finished here.
    TNotifyEvent OnClose;

signals:
    void Closed();

protected:
    void resizeEvent(QResizeEvent* event) override;
    void showEvent(QShowEvent* event) override;
    void closeEvent(QCloseEvent* event) override;

private:
    void CreateControl(const TControlDesc& desc);
    void AlignControls();
    void ShareAccessKeys(const TFormDesc& description);

    std::vector<std::pair<QWidget*, TAlign>> aligned_;
    bool placed_ = false;
    bool closing_ = false;
};

// Sizes itself to its caption in its font, now and whenever either changes;
// its top-left corner stays where it is.
class TLabel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    void SetCaption(const QString& caption);
    void AdjustBounds();

protected:
    void changeEvent(QEvent* event) override;
};

class TEdit : public QLineEdit {
    Q_OBJECT
public:
    // No length limit of its own: what the user pastes is what is sent.
    TEdit(const QString& text, QWidget* parent);
    QString Text() const { return text(); }

protected:
    bool event(QEvent* event) override;
    // The standard menu, then the actions added to the box.
    void contextMenuEvent(QContextMenuEvent* event) override;
    void focusInEvent(QFocusEvent* event) override;
    void focusOutEvent(QFocusEvent* event) override;

private:
    // Qt's editing engine inside the box, whose signals become the box's
    // accessibility events.
    QObject* LineControl() const;
};

class TButton : public QPushButton {
    Q_OBJECT
public:
    explicit TButton(QWidget* parent);
    TNotifyEvent OnClick;
    // Greys or ungreys the button; greyed with the focus, it keeps it
    // instead of handing it on, so that the next key pressed there does not
    // land on the next control.
    void SetEnabledKeepingFocus(bool enabled);

protected:
    bool focusNextPrevChild(bool next) override;

private:
    bool keepFocus_ = false;
};

class TCheckBox : public QCheckBox {
    Q_OBJECT
public:
    explicit TCheckBox(QWidget* parent);
    bool Checked() const { return isChecked(); }
};

class TGroupBox : public QGroupBox {
    Q_OBJECT
public:
    using QGroupBox::QGroupBox;
};

class TStatusPanel : public QLabel {
    Q_OBJECT
public:
    using QLabel::QLabel;
    // Shows the text, and has a screen reader speak it without being asked.
    void SetText(const QString& text);
    // Shows the text only, for what is told in other words.
    void ShowText(const QString& text) { setText(text); }
};

// Panels side by side from the left, each a fixed width; the bar fills the
// width of the window.
class TStatusBar : public QWidget {
    Q_OBJECT
public:
    TStatusBar(QWidget* parent, const std::vector<TStatusPanelDesc>& panels);
    TStatusPanel* Panel(int index) const { return panels_.at(static_cast<size_t>(index)); }
    int PanelCount() const { return static_cast<int>(panels_.size()); }
    // A widget of a feature of its own at the bar's right, left of those
    // added before; only while it is shown. One that expands takes
    // the room left between the panels and the others, no more.
    void AddRight(QWidget* widget);

protected:
    void resizeEvent(QResizeEvent* event) override;
    bool event(QEvent* event) override;
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    void PlaceRight();
    std::vector<TStatusPanel*> panels_;
    std::vector<QWidget*> right_;
    QWidget* grip_ = nullptr;
};

class TOpenDialog : public QObject {
    Q_OBJECT
public:
    using QObject::QObject;
    // Modal file-open dialog; true when the user confirmed a file.
    bool Execute();
    const QString& FileName() const { return fileName_; }

private:
    QString fileName_;
};
