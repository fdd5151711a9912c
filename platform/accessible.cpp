#include "accessible.h"

#include "accessiblemenu.h"
#include "announce.h"
#include "controls.h"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QFontMetrics>
#include <QLineEdit>
#include <QValidator>

namespace {

// Qt's own line-edit interface reports every text-attribute run as empty
// (start = end = offset); screen readers build the line they speak from
// those runs and drop its last character. This one answers as Qt's does in
// everything else, and reports one run over the whole text: an edit box has
// a single font and colour.
class TEditAccessible : public QAccessibleWidget,
                        public QAccessibleTextInterface,
                        public QAccessibleEditableTextInterface {
public:
    explicit TEditAccessible(QLineEdit* edit) : QAccessibleWidget(edit, QAccessible::EditableText)
    {
        addControllingSignal(QStringLiteral("textChanged(const QString&)"));
        addControllingSignal(QStringLiteral("returnPressed()"));
    }

    // The casts matter: with several base classes each interface lies at its own address inside
    // the object, and the caller uses the void pointer as exactly the type it asked for.
    void* interface_cast(QAccessible::InterfaceType type) override
    {
        if (type == QAccessible::TextInterface)
            return static_cast<QAccessibleTextInterface*>(this);
        if (type == QAccessible::EditableTextInterface)
            return static_cast<QAccessibleEditableTextInterface*>(this);
        return QAccessibleWidget::interface_cast(type);
    }

    // A hidden entry gives one asterisk for each character, and with NoEcho not even that, since
    // the number would tell the length. An empty value, like every other kind of text, is left to
    // the base class.
    QString text(QAccessible::Text t) const override
    {
        QString value;
        if (t == QAccessible::Value) {
            if (Readable())
                value = Edit()->text();
            else if (Edit()->echoMode() != QLineEdit::NoEcho)
                value = QString(Edit()->text().size(), u'*');
        }
        return value.isEmpty() ? QAccessibleWidget::text(t) : value;
    }

    // A value set from outside must pass the box's validator as a finished entry; one that is
    // merely Intermediate is dropped without a word.
    void setText(QAccessible::Text t, const QString& text) override
    {
        if (t != QAccessible::Value) {
            QAccessibleWidget::setText(t, text);
            return;
        }
        // A copy, because validate() takes its arguments by reference and may correct the text;
        // the corrected form is what gets set.
        QString candidate = text;
        int position = 0;
        if (Edit()->validator() && Edit()->validator()->validate(candidate, position) != QValidator::Acceptable)
            return;
        Edit()->setText(candidate);
    }

    QAccessible::State state() const override
    {
        QAccessible::State s = QAccessibleWidget::state();
        s.readOnly = Edit()->isReadOnly();
        s.editable = !Edit()->isReadOnly();
        // Every echo mode that hides typing counts, NoEcho included.
        s.passwordEdit = Edit()->echoMode() != QLineEdit::Normal;
        s.selectableText = true;
        return s;
    }

    // The end of the text is a valid offset, since the caret can stand there: in "abc" offsets 0
    // to 3 give the run 0 to 3, while 4 gives -1 and -1. The returned string is empty because no
    // attribute is named; the run's bounds are the answer.
    QString attributes(int offset, int* startOffset, int* endOffset) const override
    {
        const int count = characterCount();
        if (offset < 0 || offset > count) {
            *startOffset = *endOffset = -1;
            return {};
        }
        *startOffset = 0;
        *endOffset = count;
        return {};
    }

    // Counted in UTF-16 units, as are all offsets here, so a character outside the basic plane
    // takes two.
    int characterCount() const override { return int(Edit()->text().size()); }
    int cursorPosition() const override { return Edit()->cursorPosition(); }
    void setCursorPosition(int position) override { Edit()->setCursorPosition(position); }

    // The end is exclusive: 1 to 3 of "abcd" is "bc". An end past the text is cut off by mid().
    QString text(int startOffset, int endOffset) const override
    {
        if (startOffset > endOffset || !Readable())
            return {};
        return Edit()->text().mid(startOffset, endOffset - startOffset);
    }

    // This and the next two only settle the special cases; Qt's default finds the character, word
    // or line boundaries, working from text() and characterCount() above.
    QString textBeforeOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                             int* endOffset) const override
    {
        if (!Readable())
            return Nothing(startOffset, endOffset);
        // The class name in front is needed: without it the function would call itself.
        return QAccessibleTextInterface::textBeforeOffset(AtCaret(offset), boundary, startOffset, endOffset);
    }

