#include "scktcomp.h"

#include "application.h"
#include "closingstreams.h"
#include "connectattempts.h"
#include "listener.h"
#include "lookuppool.h"
#include "nativesocket_unix.h"
#include "resolver.h"
#include "sysutils.h"
#include "tlscontext.h"
#include "tlstransport.h"

#include <QCoreApplication>
#include <QDeadlineTimer>
#include <QMetaMethod>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>
#include <chrono>
#include <limits>
#include <system_error>
#include <thread>

namespace {

// Giving a block of a gigabyte back to the system takes tens of
// milliseconds, so the last reference to a large sent block is dropped off
// the window's thread.
void ReleaseSentBlock(QByteArray block)
{
    constexpr qsizetype kLargeBlock = qsizetype(64) << 20;
    if (block.size() < kLargeBlock || !block.isDetached())
        return;
    try {
        std::thread([released = std::move(block)] {}).detach();
    } catch (const std::system_error&) {
        // No thread to be had: the block goes here, with a moment's pause.
    }
}

// How often a held connection is looked at for the peer's close or reset.
constexpr int kHeldWatchMs = 100;

}  // namespace

TCustomWinSocket::TCustomWinSocket(TClientSocket* owner)
    : QObject(owner),
      owner_(owner),
      handshakeTimer_(new QTimer(this)),
      heldWatch_(new QTimer(this)),
      connectTimer_(new QTimer(this))
{
    heldWatch_->setInterval(kHeldWatchMs);
    connect(heldWatch_, &QTimer::timeout, this, [this] { Dispatch([this] { WatchHeld(); }); });
    connectTimer_->setSingleShot(true);
    connect(connectTimer_, &QTimer::timeout, this, [this] { Dispatch([this] { ConnectTimedOut(); }); });
    // A device that stops answering mid-handshake would otherwise keep the
    // attempt open for as long as the connection lasts.
    handshakeTimer_->setSingleShot(true);
    connect(handshakeTimer_, &QTimer::timeout, this, [this] {
        Dispatch([this] {
            if (state_ == State::Handshaking)
                ConnectFailed(ETIMEDOUT, QStringLiteral("The device did not complete the TLS handshake within %1 s.")
                                             .arg(handshakeTimer_->interval() / 1000.0));
        });
    });
}

TCustomWinSocket::~TCustomWinSocket()
{
    // Teardown closes without running any handler, or telling the tap.
    tap_ = nullptr;
    ReleaseHandle();
}

void TCustomWinSocket::Fire(const TSocketNotifyEvent& event)
{
    if (event)
        event(owner_, this);
}

int TCustomWinSocket::ReportError(TErrorEvent kind, int error, const QString& reason)
{
    errorReason_ = reason.isEmpty() ? SysErrorMessage(error) : reason;
    // One failure at a time: while the handler runs, and perhaps shows a
    // dialog, this socket's own notifications wait, so that a second report
    // cannot overtake the first.
    const TSameConnection same(this);
    const bool reading = readNotifier_ && readNotifier_->isEnabled();
    const bool writing = writeNotifier_ && writeNotifier_->isEnabled();
    if (reading)
        readNotifier_->setEnabled(false);
    if (writing)
        writeNotifier_->setEnabled(false);
    int code = error;
    if (owner_->OnError)
        owner_->OnError(owner_, this, kind, code);
    if (same.Still()) {
        if (reading)
            readNotifier_->setEnabled(true);
        if (writing)
            writeNotifier_->setEnabled(true);
    }
    return code;
}

// A send or receive failed, or the session carries nothing more: reported
// with its reason, then the connection ends, unless the handler has ended it.
void TCustomWinSocket::Fail(TErrorEvent kind, int error, const char* operation)
{
    if (transport_->CutShort()) {
        EndCutShort();
        return;
    }
    const TSameConnection same(this);
    const int code = ReportError(kind, error, transport_->Failure());
    if (same.Still(State::Connected))
        Disconnect();
    if (code != 0)
        throw SocketError(code, operation);
}

