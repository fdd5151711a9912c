#include "backgroundsave.h"

#include <QSaveFile>
#include <algorithm>
#include <new>
#include <system_error>

namespace {

constexpr qint64 kPage = 4096;
constexpr qint64 kWritePiece = qint64(4) << 20;
// A source that grows while memory is being claimed is measured again this
// many times before the rest of the copy takes fresh memory on the
// caller's thread.
constexpr int kRounds = 3;

qint64 WithRoom(qint64 size)
{
    return size + size / 16 + (qint64(1) << 20);
}

QString OutOfMemory(qint64 size)
{
    return QStringLiteral("Not enough memory for a copy of %1 bytes").arg(size);
}

}  // namespace

TBackgroundSave::TBackgroundSave(QObject* parent) : QObject(parent) {}

TBackgroundSave::~TBackgroundSave()
{
    cancelled_ = true;
    Join();
}

void TBackgroundSave::Join()
{
    if (worker_.joinable())
        worker_.join();
}

void TBackgroundSave::Start(const QString& path, SizeFunction size, ReadFunction read)
{
    Q_ASSERT(!busy_);
    busy_ = true;
    cancelled_ = false;
    path_ = path;
    size_ = std::move(size);
    read_ = std::move(read);
    rounds_ = 0;
    Prepare(WithRoom(size_()));
}

void TBackgroundSave::Spawn(std::function<void()> job)
{
    Join();
    try {
        worker_ = std::thread(std::move(job));
    } catch (const std::system_error& e) {
        const QString error = QString::fromLocal8Bit(e.code().message());
        QMetaObject::invokeMethod(this, [this, error] { Finish(error); }, Qt::QueuedConnection);
    }
}

void TBackgroundSave::Prepare(qint64 capacity)
{
    Spawn([this, capacity] {
        QString error;
        try {
            copy_ = QByteArray();
            copy_.resize(capacity);
            char* data = copy_.data();
            for (qint64 at = 0; at < capacity && !cancelled_; at += kPage)
                data[at] = 0;
        } catch (const std::bad_alloc&) {
            copy_ = QByteArray();
            error = OutOfMemory(capacity);
        }
        QMetaObject::invokeMethod(this, [this, error] { Prepared(error); }, Qt::QueuedConnection);
    });
}

void TBackgroundSave::Prepared(const QString& error)
{
    Join();
    if (!error.isEmpty()) {
        Finish(error);
        return;
    }
    const qint64 count = size_();
    if (count > copy_.size() && ++rounds_ < kRounds) {
        Prepare(WithRoom(count));
        return;
    }
    try {
        if (count > copy_.size())
            copy_.resize(count);
        read_(copy_.data(), count);
    } catch (const std::bad_alloc&) {
        copy_ = QByteArray();
        Finish(OutOfMemory(count));
        return;
    }
    Write(count);
}

void TBackgroundSave::Write(qint64 count)
{
    Spawn([this, count] {
        QString error;
        QSaveFile file(path_);
        if (file.open(QIODevice::WriteOnly)) {
            // A short write is not an error yet: the next one tells why.
            for (qint64 at = 0; at < count && error.isEmpty();) {
                const qint64 piece = std::min(kWritePiece, count - at);
                const qint64 written = cancelled_ ? -1 : file.write(copy_.constData() + at, piece);
                if (written <= 0)
                    error = cancelled_ ? QStringLiteral("Cancelled") : file.errorString();
                else
                    at += written;
            }
            if (error.isEmpty() && !file.commit())
                error = file.errorString();
            if (!error.isEmpty())
                file.cancelWriting();
        } else {
            error = file.errorString();
        }
        copy_ = QByteArray();
        QMetaObject::invokeMethod(this, [this, error] { Finish(error); }, Qt::QueuedConnection);
    });
}

void TBackgroundSave::Finish(const QString& error)
{
    Join();
    busy_ = false;
    size_ = nullptr;
    read_ = nullptr;
    emit Finished(path_, error);
}
