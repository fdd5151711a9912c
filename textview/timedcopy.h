// What "Copy with times" puts on the clipboard: a line a row of the
// selection as the view shows it, the row's arrival time first (see
// TTimedRows). Built from the view's own rows when small, or on a worker
// from a snapshot of the bytes and a copy of the time marks, with rows of
// its own laid out as the view's are, so that the window goes on meanwhile.
#pragma once

#include "arrivaltimes.h"
#include "bytestore.h"
#include "textbuffer.h"
#include "timedrows.h"
#include "viewmodes.h"

#include <QString>
#include <atomic>
#include <functional>

// How the view shows its rows, for rows of the same shape elsewhere.
struct TTimedCopyShape {
    TViewMode mode = TViewMode::Text;
    int columns = 1;
    // A terminal's screen height; 0 as the rows are made.
    int screenRows = 0;
    // Text rows broken where a piece came more than `pause` ms after the
    // one before (0: at no pause), or where a datagram begins.
    bool paused = false;
    qint64 pause = 0;
    bool datagrams = false;
    TTimeForm form = TTimeForm::OfDay;
    qint64 connected = TArrivalTimes::kNone;
};

// At most this many characters, for bytes [from, to) shown in `rows`.
qint64 TimedCopyBound(const TViewRows& rows, qint64 from, qint64 to);

// Writes the lines of bytes [from, to) of `text` shown in `rows` into
// `out`. Asks `cancelled` now and then and returns false once it says so;
// `done` counts the bytes passed, from `base` on. Throws std::bad_alloc
// when the text does not fit in memory.
bool WriteTimedRows(const TViewRows& rows, const TTextBuffer& text, const TArrivalTimes& times, TTimeForm form,
                    qint64 connected, qint64 from, qint64 to, const std::function<bool()>& cancelled,
                    std::atomic<qint64>& done, qint64 base, QString* out);

// The same over rows laid out anew on the calling thread: the bytes
// indexed (counted in `done`), then the lines written (counted after
// them), so the whole counts to bytes.Size() + to - from.
bool BuildTimedCopy(const TByteSnapshot& bytes, const TArrivalTimes& times, const TTimedCopyShape& shape, qint64 from,
                    qint64 to, const std::function<bool()>& cancelled, std::atomic<qint64>& done, QString* out);