// A device that closed without ending its TLS session has closed all the
// same: whichever call meets that end first, a read or a send, the
// connection ends as at a close in order, and the cut is told after it.
void TCustomWinSocket::EndCutShort()
{
    const QString reason = transport_->Failure();
    Disconnect();
    if (const int code = ReportError(eeDisconnect, EPROTO, reason))
        throw SocketError(code, "recv");
}

// Reported once, as a reset seen while reading: the connection object stays
// active until a send or receive fails or the user closes it. A reset that
// left no error on the socket is told as one all the same.
void TCustomWinSocket::ResetSeen(int error)
{
    TapEnded(TEndKind::Reset);
    if (const int code = ReportError(eeDisconnect, error ? error : ECONNRESET))
        throw SocketError(code, "recv");
}

void TCustomWinSocket::Open(const QString& address, int port)
{
    if (state_ == State::Connected)
        return;
    ReleaseForStart();
    // Text that is neither an address nor a host name is refused before
    // anything is looked up or tried.
    const THostText host = ParseHostText(address, port);
    if (host.kind == THostText::TKind::Invalid) {
        Disconnect();
        throw ESocketError(host.error);
    }
    ++generation_;
    state_ = State::Connecting;
    try {
        Fire(owner_->OnConnecting);
    } catch (...) {
        ReleaseHandle();
        throw;
    }
    // The time-out covers the whole attempt: the lookup and every address.
    connectTimer_->start(std::chrono::seconds(owner_->ConnectTimeout()));
    named_ = host.kind == THostText::TKind::Name;
    if (named_) {
        Resolve(host.name, port);
        return;
    }
    if (const int error = TryAddresses({host.address})) {
        Disconnect();
        throw SocketError(error, "connect");
    }
}

int TCustomWinSocket::SocketHandle() const
{
    if (fd_ < 0 && attempts_)
        return attempts_->Handle();
    return fd_;
}

void TCustomWinSocket::Listen(const QString& address, int port)
{
    if (state_ == State::Connected)
        return;
    ReleaseForStart();
    const THostText host = ParseHostText(address, port);
    if (host.kind != THostText::TKind::Address) {
        Disconnect();
        throw ESocketError(host.kind == THostText::TKind::Name
                               ? QStringLiteral("'%1' is a name: listening needs an address of this machine, or "
                                                "0.0.0.0 or :: for every interface")
                                     .arg(address)
                               : host.error);
    }
    if (owner_->Tls() && !owner_->Tls()->HasOwnCertificate()) {
        Disconnect();
        throw ESocketError(TTlsContext::NoOwnCertificate());
    }
    auto* listener = new TListener(this);
    try {
        listener->Listen(host.address);
    } catch (...) {
        delete listener;
        Disconnect();
        throw;
    }
    listener->OnAccept = [this](int fd) { Accepted(fd); };
    listener->OnError = [this](int error) {
        if (const int code = ReportError(eeAccept, error))
            throw SocketError(code, "accept");
    };
    listener_ = listener;
    ++generation_;
    Fire(owner_->OnListen);
}

// Whatever is still held goes first: listening, a pending attempt, or the
// socket of a connection whose OnDisconnect is starting again right now.
void TCustomWinSocket::ReleaseForStart()
{
    StopListening();
    if (fd_ >= 0 || state_ != State::Closed)
        ReleaseHandle();
}

void TCustomWinSocket::StopListening()
{
    if (!listener_)
        return;
    listener_->Stop();
    // Its own callback may be running right now.
    listener_->deleteLater();
    listener_ = nullptr;
}

QString TCustomWinSocket::ListenEndpoint() const
{
    return listener_ ? listener_->Address().Endpoint() : QString();
}

