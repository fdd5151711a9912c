/*
 * Writes a range of a snapshot's bytes as text in one of three forms. CopyTextLength works out the
 * exact length first, the string is allocated once at that size, and the builders then write
 * through a bare pointer with no bounds check, so the two must agree to the character. Between
 * steps the builders ask whether to stop and report the bytes done.
 */
#include "copytext.h"

#include "glyphs.h"
#include "hexlayout.h"

#include <algorithm>
#include <vector>

namespace {

// Bytes handled between two looks at the cancel flag.
constexpr qint64 kStep = 64 << 10;

// The bytes [position, position + count) of a snapshot, across its chunks.
void Gather(const TByteSnapshot& bytes, qint64 position, qint64 count, char* to)
{
    // The range must lie within the snapshot: past its end Piece gives no bytes, and the loop
    // would not advance.
    while (count > 0) {
        qint64 length = 0;
        const char* piece = bytes.Piece(position, &length);
        length = std::min(length, count);
        std::copy(piece, piece + length, to);
        to += length;
        position += length;
        count -= length;
    }
}

bool BuildRows(const TCopyRequest& request, const std::function<bool()>& cancelled, std::atomic<qint64>& done,
               QChar* to)
{
    using namespace HexLayout;
    const qint64 size = request.bytes.Size();
    const int width = RowWidth(size);
    std::vector<char> buffer(static_cast<size_t>(kStep));
    for (qint64 row = RowOf(request.start); row * kBytesPerRow < request.end;) {
        if (cancelled())
            return false;
        const qint64 from = row * kBytesPerRow;
        // The least of a step, the bytes left in the snapshot and the request's end rounded up to
        // a full row; with rows of 16, 20 bytes left would become 32. kStep must be a whole number
        // of rows, or the row number and the bytes would drift apart.
        const qint64 count =
            std::min({kStep, size - from, (request.end - from + kBytesPerRow - 1) / kBytesPerRow * kBytesPerRow});
        Gather(request.bytes, from, count, buffer.data());
        for (qint64 at = 0; at < count; at += kBytesPerRow, ++row) {
            WriteRow(to, size, from + at, buffer.data() + at, int(std::min(kBytesPerRow, count - at)), request.start,
                     request.end);
            to += width;
            *to++ = QChar(u'\n');
        }
        // Rounding up can pass the request's end, so progress is capped there.
        done = std::min(from + count, request.end) - request.start;
    }
    return true;
}

bool BuildPieces(const TCopyRequest& request, const std::function<bool()>& cancelled, std::atomic<qint64>& done,
                 QChar* to)
{
    for (qint64 at = request.start; at < request.end;) {
        if (cancelled())
            return false;
        qint64 length = 0;
        const char* piece = request.bytes.Piece(at, &length);
        length = std::min({length, request.end - at, kStep});
        if (request.form == TCopyForm::Text) {
            WriteDisplay(to, piece, length);
            to += length;
        } else {
            const bool first = at == request.start;
            HexLayout::WritePairs(to, piece, length, first);
            // Only the first piece lacks a leading separator. Five bytes in pieces of 2 and 3 take
            // 5 + 9 = 14 characters, the 3 * 5 - 1 that CopyTextLength promises.
            to += 3 * length - (first ? 1 : 0);
        }
        at += length;
        done = at - request.start;
    }
    return true;
}

}  // namespace

qint64 CopyTextLength(const TCopyRequest& request)
{
    const qint64 count = std::max<qint64>(request.end - request.start, 0);
    switch (request.form) {
    case TCopyForm::Text:
        return count;
    case TCopyForm::HexRows:
        return HexLayout::RowsLength(request.bytes.Size(), request.start, request.end);
    case TCopyForm::HexPairs:
        // Without the test, an empty range would have length -1.
        return count > 0 ? 3 * count - 1 : 0;
    }
    return 0;
}

bool BuildCopyText(const TCopyRequest& request, const std::function<bool()>& cancelled, std::atomic<qint64>& done,
                   QString* text)
{
    // Left unfilled because a complete build overwrites every character, and an incomplete one is
    // thrown away.
    QString built(qsizetype(CopyTextLength(request)), Qt::Uninitialized);
    const bool complete = request.form == TCopyForm::HexRows ? BuildRows(request, cancelled, done, built.data())
                                                             : BuildPieces(request, cancelled, done, built.data());
    if (complete)
        *text = std::move(built);
    return complete;
}
