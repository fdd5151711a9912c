// The text a copy puts on the clipboard, built from a snapshot of the bytes
// so that it can be built on any thread while the view goes on changing.
#pragma once

#include "bytestore.h"

#include <QString>
#include <atomic>
#include <functional>

enum class TCopyForm {
    Text,      // the bytes as characters (see BytesToDisplay)
    HexRows,   // the hex view's rows that hold the bytes, showing only them
    HexPairs,  // hex pairs separated by spaces
};

struct TCopyRequest {
    TByteSnapshot bytes;
    qint64 start = 0;
    qint64 end = 0;
    TCopyForm form = TCopyForm::Text;
};

// Characters of the text, known before any is built.
qint64 CopyTextLength(const TCopyRequest& request);
// Builds the text into `text`; `done` counts the bytes handled so far.
// Asks `cancelled` before each piece and returns false, with `text`
// untouched, once it says so; throws std::bad_alloc when the text does not
// fit in memory.
bool BuildCopyText(const TCopyRequest& request, const std::function<bool()>& cancelled, std::atomic<qint64>& done,
                   QString* text);
