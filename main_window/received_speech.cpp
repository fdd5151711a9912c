#include "received_speech.h"

#include "announce.h"
#include "textview.h"

#include <QApplication>
#include <QKeyEvent>
#include <algorithm>

namespace {

constexpr qint64 kQuietMs = 500;
constexpr qint64 kLongestMs = 2000;
// Enough bytes to speak kMostSpoken characters even when half of them are
// line breaks of two bytes; a batch longer than this is summarised.
constexpr qsizetype kHeadBytes = 2 * kMostSpoken;

}  // namespace

TReceivedSpeech::TReceivedSpeech(TTextView* view, QObject* parent)
    : QObject(parent), view_(view), listened_(QAccessible::isActive())
{
    quiet_.setSingleShot(true);
    connect(&quiet_, &QTimer::timeout, this, &TReceivedSpeech::QuietEnded);
    QAccessible::installActivationObserver(this);
    qApp->installEventFilter(this);
}

bool TReceivedSpeech::eventFilter(QObject* watched, QEvent* event)
{
    // The same press passes the window first and the widget last, and only
    // the widget tells where it went.
    const auto* widget = qobject_cast<const QWidget*>(watched);
    if (event->type() == QEvent::KeyPress && widget) {
        const auto* key = static_cast<const QKeyEvent*>(event);
        const bool typed = !key->text().isEmpty() && key->text().at(0).isPrint() &&
                           !(key->modifiers() & (Qt::AltModifier | Qt::MetaModifier));
        // A key pressed in a menu or another window is no cause the reader
        // sees for the view's insert (an access key, say): it keeps silent.
        insertsSpoken_ = widget->window() == view_->window() &&
                         (typed || (key->modifiers() & Qt::ControlModifier) || key->key() == Qt::Key_Tab ||
                          key->key() == Qt::Key_Backtab || key->key() == Qt::Key_Return || key->key() == Qt::Key_Enter);
    }
    return QObject::eventFilter(watched, event);
}

TReceivedSpeech::~TReceivedSpeech()
{
    QAccessible::removeActivationObserver(this);
}

void TReceivedSpeech::accessibilityActiveChanged(bool active)
{
    const bool was = On();
    listened_ = active;
    if (On() != was)
        emit OnChanged(On());
}

void TReceivedSpeech::SetChoice(std::optional<bool> on)
{
    const bool was = On();
    choice_ = on;
    if (!On()) {
        quiet_.stop();
        batch_ = {};
    }
    if (On() != was)
        emit OnChanged(On());
}

void TReceivedSpeech::Add(QByteArrayView bytes, qint64 lines, bool cut)
{
    if (!On() || bytes.isEmpty())
        return;
    if (batch_.bytes == 0)
        age_.start();
    if (batch_.head.size() < kHeadBytes)
        batch_.head.append(bytes.first(std::min(bytes.size(), kHeadBytes - batch_.head.size())));
    batch_.bytes += bytes.size();
    batch_.lines += lines;
    batch_.cut += cut;
    // The timer is set once a batch, not at every read: setting it costs
    // more than reading the clock, and a stream makes thousands of reads.
    last_ = age_.elapsed();
    if (last_ >= kLongestMs)
        Speak();
    else if (!quiet_.isActive())
        quiet_.start(int(kQuietMs));
}

void TReceivedSpeech::QuietEnded()
{
    const qint64 now = age_.elapsed();
    if (now - last_ < kQuietMs && now < kLongestMs)
        quiet_.start(int(std::min(kQuietMs - (now - last_), kLongestMs - now)));
    else
        Speak();
}

void TReceivedSpeech::Speak()
{
    quiet_.stop();
    if (batch_.bytes == 0)
        return;
    // Read as the terminal view reads its rows: without the sequences.
    if (view_->Mode() == TViewMode::Terminal) {
        const qsizetype whole = batch_.head.size();
        batch_.head = WithoutControlSequences(batch_.head);
        if (batch_.bytes == whole)
            batch_.bytes = batch_.head.size();
    }
    const QString spoken = SpokenBatch(batch_, view_->HexMode());
    batch_ = {};
    if (quietIn_ && quietIn_->isActiveWindow())
        return;
    // The view's own event is spoken then: the announcement would repeat it.
    if (view_->hasFocus() && insertsSpoken_)
        return;
    Announce(view_, spoken);
}
