#include "capturefile.h"

#include "pcapngencoder.h"
#include "sysutils.h"

#include <QTimer>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdint>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/uio.h>
#include <type_traits>
#include <unistd.h>
#if defined(__SSE2__)
#include <emmintrin.h>
#endif

std::function<void()> TCaptureFile::BeforeWrite;

namespace {

// Large blocks make few, large writes; the writer gets whole blocks, never
// single chunks.
constexpr qsizetype kBlockBytes = qsizetype(256) << 10;
// Past this much waiting for the disk the sources are held, and they go on
// once the writer is down to the lower mark.
constexpr qint64 kBehindBytes = qint64(16) << 20;
constexpr qint64 kCaughtUpBytes = qint64(4) << 20;
constexpr size_t kSpareBlocks = size_t(kBehindBytes / kBlockBytes) + 2;
// Bytes gathered wait no longer than this for more to fill their block.
constexpr int kFlushMs = 500;
// The writer looks this often whether the file is still there, traffic or
// not, so that a capture into a removed folder is told within a second.
constexpr std::chrono::milliseconds kLookMs(500);
// Payload shorter than this is copied beside the headers around it rather
// than written from where it lies: one piece of a write instead of three.
constexpr qsizetype kCopiedPayload = 512;

// The session's events in a block bound for pcapng, each a header and its
// payload: the bytes, or the connection's addresses (for a new sender of
// datagrams, an endpoint holding the peer alone).
enum TEvent : quint8 { kOpened, kPassed, kEnded, kRedirected };
struct TRecordHeader {
    qint64 time;
    qint64 size;
    quint8 event;
    quint8 detail;
};

// The block is next read by the writer, on another core, long after this
// thread's cache would have held it: stored past the cache, a chunk costs
// the window no read of each line before it is written, and leaves the
// window's own data in the cache.
void CopyToBlock(char* to, const char* from, size_t size)
{
#if defined(__SSE2__)
    constexpr size_t kLine = 64;
    if (size >= 4 * kLine) {
        const size_t head = (16 - reinterpret_cast<uintptr_t>(to) % 16) % 16;
        std::memcpy(to, from, head);
        to += head;
        from += head;
        size -= head;
        for (; size >= kLine; size -= kLine, to += kLine, from += kLine) {
            const auto* in = reinterpret_cast<const __m128i*>(from);
            auto* out = reinterpret_cast<__m128i*>(to);
            const __m128i a = _mm_loadu_si128(in);
            const __m128i b = _mm_loadu_si128(in + 1);
            const __m128i c = _mm_loadu_si128(in + 2);
            const __m128i d = _mm_loadu_si128(in + 3);
            _mm_stream_si128(out, a);
            _mm_stream_si128(out + 1, b);
            _mm_stream_si128(out + 2, c);
            _mm_stream_si128(out + 3, d);
        }
    }
#endif
    std::memcpy(to, from, size);
}

// Stores past the cache are seen by the writer only after this.
void CopiesDone()
{
#if defined(__SSE2__)
    _mm_sfence();
#endif
}

int WriteAll(int fd, const char* data, qsizetype size)
{
    while (size > 0) {
        const ssize_t written = ::write(fd, data, size_t(size));
        if (written < 0) {
            if (errno == EINTR)
                continue;
            return errno;
        }
        data += written;
        size -= written;
    }
    return 0;
}

// A file whose last name is gone, as when its folder is removed, still
// takes every write: into nothing anyone can open again. (A pipe's reader
// that opened it before still reads, so only a file counts.)
bool Unlinked(int fd)
{
    struct stat status {};
    return ::fstat(fd, &status) == 0 && S_ISREG(status.st_mode) && status.st_nlink == 0;
}

int OpenForCapture(const QString& path)
{
    // Without waiting for a reader, should the name be a pipe's; the
    // writer then waits on it, not the window.
    const int fd = ::open(path.toLocal8Bit().constData(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NONBLOCK, 0666);
    if (fd >= 0)
        ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) & ~O_NONBLOCK);
    return fd;
}

}  // namespace

