/*
 * Turns what the user types into a byte pattern, has search_ look for it on a worker thread, and
 * puts the outcome on the label. A change to a field goes through PatternChanged to SearchFrom;
 * the answers come back later as Found and then Counted, which fill match_ and the label. While a
 * pattern is being searched, a timer hands newly arrived bytes to the same search. marking_ holds
 * a pattern only while the fields give a usable one, and SearchFrom needs it set.
 */
#include "findbar.h"

#include "bytecount.h"
#include "glyphs.h"
#include "hextext.h"
#include "textview.h"

#include <QCheckBox>
#include <QHBoxLayout>
#include <QKeyEvent>
#include <QLabel>
#include <QLineEdit>
#include <QToolButton>

namespace {

// How often bytes that arrived are looked for: counts stay fresh without
// a search for every piece of data.
constexpr int kArrivalsMs = 200;

}  // namespace

TFindBar::TFindBar(TTextView* view) : QWidget(view), view_(view)
{
    setObjectName(QStringLiteral("FindBar"));
    auto* layout = new QHBoxLayout(this);
    layout->setContentsMargins(2, 2, 2, 2);
    auto* label = new QLabel(tr("Fi&nd:"), this);
    Edit_find = new QLineEdit(this);
    Edit_find->setObjectName(QStringLiteral("Edit_find"));
    label->setBuddy(Edit_find);
    CheckBox_matchCase = new QCheckBox(tr("Match &case"), this);
    CheckBox_matchCase->setObjectName(QStringLiteral("CheckBox_matchCase"));
    CheckBox_hexBytes = new QCheckBox(tr("He&x bytes"), this);
    CheckBox_hexBytes->setObjectName(QStringLiteral("CheckBox_hexBytes"));
    Label_match = new QLabel(this);
    Label_match->setObjectName(QStringLiteral("Label_match"));
    Label_match->setTextInteractionFlags(Qt::TextSelectableByKeyboard | Qt::TextSelectableByMouse);
    Button_closeFind = new QToolButton(this);
    Button_closeFind->setObjectName(QStringLiteral("Button_closeFind"));
    Button_closeFind->setText(QStringLiteral("\u00d7"));
    Button_closeFind->setAccessibleName(tr("Close find"));
    Button_closeFind->setToolTip(tr("Close find (Esc)"));
    layout->addWidget(label);
    layout->addWidget(Edit_find, 1);
    layout->addWidget(CheckBox_matchCase);
    layout->addWidget(CheckBox_hexBytes);
    layout->addWidget(Label_match, 1);
    layout->addWidget(Button_closeFind);
    setAutoFillBackground(true);
    hide();
    connect(Edit_find, &QLineEdit::textChanged, this, &TFindBar::PatternChanged);
    connect(CheckBox_matchCase, &QCheckBox::toggled, this, &TFindBar::PatternChanged);
    connect(CheckBox_hexBytes, &QCheckBox::toggled, this, &TFindBar::PatternChanged);
    connect(Edit_find, &QLineEdit::returnPressed, this, [this] { Step(TFindSearch::Direction::Next); });
    connect(Button_closeFind, &QToolButton::clicked, this, &TFindBar::Close);
    connect(&search_, &TFindSearch::Found, this, &TFindBar::Found);
    connect(&search_, &TFindSearch::Counted, this, &TFindBar::Counted);
    // Qt sends ShortcutOverride to the widget that has the focus, so the bar watches these fields'
    // events rather than its own.
    for (QWidget* field :
         std::initializer_list<QWidget*>{Edit_find, CheckBox_matchCase, CheckBox_hexBytes, Button_closeFind})
        field->installEventFilter(this);
    arrivals_.setInterval(kArrivalsMs);
    connect(&arrivals_, &QTimer::timeout, this, &TFindBar::Arrived);
}

void TFindBar::Open()
{
    show();
    Edit_find->setFocus(Qt::ShortcutFocusReason);
    Edit_find->selectAll();
    // Close drops the marks but leaves the text, and showing the bar emits no textChanged, so the
    // old pattern has to be searched again here.
    PatternChanged();
}

void TFindBar::Close()
{
    search_.Cancel();
    arrivals_.stop();
    marking_.reset();
    // With no match kept, the next search starts at the caret.
    match_ = -1;
    hide();
    emit Closed();
}

// The pointer leads into marking_ and holds only until the next PatternChanged or Close; don't
// keep it.
const TByteFinder* TFindBar::Marking() const
{
    return marking_ ? &*marking_ : nullptr;
}

std::optional<TFindPattern> TFindBar::Pattern()
{
    if (!CheckBox_hexBytes->isChecked())
        return TFindPattern{DisplayToBytes(Edit_find->text()), CheckBox_matchCase->isChecked()};
    const THexText hex = ParseHexText(Edit_find->text());
    if (!hex.Ok()) {
        Show(hex.Message(), true);
        return std::nullopt;
    }
    // Hex bytes are matched exactly: with case ignored, the pair 41 would also find the byte 61.
    return TFindPattern{hex.bytes, true};
}

