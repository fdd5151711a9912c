#include "screenrelayout.h"

#include <QMetaObject>
#include <algorithm>
#include <new>
#include <sys/resource.h>
#include <system_error>
#include <unistd.h>

namespace {

// Fed between two looks at the cancel flag: about a millisecond's work.
constexpr qint64 kPiece = 256 << 10;
// Rounds of catching up with bytes arriving faster than they are drawn,
// after which the window feeds what is left itself.
constexpr int kMostRounds = 8;
constexpr int kWorkerNice = 10;

}  // namespace

std::function<void(const std::atomic<bool>& cancelled)> TScreenRelayout::BeforePiece;

TScreenRelayout::TScreenRelayout(const TTextBuffer& text, std::function<void(Drawn)> done)
    : text_(text), done_(std::move(done))
{}

TScreenRelayout::~TScreenRelayout()
{
    Cancel();
}

void TScreenRelayout::Cancel()
{
    ++generation_;
    cancelled_ = true;
    if (worker_.joinable())
        worker_.join();
    cancelled_ = false;
    overflowed_ = false;
    drawnBytes_ = 0;
    drawn_ = {};
    source_.reset();
}

void TScreenRelayout::Start(int columns, int rows, qint64 room)
{
    Cancel();
    columns_ = columns;
    rows_ = rows;
    room_ = room;
    drawn_.attrs = std::make_unique<TTermAttrs>();
    source_ = std::make_shared<Source>();
    drawn_.screen = std::make_unique<TTermScreen>(
        columns, *drawn_.attrs,
        [source = source_](qint64 from, qint64 to) {
            if (source->text)
                return source->text->Mid(from, to - from);
            QByteArray bytes;
            for (qint64 at = from; at < to;) {
                qint64 length = 0;
                const char* piece = source->bytes.Piece(at, &length);
                length = std::min(length, to - at);
                bytes.append(piece, qsizetype(length));
                at += length;
            }
            return bytes;
        },
        rows);
    rewrites_ = text_.Rewrites();
    rounds_ = 0;
    Landed(generation_);
}

void TScreenRelayout::Run(quint64 generation, const TByteSnapshot& bytes)
{
    // The window's thread comes first when the two compete for a processor.
    setpriority(PRIO_PROCESS, gettid(), kWorkerNice);
    TTermScreen& screen = *drawn_.screen;
    try {
        while (screen.Fed() < bytes.Size()) {
            if (BeforePiece)
                BeforePiece(cancelled_);
            if (cancelled_)
                return;
            qint64 length = 0;
            const char* piece = bytes.Piece(screen.Fed(), &length);
            screen.Feed(piece, std::min(length, kPiece), screen.Fed());
            drawnBytes_ = screen.MemoryBytes() + drawn_.attrs->MemoryBytes();
            if (drawnBytes_ > room_) {
                overflowed_ = true;
                break;
            }
        }
    } catch (const std::bad_alloc&) {
        // Left to leave the thread, it would end the program: the system's
        // memory ran out before the room given did, and the drawing is
        // given up as past it.
        overflowed_ = true;
    }
    QMetaObject::invokeMethod(
        this, [this, generation] { Landed(generation); }, Qt::QueuedConnection);
}

void TScreenRelayout::Landed(quint64 generation)
{
    if (generation != generation_)
        return;
    if (worker_.joinable())
        worker_.join();
    if (overflowed_) {
        Drawn none;
        none.took = drawnBytes_;
        Cancel();
        return done_(std::move(none));
    }
    // Bytes drawn already were edited: drawn anew from the bytes as they are.
    if (text_.Rewrites() != rewrites_ || drawn_.screen->Fed() > text_.Size())
        return Start(columns_, rows_, room_);
    if (text_.Size() - drawn_.screen->Fed() > kLeftOver && rounds_ < kMostRounds) {
        ++rounds_;
        try {
            source_->bytes = text_.Snapshot();
            worker_ = std::thread([this, generation, source = source_] { Run(generation, source->bytes); });
            return;
        } catch (const std::system_error&) {
            // With no thread to be had, the window feeds the screen itself.
        }
    }
    source_->text = &text_;
    source_->bytes = {};
    source_.reset();
    drawnBytes_ = 0;
    Drawn drawn = std::move(drawn_);
    drawn_ = {};
    done_(std::move(drawn));
}
