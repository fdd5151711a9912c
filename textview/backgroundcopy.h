// Puts a copy's text on the clipboard without stopping the window: a small
// text is built at once; a larger one on a worker thread from a snapshot of
// the bytes, with a progress window that can cancel it once it has taken
// half a second. A text larger than anyone means to paste is asked about
// first.
#pragma once

#include "copytext.h"

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <atomic>
#include <functional>
#include <thread>

class QProgressDialog;
class QWidget;

// A text for the clipboard and how to build it.
struct TCopyJob {
    using Build = std::function<bool(const std::function<bool()>& cancelled, std::atomic<qint64>& done, QString* text)>;

    // Characters of the text, or at most so many when `atMost`.
    qint64 length = 0;
    bool atMost = false;
    // What the builder's `done` counts up to.
    qint64 work = 0;
    // What the progress window says.
    QString progress;
    // Built on the window's thread when set, as soon as asked for.
    Build atOnce;
    // Built on the worker otherwise (see BuildCopyText for the contract).
    Build inBackground;
};

class TBackgroundCopy : public QObject {
    Q_OBJECT
public:
    // Texts of more characters than this are built on the worker.
    static constexpr qint64 kAtOnce = 1 << 20;
    // Texts of more characters than this are asked about.
    static constexpr qint64 kAskAbove = qint64(256) << 20;

    // `owner` is the parent of the question and the progress window.
    explicit TBackgroundCopy(QWidget* owner);
    // A copy still running is cancelled; the clipboard keeps what it had.
    ~TBackgroundCopy() override;

    // Returns false when the user declined a large copy. A copy still
    // running is cancelled: the newer one is what the user wants.
    bool Start(TCopyRequest request);
    bool Start(TCopyJob job);
    void Cancel();
    bool Busy() const { return worker_.joinable(); }

    // Called on the worker before each piece is built, with the flag that a
    // cancel sets; replaceable, for tests that must hold a copy running.
    static std::function<void(const std::atomic<bool>& cancelled)> BeforePiece;

signals:
    // The text did not fit in memory; the clipboard keeps what it had.
    void OutOfMemory();
    // The clipboard holds the copy's text.
    void Copied();

private:
    bool Confirmed(const TCopyJob& job) const;
    void Build(quint64 generation);
    void Finish(quint64 generation, const QString& text, bool outOfMemory);
    void ShowProgress();
    void Join();

    QWidget* owner_;
    TCopyJob job_;
    quint64 generation_ = 0;
    std::atomic<bool> cancelled_ = false;
    std::atomic<qint64> done_ = 0;
    std::thread worker_;
    QTimer progressDelay_;
    QTimer progressPoll_;
    QPointer<QProgressDialog> progress_;
};
