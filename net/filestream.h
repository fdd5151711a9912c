// Sends one open file over a connection as the connection drains, a piece
// at a time, so that a file of any size takes little memory: from the
// system's cache straight to the connection, or read into a small buffer
// and sent from there, whichever goes faster on this machine (the first
// pieces go each way and are timed), and always read where the bytes must
// be seen.
#pragma once

#include "fileio.h"
#include "sendsource.h"

#include <sys/types.h>

#include <QObject>
#include <QPointer>
#include <QTimer>
#include <memory>

class TConnection;

class TFileStream : public QObject, private TSendSource {
    Q_OBJECT
public:
    enum class TEnd { Running, Complete, Stopped, ConnectionEnded, ReadFailed };
    struct TResult {
        TEnd end = TEnd::Running;
        // Bytes the connection took, the file's from its start, in order.
        qint64 sent = 0;
        qint64 sizeAtStart = 0;
        qint64 sizeAtEnd = 0;
        // Of `sent`, the bytes read into memory on their way.
        qint64 readIn = 0;
        // Why reading failed, in the system's words.
        QString error;
    };

    // Starts feeding `socket` at once; ends at the end of the file as read,
    // however the file changes meanwhile.
    TFileStream(TFileHandle file, TConnection* socket, QObject* parent);
    ~TFileStream() override;

    // Ends the send: what the connection has taken goes out, nothing more.
    void Stop();
    bool Running() const { return result_.end == TEnd::Running; }
    qint64 Sent() const { return result_.sent; }
    // The file's size now, never less than what was sent.
    qint64 Total() const;

signals:
    // Once, after the end, when the socket no longer calls the stream.
    void Finished(const TFileStream::TResult& result);

private:
    qint64 Feed(TConnection& socket, qint64 most, int& error) override;
    bool Done() const override { return !Running(); }
    bool Waiting() const override { return waiting_; }
    qint64 Remaining() const override;
    void Dropped(bool ended) override;

    qint64 FeedFromCache(TConnection& socket, qint64 most, int& error);
    qint64 FeedFromBuffer(TConnection& socket, qint64 most, int& error);
    // The next piece of the file into the buffer, as pread returns it, or
    // -1 with EAGAIN while it is still on its way from the disk.
    ssize_t ReadPiece();
    void ReadAhead();
    qint64 Size() const;
    // The way the next bytes go, and what the trial learns from a feed.
    bool FromCache(const TConnection& socket) const;
    void Timed(qint64 sent);

    TFileHandle file_;
    QPointer<TConnection> socket_;
    TResult result_;
    // Whether the system may pass this file to the connection directly.
    bool zeroCopy_ = true;
    // The trial sends slices of the file each way in turn, the even ones
    // from the cache, and sums each way's bytes and the time from a slice's
    // first feed to its last (waits for the connection included); then the
    // way that took less time a byte is kept.
    enum class TWay { Trying, Cache, Buffer };
    TWay way_ = TWay::Trying;
    int slice_ = 0;
    qint64 sliceBytes_ = 0;
    qint64 sliceStart_ = 0;
    qint64 trialBytes_[2] = {0, 0};
    qint64 trialNanoseconds_[2] = {0, 0};
    // Read but not yet taken by the connection: [taken_, filled_).
    std::unique_ptr<char[]> buffer_;
    qint64 taken_ = 0;
    qint64 filled_ = 0;
    // How far the system has been asked to read ahead of the send.
    qint64 advised_ = 0;
    // The next piece is on its way from the disk: looked for again when
    // retry_ fires, at most kMostWaits times in a row.
    bool waiting_ = false;
    int waits_ = 0;
    QTimer retry_;
};
