#include "sendprogress.h"

#include "announce.h"
#include "bytecount.h"
#include "filestream.h"

#include <QSizePolicy>
#include <cmath>

namespace {

// A send this short ends before the bar could tell anything.
constexpr int kShowAfterMs = 500;
constexpr int kUpdateMs = 250;
// How often a screen reader is told of the send: each tenth of the file,
// or every ten seconds when that takes longer.
constexpr int kToldPercent = 10;
constexpr qint64 kToldMs = 10000;
// How much each new sample weighs in the rate shown.
constexpr double kRateWeight = 0.3;

}  // namespace

TSendProgress::TSendProgress(QWidget* parent) : QProgressBar(parent)
{
    // In thousandths, as a file's size may not fit the bar's int.
    setRange(0, 1000);
    setTextVisible(true);
    setAlignment(Qt::AlignCenter);
    setContextMenuPolicy(Qt::ActionsContextMenu);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    hide();
    delay_.setSingleShot(true);
    delay_.setInterval(kShowAfterMs);
    tick_.setInterval(kUpdateMs);
    // Filled in before it is shown, so the last send's figures never appear.
    connect(&delay_, &QTimer::timeout, this, [this] {
        Update();
        show();
        tick_.start();
    });
    connect(&tick_, &QTimer::timeout, this, &TSendProgress::Update);
}

void TSendProgress::Watch(const TFileStream* stream, const QString& name, QWidget* control)
{
    stream_ = stream;
    name_ = name;
    control_ = control;
    toldPercent_ = 0;
    toldMs_ = 0;
    lastSent_ = 0;
    lastMs_ = 0;
    rate_ = 0;
    clock_.start();
    delay_.start();
}

void TSendProgress::Finish()
{
    delay_.stop();
    tick_.stop();
    hide();
    stream_ = nullptr;
}

QString TSendProgress::Amount(qint64 bytes, qint64 scale)
{
    if (scale < (qint64(10) << 10))
        return QStringLiteral("%1 B").arg(GroupedCount(bytes));
    if (scale < (qint64(10) << 20))
        return QStringLiteral("%1 KiB").arg(GroupedCount(bytes >> 10));
    if (scale < (qint64(10) << 30))
        return QStringLiteral("%1 MiB").arg(GroupedCount(bytes >> 20));
    return QStringLiteral("%1 GiB").arg(double(bytes) / double(qint64(1) << 30), 0, 'f', 1);
}

void TSendProgress::Update()
{
    if (!stream_)
        return;
    const qint64 sent = stream_->Sent();
    const qint64 total = std::max<qint64>(stream_->Total(), 1);
    const qint64 now = clock_.elapsed();
    if (now > lastMs_) {
        const double sample = double(sent - lastSent_) * 1000 / double(now - lastMs_);
        rate_ = lastMs_ == 0 ? sample : rate_ + kRateWeight * (sample - rate_);
        lastSent_ = sent;
        lastMs_ = now;
    }
    const auto rate = qint64(std::llround(rate_));
    const int percent = int(sent * 100 / total);
    setValue(int(sent * 1000 / total));
    text_ = QStringLiteral("%1 / %2, %3/s").arg(Amount(sent, total), Amount(total, total), Amount(rate, rate));
    // Read by a screen reader when asked, with the bar's value as the
    // percentage: in the name as well, it was read twice.
    setAccessibleName(QStringLiteral("Sending %1").arg(name_));
    const QString details = QStringLiteral("%1 of %2 sent, %3 per second")
                                .arg(GroupedCount(sent), ByteCount(stream_->Total()), Amount(rate, rate));
    setAccessibleDescription(details);
    setToolTip(QStringLiteral("Sending %1: %2 % (%3). Esc stops sending.").arg(name_).arg(percent).arg(details));
    update();
    Tell(percent);
}

void TSendProgress::Tell(int percent)
{
    const qint64 now = clock_.elapsed();
    if (!control_ || !control_->hasFocus() || percent <= toldPercent_ ||
        (percent / kToldPercent <= toldPercent_ / kToldPercent && now - toldMs_ < kToldMs))
        return;
    toldPercent_ = percent;
    toldMs_ = now;
    Announce(control_, QStringLiteral("%1 %").arg(percent));
}
