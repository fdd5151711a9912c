// The connection's bytes both ways: the queue and the source feeding the
// link as it drains, reading as the handler takes it, and holds on reading.
#include "connection.h"

#include "dispatch.h"
#include "lookuppool.h"
#include "resolver.h"
#include "sysutils.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaMethod>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <cstring>
#include <limits>

// TLS reads ahead: bytes, or the end of the stream, may already be inside
// the session with nothing more on the socket to wake a read event.
void TConnection::AnnounceHeld()
{
    if (announcing_ || state_ != State::Connected || ReadingHeld() || !link_->HoldsUnannounced())
        return;
    announcing_ = true;
    QMetaObject::invokeMethod(
        this,
        [this, same = TSameConnection(this)] {
            announcing_ = false;
            if (same.Still(State::Connected) && !ReadingHeld())
                Dispatch([this] { OnReadReady(); });
        },
        Qt::QueuedConnection);
}

void TConnection::OnWriteReady()
{
    if (!writeNotifier_)
        return;
    writeNotifier_->setEnabled(false);
    if (state_ == State::Handshaking) {
        ContinueHandshake();
        return;
    }
    if (state_ != State::Connected)
        return;
    int error = 0;
    if (!FlushQueue(error)) {
        Fail(TErrorKind::Send, error, "send");
        return;
    }
    if (HoldsUnsent() || (source_ && !sourceHeld_ && !source_->Waiting()))
        writeNotifier_->setEnabled(true);
    else if (!source_)
        events_.Writable();
}

void TConnection::OnReadReady()
{
    if (!readNotifier_)
        return;
    if (state_ == State::Handshaking) {
        ContinueHandshake();
        return;
    }
    if (state_ != State::Connected) {
        readNotifier_->setEnabled(false);
        return;
    }
    // The waiting count can be 0 while data is there (an urgent mark): only
    // a peek tells data from the peer's close.
    const TIo peeked = link_->Peek();
    const TSameConnection same(this);
    NoteRenegotiation();
    if (!same.Still(State::Connected))
        return;
    switch (peeked.kind) {
    case TIo::Done:
        FireRead();
        break;
    case TIo::Again:
        break;
    case TIo::Ended:
        Disconnect();
        break;
    case TIo::Failed:
        readNotifier_->setEnabled(false);
        ResetSeen(peeked.error);
        break;
    case TIo::Truncated:
    case TIo::Broken:
        // The stream is over, or the session no longer carries anything.
        Fail(peeked.kind == TIo::Truncated ? TErrorKind::Disconnect : TErrorKind::Receive,
             peeked.error ? peeked.error : EPROTO, "recv");
        break;
    }
}

void TConnection::FireRead()
{
    // Whatever the handler opens (a report, a dialog) runs a loop of its
    // own; the handler must not be entered again from there, and what it
    // throws is reported while reading still waits.
    const TSameConnection same(this);
    readNotifier_->setEnabled(false);
    Dispatch([this] { events_.Readable(); });
    if (same.Still(State::Connected) && readNotifier_ && !ReadingHeld()) {
        readNotifier_->setEnabled(true);
        AnnounceHeld();
    }
}

TReadingHold TConnection::HoldReading()
{
    if (state_ != State::Connected)
        return {};
    if (holders_++ == 0) {
        readNotifier_->setEnabled(false);
        heldWatch_->start();
    }
    return TReadingHold(this, generation_);
}

void TConnection::Release(quint64 generation)
{
    // A hold of a connection that has ended ended with it.
    if (generation != generation_ || state_ != State::Connected || holders_ == 0 || --holders_ > 0)
        return;
    readNotifier_->setEnabled(true);
    heldWatch_->stop();
    AnnounceHeld();
}

TReadingHold::TReadingHold(TConnection* connection, quint64 generation)
    : connection_(connection), generation_(generation)
{}

TReadingHold::TReadingHold(TReadingHold&& other) noexcept
    : connection_(std::exchange(other.connection_, nullptr)), generation_(other.generation_)
{}

TReadingHold& TReadingHold::operator=(TReadingHold&& other) noexcept
{
    if (this != &other) {
        Release();
        connection_ = std::exchange(other.connection_, nullptr);
        generation_ = other.generation_;
    }
    return *this;
}

TReadingHold::~TReadingHold()
{
    Release();
}

void TReadingHold::Release()
{
    if (TConnection* connection = std::exchange(connection_, nullptr))
        connection->Release(generation_);
}

bool TReadingHold::Holds() const
{
    return connection_ && connection_->generation_ == generation_ && connection_->Connected();
}