void TCustomWinSocket::Accepted(int fd)
{
    if (state_ != State::Closed) {
        // One device at a time: the next is turned away at once rather than
        // left waiting for an answer that never comes.
        const QString device = TSocketAddress::Peer(fd).Endpoint();
        CloseSocket(fd);
        if (owner_->OnRefuse)
            owner_->OnRefuse(owner_, this, device);
        return;
    }
    ++generation_;
    Established(fd, true);
}

void TCustomWinSocket::Resolve(const QByteArray& name, int port)
{
    TResolver::Start(this, name, port, [this, same = TSameConnection(this)](const TResolution& resolution) {
        Dispatch([&] {
            if (!same.Still(State::Connecting))
                return;
            if (resolution.addresses.isEmpty())
                ConnectFailed(EHOSTUNREACH, resolution.error);
            else if (const int error = TryAddresses(resolution.addresses))
                ConnectFailed(error, attempts_ ? attempts_->FailureDetail() : QString());
        });
    });
}

int TCustomWinSocket::TryAddresses(const QList<TSocketAddress>& addresses)
{
    attempts_ = new TConnectAttempts(addresses, this);
    attempts_->OnConnected = [this](int fd, const TSocketAddress&) { Established(fd, false); };
    // For an address typed as such, the system's reason alone says it all.
    attempts_->OnFailed = [this](const QString& detail, int error) {
        ConnectFailed(error, named_ ? detail : QString());
    };
    return attempts_->Start();
}

void TCustomWinSocket::Established(int fd, bool accepted)
{
    connectTimer_->stop();
    DropAttempts();
    fd_ = fd;
    KeepUrgentInline(fd_);
    readNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, [this] { Dispatch([this] { OnReadReady(); }); });
    writeNotifier_ = new QSocketNotifier(fd_, QSocketNotifier::Write, this);
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_, &QSocketNotifier::activated, this, [this] { Dispatch([this] { OnWriteReady(); }); });
    transport_ = std::make_unique<TPlainTransport>(fd_);
    // Over TLS too: the TCP connection is up, whatever the handshake does.
    if (tap_)
        tap_->Open({TSocketAddress::Local(fd_), TSocketAddress::Peer(fd_), accepted});
    if (owner_->Tls())
        StartTls(accepted);
    else
        Opened();
}

void TCustomWinSocket::StartTls(bool accepted)
{
    try {
        auto tls =
            std::make_unique<TTlsTransport>(fd_, owner_->Tls(), owner_->Address(),
                                            accepted ? TTlsTransport::TSide::Server : TTlsTransport::TSide::Client);
        tls_ = tls.get();
        transport_ = std::move(tls);
    } catch (const ESocketError& e) {
        ConnectFailed(EPROTO, e.Message());
        return;
    }
    state_ = State::Handshaking;
    handshakeTimer_->start(owner_->Tls()->HandshakeTimeoutMs());
    ContinueHandshake();
}

void TCustomWinSocket::ContinueHandshake()
{
    const TIo step = tls_->Handshake();
    readNotifier_->setEnabled(step.kind == TIo::Again && !step.wantWrite);
    writeNotifier_->setEnabled(step.kind == TIo::Again && step.wantWrite);
    if (step.kind == TIo::Again)
        return;
    handshakeTimer_->stop();
    if (step.kind != TIo::Done) {
        ConnectFailed(step.kind == TIo::Failed ? step.error : EPROTO, tls_->Failure());
        return;
    }
    const TSameConnection same(this);
    const bool trusted = tls_->Trusted() || AskTrust();
    if (!same.Still(State::Handshaking))
        return;
    if (trusted)
        Opened();
    else
        ConnectFailed(EPROTO, QStringLiteral("The device's certificate is not trusted: the connection was closed "
                                             "and nothing was sent."));
}

bool TCustomWinSocket::AskTrust()
{
    const TCertificate certificate = tls_->Certificate();
    bool trust = false;
    if (owner_->OnCertificate)
        owner_->OnCertificate(owner_, this, certificate, trust);
    if (trust && !certificate.sha256.isEmpty() && owner_->Tls())
        owner_->Tls()->Trust(certificate.sha256);
    return trust && !certificate.sha256.isEmpty();
}

