// Any bytes a device sends, in any reads, on a screen of any size: the rows
// cover the bytes in order, none lost; each row's cells fit the columns and
// are read as the read offsets say; and the screen is the same whether the
// bytes came at once or cut anywhere between reads.
#include "fuzzinput.h"
#include "termscreen.h"

#include <cstdio>
#include <cstdlib>

namespace {

struct Shown {
    TTermAttrs attrs;
    QByteArray bytes;
    TTermScreen screen;

    Shown(const QByteArray& all, int columns, int rows, qsizetype step)
        : bytes(all),
          screen(
              columns, attrs, [this](qint64 from, qint64 to) { return bytes.mid(from, to - from); }, rows)
    {
        for (qsizetype at = 0; at < all.size(); at += step)
            screen.Feed(all.constData() + at, std::min(step, all.size() - at), at);
    }

    TTermCells Cells(qint64 row) const
    {
        const qint64 begin = screen.RowBegin(row);
        return screen.Cells(row, bytes.mid(begin, screen.RowEnd(row) - begin));
    }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size)
{
    // The first bytes the columns, the rows and how long each read is.
    if (size < 3)
        return 0;
    const int columns = 1 + data[0] % 40;
    const int rows = 1 + data[1] % 8;
    const qsizetype step = 1 + data[2] % 17;
    const QByteArray bytes(reinterpret_cast<const char*>(data + 3), qsizetype(size - 3));
    const Shown whole(bytes, columns, rows, qMax<qsizetype>(1, bytes.size()));
    const Shown cut(bytes, columns, rows, step);
    const TTermScreen& screen = whole.screen;
    FUZZ_CHECK(screen.Fed() == bytes.size());
    FUZZ_CHECK(screen.RowCount() == cut.screen.RowCount());
    FUZZ_CHECK(screen.RowBegin(0) == 0);
    FUZZ_CHECK(screen.ReadLength() == cut.screen.ReadLength());
    for (qint64 row = 0; row < screen.RowCount(); ++row) {
        FUZZ_CHECK(screen.RowBegin(row) == cut.screen.RowBegin(row));
        FUZZ_CHECK(screen.RowBegin(row) <= screen.RowEnd(row));
        if (row + 1 < screen.RowCount())
            FUZZ_CHECK(screen.RowEnd(row) <= screen.RowBegin(row + 1));
        else
            FUZZ_CHECK(screen.RowEnd(row) == bytes.size());
        const TTermCells cells = whole.Cells(row);
        const TTermCells cutCells = cut.Cells(row);
        FUZZ_CHECK(cells.size() <= size_t(columns));
        FUZZ_CHECK(cells.size() == cutCells.size());
        for (size_t i = 0; i < cells.size(); ++i) {
            // Clusters of marks are named in the order each screen met them.
            FUZZ_CHECK(whole.attrs.Text(cells[i]) == cut.attrs.Text(cutCells[i]));
            FUZZ_CHECK(whole.attrs.At(cells[i].attr) == cut.attrs.At(cutCells[i].attr));
        }
        const qint64 read = screen.ReadStart(row + 1) - screen.ReadStart(row) - (row + 1 < screen.RowCount() ? 1 : 0);
        FUZZ_CHECK(read == TermReadUnits(whole.attrs, cells.data(), cells.data() + cells.size()));
        // Rows begun at the same byte (made by a cursor move) share it.
        FUZZ_CHECK(screen.RowOf(screen.RowBegin(row)) >= row);
        FUZZ_CHECK(screen.RowBegin(screen.RowOf(screen.RowBegin(row))) == screen.RowBegin(row));
    }
    return 0;
}