    QString textAfterOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                            int* endOffset) const override
    {
        if (!Readable())
            return Nothing(startOffset, endOffset);
        return QAccessibleTextInterface::textAfterOffset(AtCaret(offset), boundary, startOffset, endOffset);
    }

    QString textAtOffset(int offset, QAccessible::TextBoundaryType boundary, int* startOffset,
                         int* endOffset) const override
    {
        if (!Readable())
            return Nothing(startOffset, endOffset);
        return QAccessibleTextInterface::textAtOffset(AtCaret(offset), boundary, startOffset, endOffset);
    }

    int selectionCount() const override { return Edit()->hasSelectedText() ? 1 : 0; }

    // Both offsets are set before the check, so a caller asking for a selection that does not
    // exist reads 0 and 0, not leftovers.
    void selection(int selectionIndex, int* startOffset, int* endOffset) const override
    {
        *startOffset = *endOffset = 0;
        if (selectionIndex != 0 || !Edit()->hasSelectedText())
            return;
        *startOffset = Edit()->selectionStart();
        *endOffset = Edit()->selectionEnd();
    }

    // A line edit holds a single selection, so adding one replaces it.
    void addSelection(int startOffset, int endOffset) override { setSelection(0, startOffset, endOffset); }

    // QLineEdit wants a start and a length: 2 to 5 becomes start 2, length 3.
    void setSelection(int selectionIndex, int startOffset, int endOffset) override
    {
        if (selectionIndex == 0)
            Edit()->setSelection(startOffset, endOffset - startOffset);
    }

    void removeSelection(int selectionIndex) override
    {
        if (selectionIndex == 0)
            Edit()->deselect();
    }

    // The caret is the one position the line edit tells (its rectangle is
    // centred on it); any other character lies the width of the text between
    // them away.
    QRect characterRect(int offset) const override
    {
        // Empty past the end and for a hidden entry, so neither has a rectangle.
        const QString character = text(offset, offset + 1);
        if (character.isEmpty())
            return {};
        const QFontMetrics metrics(Edit()->font());
        const QString all = Edit()->text();
        const QRect caret = Edit()->inputMethodQuery(Qt::ImCursorRectangle).toRect();
        // Measured from the caret, the result already includes scrolling and margins. With the
        // caret's centre at 50 after three characters 10 wide, the character at offset 1 starts at
        // 50 + 10 - 30 = 30, and the one at offset 5 at 50 + 50 - 30 = 70.
        const int x = caret.left() + caret.width() / 2 + metrics.horizontalAdvance(all.left(offset)) -
                      metrics.horizontalAdvance(all.left(Edit()->cursorPosition()));
        const QRect local(x, caret.y(), metrics.horizontalAdvance(character), metrics.height());
        // Screen readers work in screen coordinates, the line edit in its own; offsetAtPoint
        // converts the other way.
        return QRect(Edit()->mapToGlobal(local.topLeft()), local.size());
    }

    int offsetAtPoint(const QPoint& point) const override
    {
        return Edit()->cursorPositionAt(Edit()->mapFromGlobal(point));
    }

    // A line edit scrolls only to keep its caret in view, so the caret is moved. The end goes
    // first and the start last: if both do not fit, the start is what stays visible, and the caret
    // is left there.
    void scrollToSubstring(int startIndex, int endIndex) override
    {
        Edit()->setCursorPosition(endIndex);
        Edit()->setCursorPosition(startIndex);
    }

    // Like the insert and replace below, this sets the whole text anew. setText clears the
    // selection and the undo history, puts the caret at the end and does not ask the validator.
    void deleteText(int startOffset, int endOffset) override
    {
        Edit()->setText(Edit()->text().remove(startOffset, endOffset - startOffset));
    }

    void insertText(int offset, const QString& text) override { Edit()->setText(Edit()->text().insert(offset, text)); }

    void replaceText(int startOffset, int endOffset, const QString& text) override
    {
        Edit()->setText(Edit()->text().replace(startOffset, endOffset - startOffset, text));
    }