void TCustomWinSocket::Opened()
{
    state_ = State::Connected;
    readNotifier_->setEnabled(true);
    const TSameConnection same(this);
    Fire(owner_->OnConnect);
    if (same.Still(State::Connected) && tls_)
        Fire(owner_->OnSession);
    if (same.Still(State::Connected))
        Fire(owner_->OnWrite);
    if (same.Still())
        AnnounceHeld();
}

// TLS reads ahead: bytes, or the end of the stream, may already be inside
// the session with nothing more on the socket to wake a read event.
void TCustomWinSocket::AnnounceHeld()
{
    if (announcing_ || state_ != State::Connected || ReadingHeld() || !transport_->HoldsUnannounced())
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

void TCustomWinSocket::NoteRenegotiation()
{
    if (!tls_ || !tls_->TakeRenegotiated())
        return;
    ++renegotiations_;
    Fire(owner_->OnSession);
}

QString TCustomWinSocket::TlsSession() const
{
    return tls_ && state_ == State::Connected ? tls_->Session() : QString();
}

void TCustomWinSocket::DropAttempts()
{
    if (!attempts_)
        return;
    attempts_->Cancel();
    // Its own callback may be running right now.
    attempts_->deleteLater();
    attempts_ = nullptr;
}

void TCustomWinSocket::ReleaseHandle()
{
    for (QSocketNotifier* notifier : {readNotifier_, writeNotifier_}) {
        if (notifier) {
            notifier->setEnabled(false);
            // It may be the one whose signal is being handled right now.
            notifier->deleteLater();
        }
    }
    readNotifier_ = writeNotifier_ = nullptr;
    DropAttempts();
    handshakeTimer_->stop();
    tls_ = nullptr;
    transport_.reset();
    renegotiations_ = 0;
    if (fd_ >= 0) {
        // An attempt given up, or a handshake that failed, after the TCP
        // connection was up.
        TapEnded(EndingKind());
        // What came in while the handlers ran is dropped with it.
        TClosingStreams::Close(fd_);
    }
    fd_ = -1;
    state_ = State::Closed;
    if (source_)
        DropSource(true);
    queue_.clear();
    headOffset_ = 0;
    pending_ = 0;
    holders_ = 0;
    unread_ = 0;
    heldWatch_->stop();
    connectTimer_->stop();
    ++generation_;
}

// Active turns false first; the handler still sees the system socket and
// whatever was left unsent.
void TCustomWinSocket::Disconnect()
{
    if (ReadingHeld())
        unread_ = ReceiveLength();
    const bool connected = state_ == State::Connected;
    state_ = State::Closed;
    if (readNotifier_)
        readNotifier_->setEnabled(false);
    if (writeNotifier_)
        writeNotifier_->setEnabled(false);
    if (connected) {
        const TEndKind how = EndingKind();
        TapEnded(EndStream() ? TEndKind::Reset : how);
    }
    const TSameConnection same(this);
    Fire(owner_->OnDisconnect);
    if (!same.Still())
        return;
    ReleaseHandle();
    if (!listener_)
        return;
    if (connected && owner_->KeepListening())
        Fire(owner_->OnListen);
    else
        StopListening();
}

// The peer gets the end of the stream after everything the system took,
// unless it keeps sending: then the close is a reset, which drops what the
// system has not yet sent. That is counted as not sent, and the reset made
// certain, so that the count holds.
bool TCustomWinSocket::EndStream()
{
    if (DrainReceived(fd_) != Drained::Flooded) {
        transport_->End();
        pending_ += transport_->Unflushed();
        EndSending(fd_);
        return false;
    }
    pending_ += NeverSent(fd_) + transport_->Unflushed();
    ResetOnClose(fd_);
    return true;
}

TEndKind TCustomWinSocket::EndingKind() const
{
    switch (StreamState(fd_)) {
    case TStreamState::EndedByPeer:
        return TEndKind::ByDevice;
    case TStreamState::Reset:
        return TEndKind::Reset;
    case TStreamState::Open:
    case TStreamState::Unknown:
        break;
    }
    return TEndKind::ByUser;
}

void TCustomWinSocket::TapEnded(TEndKind how)
{
    if (tap_)
        tap_->End(how);
}

void TCustomWinSocket::Close()
{
    // The user's close ends listening too, and says so as the end of a
    // connection does.
    const bool listeningOnly = listener_ != nullptr && state_ == State::Closed;
    StopListening();
    if (listeningOnly)
        Disconnect();
    else
        EndConnection();
}

void TCustomWinSocket::EndConnection()
{
    const TSameConnection same(this);
    if (state_ == State::Connected)
        ShowWaiting();
    if (same.Still() && state_ != State::Closed)
        Disconnect();
}

// What the peer sent before the close reaches the read handler first, which
// takes it as it takes any and may hold reading at its limit. Only what was
// waiting already is asked for: a peer that keeps sending cannot keep the
// close from happening.
void TCustomWinSocket::ShowWaiting()
{
    const qint64 waiting = std::max<qint64>(ReceiveLength(), transport_->Peek().kind == TIo::Done ? 1 : 0);
    const TSameConnection same(this);
    const qint64 start = received_;
    while (same.Still(State::Connected) && !ReadingHeld() && received_ - start < waiting) {
        const qint64 before = received_;
        FireRead();
        if (received_ == before)
            break;
    }
}

void TCustomWinSocket::OnWriteReady()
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
        Fail(eeSend, error, "send");
        return;
    }
    if (HoldsUnsent() || (source_ && !sourceHeld_ && !source_->Waiting()))
        writeNotifier_->setEnabled(true);
    else if (!source_)
        Fire(owner_->OnWrite);
}

