#include "filestream.h"

#include "connection.h"
#include "sysutils.h"

#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// One read's worth when the bytes go through memory: large enough that a
// fast connection costs few system calls, small enough to be no burden.
constexpr qint64 kBufferBytes = qint64(1) << 20;
// The system is asked to read this far ahead of the send, so that a file
// not yet in its cache is read while the connection drains, not while
// the window waits on the disk.
constexpr qint64 kReadAhead = qint64(32) << 20;
constexpr qint64 kReadAheadStep = qint64(2) << 20;
// How long a piece on its way from the disk is waited for between two
// looks, and how many looks before the read just waits for it.
constexpr int kWaitMs = 1;
constexpr int kMostWaits = 50;
// Which of the two ways is faster depends on the machine: on some the
// cache's pages handed to the connection cost more than a copy through a
// buffer the processor keeps warm. The first bytes go each way in turn,
// slices long enough that a slice is not one scheduler's whim, few enough
// that a large file spends little of itself on the slower way.
constexpr qint64 kSliceBytes = qint64(4) << 20;
constexpr int kSlices = 8;

qint64 Now()
{
    return std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now().time_since_epoch())
        .count();
}

// Failures that belong to the connection, not to the file.
bool ConnectionFailure(int error)
{
    switch (error) {
    case EPIPE:
    case ECONNRESET:
    case ECONNABORTED:
    case ENOTCONN:
    case ETIMEDOUT:
    case EHOSTUNREACH:
    case ENETUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
        return true;
    default:
        return false;
    }
}

}  // namespace

TFileStream::TFileStream(TFileHandle file, TConnection* socket, QObject* parent)
    : QObject(parent), file_(std::move(file)), socket_(socket)
{
    result_.sizeAtStart = Size();
    ::posix_fadvise(file_.Handle(), 0, 0, POSIX_FADV_SEQUENTIAL);
    retry_.setSingleShot(true);
    retry_.setInterval(kWaitMs);
    connect(&retry_, &QTimer::timeout, this, [this] {
        waiting_ = false;
        if (socket_ && socket_->Source() == this)
            socket_->WakeSource();
    });
    socket->SetSource(this);
}

TFileStream::~TFileStream()
{
    if (socket_ && socket_->Source() == this)
        socket_->SetSource(nullptr);
}

void TFileStream::Stop()
{
    if (socket_ && socket_->Source() == this)
        socket_->SetSource(nullptr);
}

qint64 TFileStream::Size() const
{
    struct stat info {};
    return file_.Valid() && ::fstat(file_.Handle(), &info) == 0 ? qint64(info.st_size) : result_.sizeAtEnd;
}

qint64 TFileStream::Total() const
{
    return std::max(Size(), result_.sent + (filled_ - taken_));
}

qint64 TFileStream::Remaining() const
{
    return Total() - result_.sent;
}

qint64 TFileStream::Feed(TConnection& socket, qint64 most, int& error)
{
    const bool trying = way_ == TWay::Trying && zeroCopy_ && socket.PassesFiles();
    if (trying && sliceBytes_ == 0)
        sliceStart_ = Now();
    const qint64 sent = FromCache(socket) ? FeedFromCache(socket, most, error) : FeedFromBuffer(socket, most, error);
    if (trying && sent > 0)
        Timed(sent);
    return sent;
}

bool TFileStream::FromCache(const TConnection& socket) const
{
    // Bytes already read go first, whichever way the next ones go.
    if (taken_ != filled_ || !zeroCopy_ || !socket.PassesFiles())
        return false;
    return way_ == TWay::Cache || (way_ == TWay::Trying && slice_ % 2 == 0);
}

void TFileStream::Timed(qint64 sent)
{
    sliceBytes_ += sent;
    // A slice through the buffer ends with its buffer sent, so that the
    // next slice's bytes all go its own way.
    if (sliceBytes_ < kSliceBytes || taken_ != filled_)
        return;
    trialBytes_[slice_ % 2] += sliceBytes_;
    trialNanoseconds_[slice_ % 2] += std::max<qint64>(Now() - sliceStart_, 1);
    sliceBytes_ = 0;
    if (++slice_ < kSlices)
        return;
    const bool cacheFaster = trialNanoseconds_[0] * trialBytes_[1] <= trialNanoseconds_[1] * trialBytes_[0];
    way_ = cacheFaster ? TWay::Cache : TWay::Buffer;
}

