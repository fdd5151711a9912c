#include "received_speech.h"

#include "../platform/announce.h"
#include "textview.h"

#include <algorithm>

namespace {

constexpr int kQuietMs = 500;
constexpr qint64 kLongestMs = 2000;
// Enough bytes to speak kMostSpoken characters even when half of them are
// line breaks of two bytes; a batch longer than this is summarised.
constexpr qsizetype kHeadBytes = 2 * kMostSpoken;

}  // namespace

TReceivedSpeech::TReceivedSpeech(TTextView* view, QObject* parent)
    : QObject(parent), view_(view), listened_(QAccessible::isActive())
{
    quiet_.setSingleShot(true);
    quiet_.setInterval(kQuietMs);
    connect(&quiet_, &QTimer::timeout, this, &TReceivedSpeech::Speak);
    QAccessible::installActivationObserver(this);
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

void TReceivedSpeech::Add(QByteArrayView bytes)
{
    if (!On() || bytes.isEmpty())
        return;
    if (batch_.bytes == 0)
        age_.start();
    if (batch_.head.size() < kHeadBytes)
        batch_.head.append(bytes.first(std::min(bytes.size(), kHeadBytes - batch_.head.size())));
    batch_.bytes += bytes.size();
    batch_.lines += std::count(bytes.begin(), bytes.end(), '\n');
    if (age_.elapsed() >= kLongestMs)
        Speak();
    else
        quiet_.start();
}

void TReceivedSpeech::Speak()
{
    quiet_.stop();
    if (batch_.bytes == 0)
        return;
    const QString spoken = SpokenBatch(batch_, view_->HexMode());
    batch_ = {};
    Announce(view_, spoken);
}