TCaptureFile::TFormat TCaptureFile::FormatFor(const QString& path)
{
    return path.endsWith(QStringLiteral(".pcapng"), Qt::CaseInsensitive) ? TFormat::Pcapng : TFormat::Raw;
}

TCaptureFile::TCaptureFile(const QString& path, QObject* parent)
    : QObject(parent), path_(path), format_(FormatFor(path)), flushTimer_(new QTimer(this))
{
    flushTimer_->setSingleShot(true);
    flushTimer_->setInterval(kFlushMs);
    connect(flushTimer_, &QTimer::timeout, this, &TCaptureFile::Submit);
    // Behind on its disk, the capture holds the session back through the tap.
    connect(this, &TCaptureFile::FellBehind, this, [this] { HoldBack(true); });
    connect(this, &TCaptureFile::CaughtUp, this, [this] { HoldBack(false); });
    fd_ = OpenForCapture(path);
    if (fd_ < 0) {
        error_ = SysErrorMessage(errno);
        return;
    }
    if (format_ == TFormat::Pcapng)
        encoder_ = std::make_unique<TPcapngEncoder>([this](QByteArrayView bytes) { Take(bytes); });
    worker_ = std::thread([this] { Run(); });
}

TCaptureFile::~TCaptureFile()
{
    Close();
}

QString TCaptureFile::Close()
{
    if (closed_ || fd_ < 0)
        return closed_ ? QString() : error_;
    closed_ = true;
    Submit();
    {
        const std::lock_guard lock(mutex_);
        ending_ = true;
    }
    wake_.notify_one();
    worker_.join();
    if (::close(fd_) != 0 && !failed_) {
        failed_ = true;
        writeError_ = errno;
    }
    fd_ = -1;
    if (failed_ && error_.isEmpty())
        error_ = Reason(writeError_);
    return failed_ ? error_ : QString();
}

void TCaptureFile::Opened(qint64 time, const TEndpoint& connection)
{
    if (format_ == TFormat::Pcapng && !failed_ && !closed_ && fd_ >= 0)
        Record(kOpened, 0, time, connection.Serialise());
}

void TCaptureFile::Redirected(qint64 time, const TSocketAddress& peer)
{
    TEndpoint endpoint;
    endpoint.peer = peer;
    if (format_ == TFormat::Pcapng && !failed_ && !closed_ && fd_ >= 0)
        Record(kRedirected, 0, time, endpoint.Serialise());
}

void TCaptureFile::Passed(qint64 time, TPassKind kind, QByteArrayView bytes)
{
    if (failed_ || closed_ || fd_ < 0)
        return;
    if (format_ == TFormat::Pcapng)
        Record(kPassed, quint8(kind), time, bytes);
    else if (kind == TPassKind::Received)
        Append(bytes);
    if (behind_)
        emit FellBehind();
}

void TCaptureFile::Ended(qint64 time, TEndKind how)
{
    if (failed_ || closed_ || fd_ < 0)
        return;
    if (format_ == TFormat::Pcapng)
        Record(kEnded, quint8(how), time, {});
    Submit();
}

void TCaptureFile::Reserve(qsizetype size)
{
    if (current_.data && current_.capacity - current_.size >= size)
        return;
    Submit();
    // Something larger than a block gets a block of its own, so that a
    // chunk stays whole.
    if (size > kBlockBytes) {
        current_ = {std::make_unique<char[]>(size_t(size)), 0, size};
        return;
    }
    const std::lock_guard lock(mutex_);
    if (spare_.empty()) {
        current_ = {std::make_unique<char[]>(size_t(kBlockBytes)), 0, kBlockBytes};
    } else {
        current_ = {std::move(spare_.back()), 0, kBlockBytes};
        spare_.pop_back();
    }
}

