// The find bar's searching, on a worker thread so that the window never
// waits for it whatever the size of the bytes: first the match nearest a
// place in the direction asked (going round past the end), then where it
// stands among all the matches and how many there are. Bytes that arrive
// later are counted as they come. One search at a time: a new one cancels
// the one running, which stops within a few milliseconds.
#pragma once

#include "bytefinder.h"

#include <QObject>
#include <atomic>
#include <thread>

class TFindSearch : public QObject {
    Q_OBJECT
public:
    enum class Direction { Next, Previous };

    explicit TFindSearch(QObject* parent = nullptr);
    ~TFindSearch() override;

    // The next match starts at `from` or after it; the previous one before
    // it.
    void Start(TByteSnapshot bytes, TFindPattern pattern, qint64 from, Direction direction);
    // Counts the matches among the bytes `bytes` holds past those of the
    // last search or count; they must be the same bytes with more added.
    // False while a search is running, which counts them anyway.
    bool Extend(TByteSnapshot bytes);
    void Cancel();
    bool Busy() const { return worker_.joinable(); }

signals:
    // The match found, or -1 when there is none.
    void Found(qint64 position);
    // The found match is the `number`th of `total`; called again with a
    // larger total as more bytes are counted.
    void Counted(qint64 number, qint64 total);

private:
    void Search(quint64 generation, const TByteSnapshot& bytes, qint64 from, Direction direction);
    void Count(quint64 generation, const TByteSnapshot& bytes, qint64 from, qint64 match);
    qint64 FirstFrom(const TByteSnapshot& bytes, qint64 from, qint64 to) const;
    qint64 LastBefore(const TByteSnapshot& bytes, qint64 from, qint64 to) const;
    // Matches that start in [from, to) and lie whole within the bytes.
    qint64 CountIn(const TByteSnapshot& bytes, qint64 from, qint64 to) const;
    void Post(quint64 generation, std::function<void()> result);
    void Join();

    TByteFinder finder_{{}};
    std::thread worker_;
    std::atomic<bool> cancelled_ = false;
    quint64 generation_ = 0;
    // Of the last search: its match's number, how many, and in how many bytes.
    qint64 number_ = 0;
    qint64 total_ = 0;
    qint64 counted_ = 0;
};
