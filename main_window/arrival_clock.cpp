/*
 * Hands opening times to the view and remembers when bytes last arrived.
 */
#include "arrival_clock.h"

#include "textview.h"

void TArrivalClock::Opened(qint64 time, const TEndpoint& endpoint)
{
    Q_UNUSED(endpoint);
    view_->SetConnectedAt(time);
}

void TArrivalClock::Passed(qint64 time, TPassKind kind, QByteArrayView bytes)
{
    Q_UNUSED(bytes);
    // Other kinds leave received_ as it was, -1 before the first arrival.
    if (kind == TPassKind::Received)
        received_ = time;
}