void TFindBar::PatternChanged()
{
    // The old search ends before anything can return early below; otherwise its late Found could
    // still set match_ for a pattern no longer in the field.
    search_.Cancel();
    arrivals_.stop();
    marking_.reset();
    CheckBox_matchCase->setEnabled(!CheckBox_hexBytes->isChecked());
    // This stands before the early returns so that old marks vanish for an empty or faulty pattern
    // too. update() only schedules the painting, which then sees marking_ as this method leaves
    // it.
    view_->viewport()->update();
    const std::optional<TFindPattern> pattern = Pattern();
    if (!pattern)
        return;
    Show(QString(), false);
    if (pattern->Empty())
        return;
    marking_.emplace(*pattern);
    // Typing searches on from where the match found stands, as the pattern
    // grows or shrinks there.
    SearchFrom(match_ < 0 ? view_->CaretPosition() : match_, TFindSearch::Direction::Next);
}

void TFindBar::Step(TFindSearch::Direction direction)
{
    // Without a usable pattern there is nothing to step through. A hidden bar opens, and Open
    // itself searches for the text left in it; a bar already open stays as it is.
    if (!marking_) {
        if (isHidden())
            Open();
        return;
    }
    // The next match after the one found, which may overlap it.
    const bool next = direction == TFindSearch::Direction::Next;
    // The start is included going forward and excluded going back. With "aa" in "aaa" and the
    // match at 0, next searches from 1 and finds the overlapping match there; previous from 1
    // finds 0 again.
    SearchFrom(match_ < 0 ? view_->CaretPosition() : next ? match_ + 1 : match_, direction);
}

void TFindBar::SearchFrom(qint64 from, TFindSearch::Direction direction)
{
    // Noted with the snapshot, so that Arrived can tell bytes merely added from bytes changed
    // earlier on.
    rewrites_ = view_->Buffer().Rewrites();
    countTold_ = false;
    search_.Start(view_->Buffer().Snapshot(), marking_->Pattern(), from, direction);
    arrivals_.start();
}

void TFindBar::Found(qint64 position)
{
    match_ = position;
    view_->viewport()->update();
    if (position < 0) {
        Show(tr("No match"), true);
        return;
    }
    // Marked, not selected: the caret and the selection stay where the
    // user put them, and with them the place where data arrives.
    view_->ScrollToPosition(position);
    // Not told, because the count that follows brings a fuller sentence, and a screen reader would
    // speak both.
    Show(tr("Match at offset %1, counting").arg(position), false);
}

void TFindBar::Counted(qint64 number, qint64 total)
{
    // A search without a match still ends with a count; returning here keeps "No match" on the
    // label.
    if (match_ < 0)
        return;
    // Told once a step; counts that grow as bytes arrive are only shown.
    Show(tr("Match %1 of %2 at offset %3").arg(number).arg(total).arg(match_), !countTold_);
    countTold_ = true;
}

void TFindBar::Arrived()
{
    // Bytes changed before the end: counting starts over, from the match.
    if (view_->Buffer().Rewrites() != rewrites_) {
        // While the worker is busy this tick does nothing. rewrites_ keeps its old value, so a
        // later tick sees the difference again and restarts then.
        if (!search_.Busy() && marking_)
            SearchFrom(std::max<qint64>(match_, 0), TFindSearch::Direction::Next);
        return;
    }
    // A refusal while the worker is busy loses nothing: the next tick offers a newer snapshot, and
    // counting goes on from where the last finished count ended.
    search_.Extend(view_->Buffer().Snapshot());
    view_->viewport()->update();
}

void TFindBar::Show(const QString& words, bool told)
{
    Label_match->setText(words);
    if (told)
        emit Told(words);
}

bool TFindBar::eventFilter(QObject* watched, QEvent* event)
{
    // Esc and F3 are the bar's while it has the focus, before any shortcut
    // of the window's.
    if (event->type() == QEvent::ShortcutOverride) {
        auto* key = static_cast<QKeyEvent*>(event);
        if ((key->key() == Qt::Key_Escape && key->modifiers() == Qt::NoModifier) || key->key() == Qt::Key_F3) {
            // Accepting the override makes Qt deliver the key as an ordinary press instead of
            // firing a shortcut. The field leaves that press unhandled, and it comes up to
            // keyPressEvent.
            event->accept();
            return true;
        }
    }
    return QWidget::eventFilter(watched, event);
}

void TFindBar::keyPressEvent(QKeyEvent* event)
{
    if (event->key() == Qt::Key_Escape && event->modifiers() == Qt::NoModifier) {
        Close();
    } else if (event->key() == Qt::Key_F3) {
        Step(event->modifiers() & Qt::ShiftModifier ? TFindSearch::Direction::Previous : TFindSearch::Direction::Next);
    } else if ((event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) &&
               (event->modifiers() & Qt::ShiftModifier)) {
        Step(TFindSearch::Direction::Previous);
    }
    // No key typed into the bar reaches the view behind it.
    event->accept();
}