void TConnection::WatchHeld()
{
    // Unread data hides the peer's close from a peek; the connection's
    // state tells it all the same.
    if (state_ != State::Connected)
        return;
    switch (link_->State()) {
    case TLinkState::EndedByPeer:
        Disconnect();
        break;
    case TLinkState::Reset:
        heldWatch_->stop();
        ResetSeen(link_->PendingError());
        break;
    case TLinkState::Open:
    case TLinkState::Unknown:
        break;
    }
}

bool TConnection::FlushQueue(int& error)
{
    // A peer that drains as fast as we send would keep one call copying for
    // as long as the queue lasts: a few MiB or milliseconds per event keep
    // the window answering, and the write notification brings the rest.
    // Copying into the system runs at very different speeds from machine to
    // machine, so the bytes alone do not bound the time.
    constexpr qsizetype kSendPerCall = qsizetype(2) << 20;
    constexpr qsizetype kSendPerEvent = qsizetype(8) << 20;
    constexpr int kSendMsPerEvent = 4;
    const QDeadlineTimer slice(kSendMsPerEvent, Qt::PreciseTimer);
    // What the link holds of bytes already taken goes first, also when
    // nothing follows it: the last record of a file or a write would
    // otherwise wait for the next bytes sent.
    if (link_->Unflushed() > 0) {
        if (PassBytes(nullptr, 0, error) < 0)
            return false;
        if (link_->Unflushed() > 0)
            return true;
    }
    for (qsizetype taken = 0; taken < kSendPerEvent && !slice.hasExpired();) {
        if (queue_.Empty()) {
            const qint64 fed = FeedFromSource(std::min<qint64>(kSendPerCall, link_->FilePiece()), error);
            if (fed <= 0)
                return fed == 0;
            taken += fed;
            continue;
        }
        const QByteArrayView head = queue_.Head(kSendPerCall);
        const qsizetype sent = PassBytes(head.data(), head.size(), error);
        if (sent < 0)
            return false;
        queue_.Taken(sent);
        taken += sent;
        if (sent < head.size())
            return true;
    }
    return true;
}

bool TConnection::HoldsUnsent() const
{
    return queue_.Pending() > 0 || (link_ && link_->Unflushed() > 0);
}

qint64 TConnection::FeedFromSource(qint64 most, int& error)
{
    if (sourceHeld_)
        return 0;
    if (source_ && !source_->Done()) {
        struct TFeeding {
            bool& on;
            ~TFeeding() { on = false; }
        } feeding{feeding_ = true};
        const qint64 fed = source_->Feed(*this, most, error);
        if (fed != 0)
            return fed;
    }
    if (source_ && source_->Done())
        DropSource(false);
    return 0;
}

void TConnection::DropSource(bool ended)
{
    TSendSource* source = source_;
    source_ = nullptr;
    source->Dropped(ended);
}

void TConnection::HoldSource(bool hold)
{
    sourceHeld_ = hold;
    if (!hold && source_ && state_ == State::Connected)
        writeNotifier_->setEnabled(true);
}

void TConnection::WakeSource()
{
    if (source_ && !sourceHeld_ && state_ == State::Connected)
        writeNotifier_->setEnabled(true);
}

void TConnection::SetSource(TSendSource* source)
{
    if (source == source_)
        return;
    if (source_)
        DropSource(false);
    if (state_ != State::Connected) {
        if (source)
            source->Dropped(true);
        return;
    }
    source_ = source;
    // The first piece goes out at the next turn of the event loop.
    if (source_)
        writeNotifier_->setEnabled(true);
}

qsizetype TConnection::PassBytes(const char* data, qsizetype size, int& error)
{
    // The application's bytes, before any session seals them.
    const TIo result = link_->Send(data, size);
    TellNotices();
    if (result.kind == TIo::Again)
        return 0;
    if (result.kind != TIo::Done) {
        error = result.kind == TIo::Failed ? result.error : EPROTO;
        return -1;
    }
    if (result.bytes > 0) {
        if (tap_ && feeding_)
            tap_->PassFile(QByteArrayView(data, result.bytes));
        else if (tap_)
            tap_->Pass(TPassKind::Sent, QByteArrayView(data, result.bytes));
        emit BytesSent(QByteArrayView(data, result.bytes));
    }
    return result.bytes;
}

bool TConnection::PassesFiles() const
{
    return link_ && link_->ZeroCopy() && (!tap_ || tap_->PassesUnreadFiles()) &&
           !isSignalConnected(QMetaMethod::fromSignal(&TConnection::BytesSent));
}

qsizetype TConnection::PassFile(int file, qint64 offset, qsizetype size, int& error)
{
    const qsizetype sent = link_->PassFile(file, offset, size, error);
    if (sent > 0 && tap_)
        tap_->PassUnread(sent);
    return sent;
}