void TCaptureFile::Append(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        Reserve(1);
        const qsizetype taken = std::min(current_.capacity - current_.size, bytes.size());
        CopyToBlock(current_.data.get() + current_.size, bytes.data(), size_t(taken));
        current_.size += taken;
        bytes = bytes.sliced(taken);
    }
    if (!flushTimer_->isActive())
        flushTimer_->start();
}

void TCaptureFile::Record(quint8 event, quint8 detail, qint64 time, QByteArrayView payload)
{
    const TRecordHeader header{time, payload.size(), event, detail};
    Reserve(qsizetype(sizeof header) + payload.size());
    char* at = current_.data.get() + current_.size;
    std::memcpy(at, &header, sizeof header);
    if (!payload.isEmpty())
        CopyToBlock(at + sizeof header, payload.data(), size_t(payload.size()));
    current_.size += qsizetype(sizeof header) + payload.size();
    if (!flushTimer_->isActive())
        flushTimer_->start();
}

void TCaptureFile::Submit()
{
    flushTimer_->stop();
    if (current_.size == 0)
        return;
    CopiesDone();
    {
        const std::lock_guard lock(mutex_);
        queued_ += current_.size;
        queue_.push_back(std::exchange(current_, {}));
        if (queued_ >= kBehindBytes)
            behind_ = true;
    }
    wake_.notify_one();
}

void TCaptureFile::Run()
{
    // The section's header, made before this thread began: a capture of
    // no traffic at all is still a capture.
    if (const int error = WritePieces(); error != 0)
        WriterFails(error);
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait_for(lock, kLookMs, [this] { return !queue_.empty() || ending_; });
        if (!failed_ && Unlinked(fd_)) {
            removed_ = true;
            WriterFails(ENOENT);
        }
        if (queue_.empty()) {
            if (ending_)
                return;
            continue;
        }
        TBlock block = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        if (BeforeWrite)
            BeforeWrite();
        // After a failure the rest is let go: the capture has stopped.
        const int error = failed_ ? 0 : WriteBlock(block);
        lock.lock();
        queued_ -= block.size;
        if (block.capacity == kBlockBytes && spare_.size() < kSpareBlocks)
            spare_.push_back(std::move(block.data));
        const bool caughtUp = behind_ && (queued_ <= kCaughtUpBytes || error != 0 || failed_);
        if (caughtUp)
            behind_ = false;
        lock.unlock();
        // Told on the object's own thread, where the session goes on.
        if (caughtUp)
            QMetaObject::invokeMethod(
                this, [this] { emit CaughtUp(); }, Qt::QueuedConnection);
        if (error != 0)
            WriterFails(error);
        lock.lock();
    }
}

void TCaptureFile::WriterFails(int error)
{
    writeError_ = error;
    failed_ = true;
    QMetaObject::invokeMethod(
        this, [this, error] { WriterFailed(error); }, Qt::QueuedConnection);
}

int TCaptureFile::WriteBlock(const TBlock& block)
{
    if (!encoder_) {
        const int error = WriteAll(fd_, block.data.get(), block.size);
        if (error == 0)
            written_ += block.size;
        return error;
    }
    return Encode(block);
}

int TCaptureFile::Encode(const TBlock& block)
{
    encoding_ = block.data.get();
    encodingSize_ = block.size;
    for (qsizetype at = 0; at < block.size;) {
        TRecordHeader header;
        std::memcpy(&header, block.data.get() + at, sizeof header);
        const char* payload = block.data.get() + at + sizeof header;
        switch (header.event) {
        case kOpened: {
            // Written by this program's Opened a moment ago: it reads back.
            if (const std::optional<TEndpoint> endpoint = TEndpoint::Deserialise(QByteArrayView(payload, header.size)))
                encoder_->Opened(header.time, *endpoint);
            break;
        }
        case kPassed:
            encoder_->Passed(header.time, TPassKind(header.detail), QByteArrayView(payload, header.size));
            break;
        case kRedirected:
            if (const std::optional<TEndpoint> endpoint = TEndpoint::Deserialise(QByteArrayView(payload, header.size)))
                encoder_->Redirected(header.time, endpoint->peer);
            break;
        default:
            encoder_->Ended(header.time, TEndKind(header.detail));
            break;
        }
        at += qsizetype(sizeof header) + header.size;
    }
    const int error = WritePieces();
    encoding_ = nullptr;
    return error;
}