private:
    // The cast holds because the constructor accepts nothing but a QLineEdit.
    QLineEdit* Edit() const { return static_cast<QLineEdit*>(widget()); }
    // A hidden entry tells nothing of its text.
    bool Readable() const { return Edit()->echoMode() == QLineEdit::Normal; }
    // -2 stands for the caret's position.
    int AtCaret(int offset) const { return offset == -2 ? cursorPosition() : offset; }
    // The answer for text that may not be told: an empty string with both offsets at -1.
    static QString Nothing(int* startOffset, int* endOffset)
    {
        *startOffset = *endOffset = -1;
        return {};
    }
};

// A status panel is named by the text it shows, so that a screen reader
// reading the status bar says the status itself. It is a notification: the
// kind of object whose showing screen readers speak unasked.
class TStatusPanelAccessible : public QAccessibleWidget {
public:
    explicit TStatusPanelAccessible(TStatusPanel* panel) : QAccessibleWidget(panel, QAccessible::Notification) {}

    QString text(QAccessible::Text t) const override
    {
        // A name given to the widget explicitly comes first; the base class returns it.
        if (t == QAccessible::Name && widget()->accessibleName().isEmpty())
            return static_cast<TStatusPanel*>(widget())->text();
        return QAccessibleWidget::text(t);
    }
};

// Says its words as its name; a notification like the status panel.
class TAnnouncementAccessible : public QAccessibleWidget {
public:
    explicit TAnnouncementAccessible(TAnnouncement* announcement)
        : QAccessibleWidget(announcement, QAccessible::Notification)
    {}

    QString text(QAccessible::Text t) const override
    {
        // Unlike the panel, this ignores a name set on the widget: the words are always the name.
        if (t == QAccessible::Name)
            return static_cast<TAnnouncement*>(widget())->Text();
        return QAccessibleWidget::text(t);
    }
};

QAccessibleInterface* ControlsAccessibleFactory(const QString& className, QObject* object)
{
    if (!object || !object->isWidgetType())
        return nullptr;
    auto* widget = static_cast<QWidget*>(object);
    if (className == u"TForm")
        return new QAccessibleWidget(widget, QAccessible::Window);
    // A window of its own made from a plain widget, such as the session
    // log: a screen reader's title command finds only a window.
    if (className == u"QWidget" && widget->isWindow())
        return new QAccessibleWidget(widget, QAccessible::Window);
    if (className == u"TStatusBar")
        return new QAccessibleWidget(widget, QAccessible::StatusBar);
    if (className == u"TStatusPanel")
        return new TStatusPanelAccessible(static_cast<TStatusPanel*>(widget));
    if (className == u"TAnnouncement")
        return new TAnnouncementAccessible(static_cast<TAnnouncement*>(widget));
    // Every line edit, the file dialogs' too, not only the window's own.
    if (className == u"QLineEdit")
        return new TEditAccessible(static_cast<QLineEdit*>(widget));
    return nullptr;
}

}  // namespace

// May be called repeatedly: the static's initializer runs once, at the first call, and later calls
// do nothing. Qt asks the factory installed last first, so the menu factory is tried before the
// one above.
void InstallAccessibleInterfaces()
{
    static const bool installed = [] {
        QAccessible::installFactory(ControlsAccessibleFactory);
        QAccessible::installFactory(MenuAccessibleFactory);
        AnnounceMenus();
        return true;
    }();
    Q_UNUSED(installed);
}