qsizetype TConnection::SendBytes(const QByteArray& data)
{
    if (state_ != State::Connected || data.isEmpty())
        return 0;
    queue_.Push(data);
    if (queue_.Pending() > data.size())
        return data.size();
    int error = 0;
    if (!FlushQueue(error)) {
        Fail(TErrorKind::Send, error, "send");
        return 0;
    }
    if (HoldsUnsent())
        writeNotifier_->setEnabled(true);
    return data.size();
}

qsizetype TConnection::SendBuf(const void* buffer, qsizetype count)
{
    if (state_ != State::Connected || count <= 0)
        return 0;
    const char* bytes = static_cast<const char*>(buffer);
    if (queue_.Empty()) {
        int error = 0;
        const qsizetype sent = PassBytes(bytes, count, error);
        if (sent < 0) {
            Fail(TErrorKind::Send, error, "send");
            return 0;
        }
        if (sent == count) {
            if (HoldsUnsent())
                writeNotifier_->setEnabled(true);
            return count;
        }
        SendBytes(QByteArray(bytes + sent, count - sent));
        return count;
    }
    SendBytes(QByteArray(bytes, count));
    return count;
}

void TConnection::TellNotices()
{
    for (const QString& notice : link_->TakeNotices()) {
        Note(notice);
        events_.Noticed(notice);
    }
}

// A datagram's sender is the one the link answers from now on.
void TConnection::TellPeer()
{
    const TSocketAddress& peer = link_->Endpoint().peer;
    if (peer.length == toldPeer_.length && std::memcmp(&peer.storage, &toldPeer_.storage, peer.length) == 0)
        return;
    toldPeer_ = peer;
    if (tap_)
        tap_->Redirect(peer);
}

int TConnection::ReceiveLength() const
{
    if (state_ != State::Connected)
        return 0;
    return int(std::min<qsizetype>(link_->Waiting(), std::numeric_limits<int>::max()));
}

qsizetype TConnection::ReceiveBuf(void* buffer, qsizetype count)
{
    if (state_ != State::Connected)
        return 0;
    const TIo result = link_->Receive(static_cast<char*>(buffer), count);
    TellNotices();
    switch (result.kind) {
    case TIo::Done:
        received_ += result.bytes;
        if (link_->Datagrams())
            TellPeer();
        if (tap_)
            tap_->Pass(TPassKind::Received, QByteArrayView(static_cast<const char*>(buffer), result.bytes));
        return result.bytes;
    case TIo::Again:
        return -1;
    case TIo::Ended:
    case TIo::Truncated:
        // Told by the read event that follows.
        return 0;
    case TIo::Failed:
    case TIo::Broken:
        break;
    }
    Fail(TErrorKind::Receive, result.kind == TIo::Failed ? result.error : EPROTO, "recv");
    return -1;
}

QByteArray TConnection::ReceiveText()
{
    // A read stops short at an urgent mark: read on until all that was
    // waiting is in, but no further, however fast the peer sends.
    const qsizetype waiting = ReceiveLength();
    QByteArray text(waiting, Qt::Uninitialized);
    qsizetype have = 0;
    qsizetype received;
    while (have < waiting && (received = ReceiveBuf(text.data() + have, waiting - have)) > 0)
        have += received;
    text.resize(have);
    AnnounceHeld();
    return text;
}

std::function<QString(const TSocketAddress& peer)> TConnection::NameLookup = &TResolver::SystemName;

void TConnection::LookupRemoteHost(std::function<void(const QString& name)> done)
{
    if (state_ != State::Connected || !link_->Endpoint().peer.IsValid())
        return;
    const TSocketAddress peer = link_->Endpoint().peer;
    QPointer<TConnection> self(this);
    const auto answer = [self, same = TSameConnection(this), done](const QString& name) {
        // Handed to the application object, which outlives any connection:
        // the connection itself may be gone by now.
        QMetaObject::invokeMethod(
            QCoreApplication::instance(),
            [self, same, done, name] {
                if (self && same.Still(State::Connected))
                    done(name);
            },
            Qt::QueuedConnection);
    };
    // A lookup that cannot start has found no name.
    if (!TLookupPool::Shared().Start([lookup = NameLookup, peer, answer] { answer(lookup(peer)); }))
        answer(QString());
}

int TConnection::RemotePort() const
{
    return state_ == State::Connected ? link_->Endpoint().peer.Port() : 0;
}

QString TConnection::RemoteAddress() const
{
    return state_ == State::Connected ? link_->Endpoint().peer.Text() : QString();
}