void TCustomWinSocket::ConnectFailed(int error, const QString& reason)
{
    connectTimer_->stop();
    const TSameConnection same(this);
    const int code = ReportError(eeConnect, error, reason);
    if (same.Still())
        ReleaseHandle();
    if (code != 0)
        throw SocketError(code, "connect");
}

// The system would go on asking for minutes; the device has had its time.
void TCustomWinSocket::ConnectTimedOut()
{
    if (state_ != State::Connecting)
        return;
    // Of a name, every address tried is named with what became of it; those
    // still trying stop now, so that none can connect behind the report.
    QString reason = QStringLiteral("%1, after %2 s").arg(SysErrorMessage(ETIMEDOUT)).arg(owner_->ConnectTimeout());
    if (attempts_ && named_) {
        attempts_->GiveUp(owner_->ConnectTimeout());
        reason = attempts_->FailureDetail();
    }
    DropAttempts();
    ConnectFailed(ETIMEDOUT, reason);
}

void TCustomWinSocket::OnReadReady()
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
    const TIo peeked = transport_->Peek();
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
        Fail(peeked.kind == TIo::Truncated ? eeDisconnect : eeReceive, peeked.error ? peeked.error : EPROTO, "recv");
        break;
    }
}

void TCustomWinSocket::FireRead()
{
    // Whatever the handler opens (a report, a dialog) runs a loop of its
    // own; the handler must not be entered again from there, and what it
    // throws is reported while reading still waits.
    const TSameConnection same(this);
    readNotifier_->setEnabled(false);
    Dispatch([this] { Fire(owner_->OnRead); });
    if (same.Still(State::Connected) && readNotifier_ && !ReadingHeld()) {
        readNotifier_->setEnabled(true);
        AnnounceHeld();
    }
}

