#include "capturefile.h"

#include "pcapngencoder.h"
#include "sysutils.h"

#include <QTimer>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <unistd.h>

std::function<void()> TCaptureFile::BeforeWrite;

namespace {

// Large blocks make few, large writes; the writer gets whole blocks, never
// single chunks.
constexpr qsizetype kBlockBytes = qsizetype(1) << 20;
// Past this much waiting for the disk the sources are held, and they go on
// once the writer is down to the lower mark.
constexpr qint64 kBehindBytes = qint64(16) << 20;
constexpr qint64 kCaughtUpBytes = qint64(4) << 20;
constexpr size_t kSpareBlocks = size_t(kBehindBytes / kBlockBytes) + 2;
// Bytes gathered wait no longer than this for more to fill their block.
constexpr int kFlushMs = 500;

// 0, or the errno of the write that failed; a short write (a file-size
// limit, a full disk) goes on until the system says why it stops.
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

int OpenForCapture(const QString& path)
{
    // A file-size limit must end the capture with its reason, not end the
    // program, as the signal would by default.
    ::signal(SIGXFSZ, SIG_IGN);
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
    fd_ = OpenForCapture(path);
    if (fd_ < 0) {
        error_ = SysErrorMessage(errno);
        return;
    }
    worker_ = std::thread([this] { Run(); });
    if (format_ == TFormat::Pcapng)
        encoder_ = std::make_unique<TPcapngEncoder>([this](QByteArrayView bytes) { Append(bytes); });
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
        error_ = SysErrorMessage(writeError_);
    return failed_ ? error_ : QString();
}

void TCaptureFile::Opened(qint64 time, const TConnectionInfo& connection)
{
    if (encoder_ && !failed_)
        encoder_->Opened(time, connection);
}

void TCaptureFile::Passed(qint64 time, TPassKind kind, QByteArrayView bytes)
{
    if (failed_ || closed_)
        return;
    if (encoder_)
        encoder_->Passed(time, kind, bytes);
    else if (kind == TPassKind::Received)
        Append(bytes);
    if (behind_)
        emit FellBehind();
}

void TCaptureFile::Ended(qint64 time, TEndKind how)
{
    if (failed_ || closed_)
        return;
    if (encoder_)
        encoder_->Ended(time, how);
    Submit();
}

void TCaptureFile::Append(QByteArrayView bytes)
{
    while (!bytes.isEmpty()) {
        if (!current_.data) {
            const std::lock_guard lock(mutex_);
            if (spare_.empty()) {
                current_.data.reset(new char[kBlockBytes]);
            } else {
                current_.data = std::move(spare_.back());
                spare_.pop_back();
            }
        }
        const qsizetype taken = std::min(kBlockBytes - current_.size, bytes.size());
        std::memcpy(current_.data.get() + current_.size, bytes.data(), size_t(taken));
        current_.size += taken;
        bytes = bytes.sliced(taken);
        if (current_.size == kBlockBytes)
            Submit();
    }
    if (current_.size > 0 && !flushTimer_->isActive())
        flushTimer_->start();
}

void TCaptureFile::Submit()
{
    flushTimer_->stop();
    if (current_.size == 0)
        return;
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
    std::unique_lock lock(mutex_);
    for (;;) {
        wake_.wait(lock, [this] { return !queue_.empty() || ending_; });
        if (queue_.empty())
            return;
        TBlock block = std::move(queue_.front());
        queue_.pop_front();
        lock.unlock();
        if (BeforeWrite)
            BeforeWrite();
        // After a failure the rest is let go: the capture has stopped.
        const int error = failed_ ? 0 : WriteAll(fd_, block.data.get(), block.size);
        if (error == 0 && !failed_)
            written_ += block.size;
        lock.lock();
        queued_ -= block.size;
        if (spare_.size() < kSpareBlocks)
            spare_.push_back(std::move(block.data));
        const bool caughtUp = behind_ && (queued_ <= kCaughtUpBytes || error != 0);
        if (caughtUp)
            behind_ = false;
        if (error != 0) {
            writeError_ = error;
            failed_ = true;
        }
        lock.unlock();
        // Told on the object's own thread, where the session goes on.
        if (caughtUp)
            QMetaObject::invokeMethod(
                this, [this] { emit CaughtUp(); }, Qt::QueuedConnection);
        if (error != 0)
            QMetaObject::invokeMethod(
                this, [this, error] { WriterFailed(error); }, Qt::QueuedConnection);
        lock.lock();
    }
}

void TCaptureFile::WriterFailed(int error)
{
    failed_ = true;
    if (!error_.isEmpty())
        return;
    error_ = SysErrorMessage(error);
    if (!closed_)
        emit Failed(error_);
}