qint64 TFileStream::FeedFromCache(TConnection& socket, qint64 most, int& error)
{
    ReadAhead();
    const qsizetype sent = socket.PassFile(file_.Handle(), result_.sent, most, error);
    if (sent > 0) {
        result_.sent += sent;
        return sent;
    }
    if (sent == 0) {
        result_.end = TEnd::Complete;
        return 0;
    }
    if (error == EAGAIN) {
        error = 0;
        return 0;
    }
    if (ConnectionFailure(error))
        return -1;
    // The system cannot pass this file (one of /proc, say), or reading it
    // failed: reading it in says which, in the file's own words.
    zeroCopy_ = false;
    error = 0;
    return FeedFromBuffer(socket, most, error);
}

qint64 TFileStream::FeedFromBuffer(TConnection& socket, qint64 most, int& error)
{
    if (taken_ == filled_) {
        if (!buffer_)
            buffer_ = std::make_unique<char[]>(size_t(kBufferBytes));
        const ssize_t got = ReadPiece();
        if (got < 0 && errno == EAGAIN)
            return 0;
        if (got <= 0) {
            result_.end = got == 0 ? TEnd::Complete : TEnd::ReadFailed;
            if (got < 0)
                result_.error = SysErrorMessage(errno);
            return 0;
        }
        taken_ = 0;
        filled_ = got;
    }
    const qsizetype sent = socket.PassBytes(buffer_.get() + taken_, std::min(filled_ - taken_, most), error);
    if (sent > 0) {
        taken_ += sent;
        result_.sent += sent;
        result_.readIn += sent;
    }
    return sent;
}

ssize_t TFileStream::ReadPiece()
{
    // What the system has in its cache is taken without a word to the disk,
    // since asking again and again for pages it holds costs as much as a
    // copy. A piece it must read first is asked for ahead, and the window
    // goes on meanwhile: the socket asks again once it may be there.
    iovec piece{buffer_.get(), size_t(kBufferBytes)};
    const ssize_t cached = ::preadv2(file_.Handle(), &piece, 1, off_t(result_.sent), RWF_NOWAIT);
    if (cached >= 0) {
        waits_ = 0;
        return cached;
    }
    const bool onTheWay = errno == EAGAIN;
    ReadAhead();
    if (onTheWay && waits_ < kMostWaits) {
        ++waits_;
        waiting_ = true;
        retry_.start();
        errno = EAGAIN;
        return -1;
    }
    // Not a file the system can tell that of, or one whose piece does not
    // come: the read that waits gets it, or says why not in the file's own
    // words.
    waits_ = 0;
    ssize_t got;
    do
        got = ::pread(file_.Handle(), buffer_.get(), size_t(kBufferBytes), off_t(result_.sent));
    while (got < 0 && errno == EINTR);
    return got;
}

void TFileStream::ReadAhead()
{
    if (advised_ - result_.sent > kReadAhead - kReadAheadStep)
        return;
    // A step at a time: asking for much at once keeps the caller for as
    // long as the system takes to set the reads up.
    const qint64 from = std::max(advised_, result_.sent);
    advised_ = std::min(from + 2 * kReadAheadStep, result_.sent + kReadAhead);
    ::posix_fadvise(file_.Handle(), off_t(from), off_t(advised_ - from), POSIX_FADV_WILLNEED);
}

void TFileStream::Dropped(bool ended)
{
    if (result_.end == TEnd::Running)
        result_.end = ended ? TEnd::ConnectionEnded : TEnd::Stopped;
    result_.sizeAtEnd = Size();
    retry_.stop();
    waiting_ = false;
    file_.Close();
    buffer_.reset();
    taken_ = filled_ = 0;
    // Told on the next turn of the event loop: the socket may be in the
    // middle of a send, a close or its own teardown.
    QTimer::singleShot(0, this, [this] { emit Finished(result_); });
}