void TCustomWinSocket::HoldReading(bool hold, THolder holder)
{
    if (state_ != State::Connected)
        return;
    const bool was = ReadingHeld();
    holders_ = hold ? holders_ | quint8(holder) : holders_ & ~quint8(holder);
    if (ReadingHeld() == was)
        return;
    readNotifier_->setEnabled(!ReadingHeld());
    if (ReadingHeld()) {
        heldWatch_->start();
    } else {
        heldWatch_->stop();
        AnnounceHeld();
    }
}

void TCustomWinSocket::WatchHeld()
{
    // Unread data hides the peer's close from a peek; the connection's
    // state tells it all the same.
    if (state_ != State::Connected)
        return;
    switch (StreamState(fd_)) {
    case TStreamState::EndedByPeer:
        Disconnect();
        break;
    case TStreamState::Reset:
        heldWatch_->stop();
        ResetSeen(PendingError(fd_));
        break;
    case TStreamState::Open:
    case TStreamState::Unknown:
        break;
    }
}

bool TCustomWinSocket::FlushQueue(int& error)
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
    // What the transport holds of bytes already taken goes first, also when
    // nothing follows it: the last record of a file or a write would
    // otherwise wait for the next bytes sent.
    if (transport_->Unflushed() > 0) {
        if (PassBytes(nullptr, 0, error) < 0)
            return false;
        if (transport_->Unflushed() > 0)
            return true;
    }
    for (qsizetype taken = 0; taken < kSendPerEvent && !slice.hasExpired();) {
        if (queue_.empty()) {
            const qint64 fed = FeedFromSource(kSendPerCall, error);
            if (fed <= 0)
                return fed == 0;
            taken += fed;
            continue;
        }
        const QByteArray& head = queue_.front();
        const qsizetype want = std::min<qsizetype>(head.size() - headOffset_, kSendPerCall);
        const qsizetype sent = PassBytes(head.constData() + headOffset_, want, error);
        if (sent < 0)
            return false;
        headOffset_ += sent;
        pending_ -= sent;
        taken += sent;
        if (sent < want)
            return true;
        if (headOffset_ < head.size())
            continue;
        ReleaseSentBlock(std::move(queue_.front()));
        queue_.pop_front();
        headOffset_ = 0;
    }
    return true;
}

bool TCustomWinSocket::HoldsUnsent() const
{
    return pending_ > 0 || (transport_ && transport_->Unflushed() > 0);
}

qint64 TCustomWinSocket::FeedFromSource(qint64 most, int& error)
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

void TCustomWinSocket::DropSource(bool ended)
{
    TSendSource* source = source_;
    source_ = nullptr;
    source->Dropped(ended);
}

void TCustomWinSocket::HoldSource(bool hold)
{
    sourceHeld_ = hold;
    if (!hold && source_ && state_ == State::Connected)
        writeNotifier_->setEnabled(true);
}

void TCustomWinSocket::WakeSource()
{
    if (source_ && !sourceHeld_ && state_ == State::Connected)
        writeNotifier_->setEnabled(true);
}

void TCustomWinSocket::SetSource(TSendSource* source)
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

