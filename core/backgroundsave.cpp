/*
 * Hands a save to a worker thread and brings the result back to the object's own thread. Start
 * launches Write, WriteFile copies pieces from the reader into a QSaveFile, and the outcome is
 * posted to Finish, which joins the worker, drops the reader and emits Finished. The worker reads
 * path_ and read_ without a lock, so they may change only while no worker runs; cancelled_ is
 * atomic because both threads touch it.
 */
#include "backgroundsave.h"

#include <QSaveFile>
#include <algorithm>
#include <new>
#include <system_error>

namespace {

constexpr qint64 kWritePiece = qint64(4) << 20;

QString OutOfMemory()
{
    return QStringLiteral("Not enough memory to save");
}

}  // namespace

std::function<void(const std::atomic<bool>& cancelled)> TBackgroundSave::BeforeWrite;

TBackgroundSave::TBackgroundSave(QObject* parent) : QObject(parent) {}

TBackgroundSave::~TBackgroundSave()
{
    // The join must come before any member goes, since the worker still uses path_ and read_.
    cancelled_ = true;
    Join();
    read_ = nullptr;
}

void TBackgroundSave::Join()
{
    if (worker_.joinable())
        worker_.join();
}

void TBackgroundSave::Start(const QString& path, qint64 size, PieceReader read)
{
    Q_ASSERT(!busy_);
    busy_ = true;
    cancelled_ = false;
    path_ = path;
    size_ = size;
    // Assigning to a std::thread that is still joinable ends the program, so an earlier worker is
    // joined first.
    Join();
    read_ = std::move(read);
    QString error;
    try {
        worker_ = std::thread([this, size] { Write(size); });
        return;
    } catch (const std::system_error& e) {
        // A thread that cannot be had ends the save with the system's reason.
        error = QString::fromLocal8Bit(e.code().message());
    } catch (const std::bad_alloc&) {
        error = OutOfMemory();
    }
    QMetaObject::invokeMethod(
        this, [this, error] { Finish(error); }, Qt::QueuedConnection);
}

void TBackgroundSave::Write(qint64 size)
{
    QString error;
    try {
        error = WriteFile(size);
    } catch (const std::bad_alloc&) {
        error = OutOfMemory();
    }
    QMetaObject::invokeMethod(
        this, [this, error] { Finish(error); }, Qt::QueuedConnection);
}

QString TBackgroundSave::WriteFile(qint64 size)
{
    QString error;
    QSaveFile file(path_);
    if (file.open(QIODevice::WriteOnly)) {
        // A short write is not an error yet: the next one tells why.
        for (qint64 at = 0; at < size && error.isEmpty();) {
            if (BeforeWrite)
                BeforeWrite(cancelled_);
            qint64 length = 0;
            const char* piece = read_(at, &length);
            // With 10 MiB to save and a reader that offers all of it, the pieces are 4, 4 and 2
            // MiB; the cap bounds how much is written between two looks at cancelled_.
            length = std::min({length, size - at, kWritePiece});
            const qint64 written = cancelled_ || length <= 0 ? -1 : file.write(piece, length);
            if (cancelled_)
                error = QStringLiteral("Cancelled");
            else if (length <= 0)
                error = QStringLiteral("The bytes to save ended early");
            else if (written <= 0)
                error = file.errorString();
            else
                at += written;
        }
        // A size of zero skips the loop and commits an empty file.
        if (error.isEmpty() && !file.commit())
            error = file.errorString();
        if (!error.isEmpty())
            file.cancelWriting();
    } else {
        error = file.errorString();
    }
    return error;
}

void TBackgroundSave::Finish(const QString& error)
{
    Join();
    read_ = nullptr;
    busy_ = false;
    emit Finished(path_, error);
}