void TCaptureFile::Take(QByteArrayView bytes)
{
    // The first blocks of the file come before any block is encoded.
    const bool inBlock = bytes.data() >= encoding_ && bytes.data() < encoding_ + encodingSize_;
    if (inBlock && bytes.size() >= kCopiedPayload) {
        pieces_.push_back({bytes.data(), 0, bytes.size()});
        return;
    }
    if (!pieces_.empty() && !pieces_.back().data) {
        pieces_.back().size += bytes.size();
    } else {
        pieces_.push_back({nullptr, qsizetype(headers_.size()), bytes.size()});
    }
    headers_.insert(headers_.end(), bytes.begin(), bytes.end());
}

int TCaptureFile::WritePieces()
{
    const qint64 start = written_;
    std::vector<iovec> vector;
    vector.reserve(pieces_.size());
    for (const TPiece& piece : pieces_)
        vector.push_back({const_cast<char*>(PieceData(piece)), size_t(piece.size)});
    int error = 0;
    for (size_t first = 0; first < vector.size() && error == 0;) {
        const int count = int(std::min<size_t>(vector.size() - first, IOV_MAX));
        const ssize_t written = ::writev(fd_, vector.data() + first, count);
        if (written < 0) {
            if (errno != EINTR)
                error = errno;
            continue;
        }
        written_ += written;
        // A short write goes on from where it stopped.
        for (size_t left = size_t(written); left > 0;) {
            iovec& piece = vector[first];
            const size_t taken = std::min(left, piece.iov_len);
            piece.iov_base = static_cast<char*>(piece.iov_base) + taken;
            piece.iov_len -= taken;
            left -= taken;
            if (piece.iov_len == 0)
                ++first;
        }
        while (first < vector.size() && vector[first].iov_len == 0)
            ++first;
    }
    if (error != 0)
        KeepWholeBlocks(start);
    pieces_.clear();
    headers_.clear();
    return error;
}

const char* TCaptureFile::PieceData(const TPiece& piece) const
{
    return piece.data ? piece.data : headers_.data() + piece.offset;
}

void TCaptureFile::KeepWholeBlocks(qint64 start)
{
    // Each block tells its whole length in its second word. A word that
    // two pieces share is not looked for: the file then ends earlier, but
    // still after a whole block.
    const qint64 inFile = written_ - start;
    qint64 whole = 0;
    qint64 base = 0;
    for (size_t i = 0; i < pieces_.size();) {
        const qint64 at = whole + 4;
        if (base + pieces_[i].size <= at) {
            base += pieces_[i].size;
            ++i;
            continue;
        }
        if (at + 4 > base + pieces_[i].size)
            break;
        quint32 length = 0;
        std::memcpy(&length, PieceData(pieces_[i]) + (at - base), sizeof length);
        if (length == 0 || whole + length > inFile)
            break;
        whole += length;
    }
    if (whole < inFile && ::ftruncate(fd_, start + whole) == 0)
        written_ = start + whole;
}

QString TCaptureFile::Reason(int error) const
{
    if (removed_)
        return QStringLiteral("the file or its folder was removed (%1)").arg(SysErrorMessage(error));
    return SysErrorMessage(error);
}

void TCaptureFile::WriterFailed(int error)
{
    failed_ = true;
    if (!error_.isEmpty())
        return;
    error_ = Reason(error);
    if (!closed_)
        emit Failed(error_);
}
