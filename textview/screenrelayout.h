// A terminal screen drawn anew at another width on a worker thread, so
// that a change of the view's width never stops the window however many
// bytes the screen was drawn from: the worker feeds a screen of the new
// width from a snapshot of the bytes, then from a newer one for what
// arrived meanwhile, until what is left is little enough for the window
// to feed at once. Meanwhile the rows of the old width go on showing and
// taking what arrives. A newer width, or an edit of bytes already drawn,
// cancels the drawing, which stops within a millisecond or so; an edit
// draws it anew from the bytes as they are. A drawing may be given the
// memory it may take: past it, the drawing stops and hands over no screen.
#pragma once

#include "termscreen.h"
#include "textbuffer.h"

#include <QObject>
#include <atomic>
#include <functional>
#include <limits>
#include <memory>
#include <thread>

class TScreenRelayout : public QObject {
    Q_OBJECT
public:
    struct Drawn {
        std::unique_ptr<TTermAttrs> attrs;
        std::unique_ptr<TTermScreen> screen;
        // With no screen: what it took when it was given up.
        qint64 took = 0;
    };

    // Bytes left for the window's thread to feed once the worker is done,
    // a few milliseconds' work.
    static constexpr qint64 kLeftOver = 1 << 20;

    // `done` is called on this object's thread with the screen drawn from
    // all but at most kLeftOver of the bytes the text holds then, or with
    // none once the screen took more than the memory it was given or the
    // system had.
    TScreenRelayout(const TTextBuffer& text, std::function<void(Drawn)> done);
    ~TScreenRelayout() override;

    void Start(int columns, int rows, qint64 room = std::numeric_limits<qint64>::max());
    void Cancel();
    bool Busy() const { return worker_.joinable(); }
    // What the screen being drawn takes so far.
    qint64 MemoryBytes() const { return drawnBytes_; }

    // Called on the worker before each piece is fed, with the flag that a
    // cancel sets; replaceable, for tests that must hold a drawing running.
    static std::function<void(const std::atomic<bool>& cancelled)> BeforePiece;

private:
    void Run(quint64 generation, const TByteSnapshot& bytes);
    void Landed(quint64 generation);

    // Where the screen being drawn reads bytes it was fed: the snapshot
    // on the worker, the text once handed over.
    struct Source {
        TByteSnapshot bytes;
        const TTextBuffer* text = nullptr;
    };

    const TTextBuffer& text_;
    std::function<void(Drawn)> done_;
    Drawn drawn_;
    std::shared_ptr<Source> source_;
    quint64 rewrites_ = 0;
    int rounds_ = 0;
    int columns_ = 0;
    int rows_ = 0;
    qint64 room_ = 0;
    quint64 generation_ = 0;
    std::atomic<bool> cancelled_ = false;
    std::atomic<bool> overflowed_ = false;
    std::atomic<qint64> drawnBytes_ = 0;
    std::thread worker_;
};
