// A capture that never stops: every byte of the session appended to a file
// as it passes the socket, across connections, until the capture is closed.
// A name ending in .pcapng gets a capture that Wireshark reads; any other
// name gets the received bytes alone, exactly as they came. The disk is
// written on a thread of its own, never on the window's; what was handed
// over reaches the file within a second, at every connection's end and on
// close. When the disk is slower than the connection, the capture says so
// and the session's sources are to wait: bytes are never dropped, and
// memory stays bounded.
#pragma once

#include "sessiontap.h"

#include <QObject>
#include <QString>
#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

class QTimer;
class TPcapngEncoder;

class TCaptureFile : public QObject, public TSessionObserver {
    Q_OBJECT
public:
    enum class TFormat { Raw, Pcapng };
    static TFormat FormatFor(const QString& path);

    // Creates the file or empties the one there; Valid() tells whether it
    // could, ErrorText() why not.
    explicit TCaptureFile(const QString& path, QObject* parent = nullptr);
    // Closes as Close() does.
    ~TCaptureFile() override;

    bool Valid() const { return fd_ >= 0; }
    const QString& Path() const { return path_; }
    TFormat Format() const { return format_; }
    // Why the file could not be opened or written, in the system's words.
    const QString& ErrorText() const { return error_; }
    // Bytes in the file so far.
    qint64 Written() const { return written_; }
    // The file was removed while the capture ran (its folder, say): what
    // was written went with it.
    bool Removed() const { return removed_; }
    // More waits for the disk than the capture holds: sources are to wait.
    bool Behind() const { return behind_; }
    // Writes everything handed over, waits for it, and closes the file;
    // returns why that failed, empty when it did not. Nothing is written
    // after it, and no signal comes.
    QString Close();

    void Opened(qint64 time, const TEndpoint& connection) override;
    void Passed(qint64 time, TPassKind kind, QByteArrayView bytes) override;
    void Ended(qint64 time, TEndKind how) override;
    void Noted(qint64, const QString&) override {}
    void Redirected(qint64 time, const TSocketAddress& peer) override;

    // Called on the writer before each write; replaceable, for tests that
    // must hold the disk back.
    static std::function<void()> BeforeWrite;

signals:
    // Once: the file could not be written, with the system's reason.
    // Nothing more is written; the capture is to be closed.
    void Failed(const QString& reason);
    // Bytes passed while the disk is behind: hold what feeds the session.
    void FellBehind();
    // The disk has caught up: what was held may go on.
    void CaughtUp();

private:
    struct TBlock {
        std::unique_ptr<char[]> data;
        qsizetype size = 0;
        qsizetype capacity = 0;
    };
    // A piece of what the writer writes: bytes of the block it encodes, or
    // of its own headers.
    struct TPiece {
        const char* data;
        qsizetype offset;
        qsizetype size;
    };

    // Raw bytes, as they go to the file.
    void Append(QByteArrayView bytes);
    // For pcapng, the session's events as they came, encoded by the writer:
    // this thread copies each chunk once and does nothing more with it.
    void Record(quint8 event, quint8 detail, qint64 time, QByteArrayView payload);
    // A block with room for `size` more bytes.
    void Reserve(qsizetype size);
    // Hands the block being filled to the writer.
    void Submit();
    void Run();
    int WriteBlock(const TBlock& block);
    int Encode(const TBlock& block);
    void Take(QByteArrayView bytes);
    int WritePieces();
    const char* PieceData(const TPiece& piece) const;
    // After a failed write of a pcapng's blocks from `start` on: a block
    // written in part reads as a capture cut in the middle of a packet, so
    // the file ends after the last one it holds whole.
    void KeepWholeBlocks(qint64 start);
    // On the writer: stops the capture and tells why on the object's thread.
    void WriterFails(int error);
    void WriterFailed(int error);
    QString Reason(int error) const;

    QString path_;
    TFormat format_;
    int fd_ = -1;
    QString error_;
    bool closed_ = false;
    TBlock current_;
    QTimer* flushTimer_;

    std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<TBlock> queue_;
    std::vector<std::unique_ptr<char[]>> spare_;
    // Handed to the writer and not yet written.
    qint64 queued_ = 0;
    bool ending_ = false;
    std::atomic<bool> behind_ = false;
    std::atomic<bool> failed_ = false;
    std::atomic<bool> removed_ = false;
    // The errno of the write that failed.
    std::atomic<int> writeError_ = 0;
    std::atomic<qint64> written_ = 0;

    // The writer's own: the encoder, and what it made of the block under way.
    std::unique_ptr<TPcapngEncoder> encoder_;
    const char* encoding_ = nullptr;
    qsizetype encodingSize_ = 0;
    std::vector<TPiece> pieces_;
    std::vector<char> headers_;
    std::thread worker_;
};