qsizetype TCustomWinSocket::PassBytes(const char* data, qsizetype size, int& error)
{
    // The application's bytes, before any TLS session seals them.
    const TIo result = transport_->Send(data, size);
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

bool TCustomWinSocket::PassesFiles() const
{
    return transport_ && transport_->ZeroCopy() && (!tap_ || tap_->PassesUnreadFiles()) &&
           !isSignalConnected(QMetaMethod::fromSignal(&TCustomWinSocket::BytesSent));
}

qsizetype TCustomWinSocket::PassFile(int file, qint64 offset, qsizetype size, int& error)
{
    const qsizetype sent = SendFile(fd_, file, offset, size, error);
    if (sent > 0 && tap_)
        tap_->PassUnread(sent);
    return sent;
}

qsizetype TCustomWinSocket::SendBytes(const QByteArray& data)
{
    if (state_ != State::Connected || data.isEmpty())
        return 0;
    queue_.push_back(data);
    pending_ += data.size();
    if (queue_.size() > 1)
        return data.size();
    int error = 0;
    if (!FlushQueue(error)) {
        Fail(eeSend, error, "send");
        return 0;
    }
    if (HoldsUnsent())
        writeNotifier_->setEnabled(true);
    return data.size();
}

qsizetype TCustomWinSocket::SendBuf(const void* buffer, qsizetype count)
{
    if (state_ != State::Connected || count <= 0)
        return 0;
    const char* bytes = static_cast<const char*>(buffer);
    if (queue_.empty()) {
        int error = 0;
        const qsizetype sent = PassBytes(bytes, count, error);
        if (sent < 0) {
            Fail(eeSend, error, "send");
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

int TCustomWinSocket::ReceiveLength() const
{
    if (state_ != State::Connected)
        return 0;
    return int(std::min<qsizetype>(transport_->Waiting(), std::numeric_limits<int>::max()));
}

qsizetype TCustomWinSocket::ReceiveBuf(void* buffer, qsizetype count)
{
    if (state_ != State::Connected)
        return 0;
    const TIo result = transport_->Receive(static_cast<char*>(buffer), count);
    switch (result.kind) {
    case TIo::Done:
        received_ += result.bytes;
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
    Fail(eeReceive, result.kind == TIo::Failed ? result.error : EPROTO, "recv");
    return -1;
}

QByteArray TCustomWinSocket::ReceiveText()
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

QString TCustomWinSocket::LocalHost() const
{
    return SocketHandle() < 0 ? QString() : TResolver::LocalHostName();
}

std::function<QString(const TSocketAddress& peer)> TCustomWinSocket::NameLookup = &TResolver::SystemName;

void TCustomWinSocket::LookupRemoteHost(std::function<void(const QString& name)> done)
{
    const TSocketAddress peer = TSocketAddress::Peer(fd_);
    if (state_ != State::Connected || !peer.IsValid())
        return;
    QPointer<TCustomWinSocket> self(this);
    const auto answer = [self, same = TSameConnection(this), done](const QString& name) {
        // Handed to the application object, which outlives any socket: the
        // socket itself may be gone by now.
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

int TCustomWinSocket::RemotePort() const
{
    return state_ == State::Connected ? TSocketAddress::Peer(fd_).Port() : 0;
}

QString TCustomWinSocket::RemoteAddress() const
{
    return state_ == State::Connected ? TSocketAddress::Peer(fd_).Text() : QString();
}

TClientSocket::TClientSocket(QObject* parent) : QObject(parent), socket_(new TCustomWinSocket(this)) {}

void TClientSocket::SetTap(TSessionTap* tap)
{
    socket_->tap_ = tap;
}

void TClientSocket::SetPort(int port)
{
    if (port < 0 || port > 65535)
        throw ESocketError(QStringLiteral("Port %1 is out of range: a port is a number from 0 to 65535").arg(port));
    if (port == port_)
        return;
    if (Active())
        throw ESocketError(QStringLiteral("Cannot change the port while the connection is active"));
    port_ = port;
}

void TClientSocket::SetConnectTimeout(int seconds)
{
    if (seconds < 1 || seconds > kMaxConnectTimeout)
        throw ESocketError(QStringLiteral("A connect time-out of %1 s is out of range: it is a number of seconds "
                                          "from 1 to %2")
                               .arg(seconds)
                               .arg(kMaxConnectTimeout));
    connectTimeout_ = seconds;
}

void TClientSocket::SetAddress(const QString& address)
{
    if (address.compare(address_, Qt::CaseInsensitive) == 0)
        return;
    if (Active())
        throw ESocketError(QStringLiteral("Cannot change the address while the connection is active"));
    address_ = address;
}

void TClientSocket::SetActive(bool active)
{
    if (active && listen_)
        socket_->Listen(address_, port_);
    else if (active)
        socket_->Open(address_, port_);
    else
        socket_->Close();
}
