#include "connection.h"

#include "dispatch.h"
#include "resolver.h"
#include "sessionnotes.h"
#include "syserror.h"
#include "sysutils.h"

#include <QSocketNotifier>
#include <QTimer>
#include <algorithm>
#include <cerrno>

namespace {

// How often a held connection is looked at for the peer's close or reset.
constexpr int kHeldWatchMs = 100;

}  // namespace

TConnection::TConnection(TConnectionEvents& events, QObject* parent)
    : QObject(parent),
      events_(events),
      kind_(FindTransport(u"tcp")),
      handshakeTimer_(new QTimer(this)),
      heldWatch_(new QTimer(this))
{
    heldWatch_->setInterval(kHeldWatchMs);
    connect(heldWatch_, &QTimer::timeout, this, [this] { Dispatch([this] { WatchHeld(); }); });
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

TConnection::~TConnection()
{
    // Teardown closes without running any handler, or telling the tap.
    tap_ = nullptr;
    ReleaseHandle();
    if (dialer_)
        dialer_->Stop();
}

void TConnection::SetTransport(const TTransportKind& kind, const TDialOptions& options)
{
    if (&kind == kind_ && options.tls == options_.tls)
        return;
    RetireDialer();
    kind_ = &kind;
    options_ = options;
}

TDialer& TConnection::Dialer()
{
    if (dialer_)
        return *dialer_;
    dialer_ = kind_->dialer(options_);
    dialer_->OnLinked = [this](std::unique_ptr<TLink> link) { Linked(std::move(link)); };
    dialer_->OnFailed = [this](int error, const QString& reason) { ConnectFailed(error, reason); };
    dialer_->Busy = [this] { return state_ != State::Closed; };
    dialer_->OnRefused = [this](const QString& device) {
        Note(QStringLiteral("Turned away %1: another device is connected").arg(device));
        events_.Refused(device);
    };
    dialer_->OnAcceptFailed = [this](int error) {
        if (const int code = ReportError(TErrorKind::Accept, error))
            throw SocketError(code, "accept");
    };
    return *dialer_;
}

// Its own callback may be running right now: it goes once that is over.
void TConnection::RetireDialer()
{
    if (!dialer_)
        return;
    dialer_->Stop();
    listening_ = false;
    QMetaObject::invokeMethod(
        this, [retired = std::shared_ptr<TDialer>(std::move(dialer_))] {}, Qt::QueuedConnection);
}

void TConnection::SetTap(TSessionTap* tap)
{
    if (tap_)
        tap_->OnHeldBack = nullptr;
    tap_ = tap;
    if (!tap_)
        return;
    // The file being sent waits where it is too, and reading held for the
    // view's own reasons stays so.
    tap_->OnHeldBack = [this](bool held) {
        if (held) {
            tapHold_ = HoldReading();
            HoldSource(true);
        } else {
            HoldSource(false);
            tapHold_.Release();
        }
    };
}

int TConnection::ReportError(TErrorKind kind, int error, const QString& reason)
{
    errorReason_ = reason.isEmpty() ? SysErrorMessage(error) : reason;
    // One failure at a time: while the handler runs, and perhaps shows a
    // dialog, this connection's own notifications wait, so that a second
    // report cannot overtake the first.
    const TSameConnection same(this);
    const bool reading = readNotifier_ && readNotifier_->isEnabled();
    const bool writing = writeNotifier_ && writeNotifier_->isEnabled();
    if (reading)
        readNotifier_->setEnabled(false);
    if (writing)
        writeNotifier_->setEnabled(false);
    Note(ErrorKindText(kind) + u' ' + errorReason_);
    const int code = events_.Error(kind, error, errorReason_);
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
void TConnection::Fail(TErrorKind kind, int error, const char* operation)
{
    if (link_->CutShort()) {
        EndCutShort();
        return;
    }
    const TSameConnection same(this);
    const int code = ReportError(kind, error, link_->Failure());
    if (same.Still(State::Connected))
        Disconnect();
    if (code != 0)
        throw SocketError(code, operation);
}

// A device that closed without ending its TLS session has closed all the
// same: whichever call meets that end first, a read or a send, the
// connection ends as at a close in order, and the cut is told after it.
void TConnection::EndCutShort()
{
    const QString reason = link_->Failure();
    Disconnect();
    if (const int code = ReportError(TErrorKind::Disconnect, EPROTO, reason))
        throw SocketError(code, "recv");
}

// Reported once, as a reset seen while reading: the connection object stays
// active until a send or receive fails or the user closes it. A reset that
// left no error on the socket is told as one all the same.
void TConnection::ResetSeen(int error)
{
    TapEnded(TEndKind::Reset);
    if (const int code = ReportError(TErrorKind::Disconnect, error ? error : ECONNRESET))
        throw SocketError(code, "recv");
}

void TConnection::Open(const QString& address, int port, int timeoutSeconds)
{
    if (state_ == State::Connected)
        return;
    ReleaseForStart();
    TDialer& dialer = Dialer();
    // Told once the text is known to be an address or a host name, before
    // anything is looked up or tried.
    bool told = false;
    dialer.OnDialing = [this, &told, &address, port] {
        ++generation_;
        state_ = State::Connecting;
        events_.Connecting();
        Note(QStringLiteral("Connecting with %1 port %2").arg(address).arg(port));
        told = true;
    };
    try {
        dialer.Connect(address, port, timeoutSeconds);
    } catch (...) {
        if (state_ == State::Connecting && !told)
            ReleaseHandle();
        else
            Disconnect();
        throw;
    }
}

int TConnection::SocketHandle() const
{
    if (link_)
        return link_->Handle();
    return dialer_ ? dialer_->Handle() : -1;
}

void TConnection::Listen(const QString& address, int port)
{
    if (state_ == State::Connected)
        return;
    ReleaseForStart();
    try {
        Dialer().Listen(address, port);
    } catch (...) {
        Disconnect();
        throw;
    }
    listening_ = true;
    ++generation_;
    NoteListening();
}

// Whatever is still held goes first: listening, a pending attempt, or the
// link of a connection whose Disconnected is starting again right now.
void TConnection::ReleaseForStart()
{
    StopListening();
    if (link_ || state_ != State::Closed)
        ReleaseHandle();
}

void TConnection::StopListening()
{
    if (!listening_)
        return;
    listening_ = false;
    dialer_->Stop();
}

QString TConnection::ListenEndpoint() const
{
    return listening_ ? dialer_->ListenEndpoint() : QString();
}

void TConnection::Linked(std::unique_ptr<TLink> link)
{
    if (link->Endpoint().accepted)
        ++generation_;
    link_ = std::move(link);
    toldPeer_ = link_->Endpoint().peer;
    readNotifier_ = new QSocketNotifier(link_->Handle(), QSocketNotifier::Read, this);
    connect(readNotifier_, &QSocketNotifier::activated, this, [this] { Dispatch([this] { OnReadReady(); }); });
    writeNotifier_ = new QSocketNotifier(link_->Handle(), QSocketNotifier::Write, this);
    writeNotifier_->setEnabled(false);
    connect(writeNotifier_, &QSocketNotifier::activated, this, [this] { Dispatch([this] { OnWriteReady(); }); });
    // With a session too: the link is up, whatever the handshake does.
    if (tap_)
        tap_->Open(link_->Endpoint());
    if (!link_->HasSession()) {
        Opened();
        return;
    }
    state_ = State::Handshaking;
    handshakeTimer_->start(link_->HandshakeTimeoutMs());
    ContinueHandshake();
}

void TConnection::ContinueHandshake()
{
    const TIo step = link_->Handshake();
    readNotifier_->setEnabled(step.kind == TIo::Again && !step.wantWrite);
    writeNotifier_->setEnabled(step.kind == TIo::Again && step.wantWrite);
    if (step.kind == TIo::Again)
        return;
    handshakeTimer_->stop();
    if (step.kind != TIo::Done) {
        ConnectFailed(step.kind == TIo::Failed ? step.error : EPROTO, link_->Failure());
        return;
    }
    const TSameConnection same(this);
    const bool trusted = link_->Trusted() || AskTrust();
    if (!same.Still(State::Handshaking))
        return;
    if (trusted)
        Opened();
    else
        ConnectFailed(EPROTO, QStringLiteral("The device's certificate is not trusted: the connection was closed "
                                             "and nothing was sent."));
}

bool TConnection::AskTrust()
{
    const TCertificate certificate = link_->PeerCertificate();
    bool trust = false;
    events_.Certificate(certificate, trust);
    trust = trust && !certificate.sha256.isEmpty();
    // Kept for the run even when the connection ended while the user judged.
    if (trust && dialer_)
        dialer_->Trust(certificate);
    return trust;
}

void TConnection::Opened()
{
    state_ = State::Connected;
    readNotifier_->setEnabled(true);
    const TSameConnection same(this);
    events_.Connected();
    if (same.Still(State::Connected) && link_->HasSession())
        NoteSession();
    if (same.Still(State::Connected))
        events_.Writable();
    if (same.Still())
        AnnounceHeld();
}

void TConnection::NoteRenegotiation()
{
    if (!link_->TakeRenegotiated())
        return;
    ++renegotiations_;
    NoteSession();
}

void TConnection::NoteSession()
{
    Note(QStringLiteral("TLS session: %1").arg(SessionText(link_->Session(), renegotiations_)));
    events_.Session();
}

void TConnection::NoteListening()
{
    Note(QStringLiteral("Listening on ") + ListenEndpoint());
    events_.Listening();
}

QString TConnection::TlsSession() const
{
    return link_ && state_ == State::Connected ? link_->Session() : QString();
}

void TConnection::ReleaseHandle()
{
    for (QSocketNotifier* notifier : {readNotifier_, writeNotifier_}) {
        if (notifier) {
            notifier->setEnabled(false);
            // It may be the one whose signal is being handled right now.
            notifier->deleteLater();
        }
    }
    readNotifier_ = writeNotifier_ = nullptr;
    if (dialer_ && !listening_)
        dialer_->Stop();
    handshakeTimer_->stop();
    renegotiations_ = 0;
    if (link_) {
        // An attempt given up, or a handshake that failed, after the link
        // was up.
        TapEnded(EndingKind());
        // What came in while the handlers ran is dropped with it.
        link_->Release();
        link_.reset();
    }
    state_ = State::Closed;
    if (source_)
        DropSource(true);
    queue_.Clear();
    lost_ = 0;
    holders_ = 0;
    unread_ = 0;
    heldWatch_->stop();
    ++generation_;
}

// Active turns false first; the handler still sees the system socket and
// whatever was left unsent.
void TConnection::Disconnect()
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
    // Whatever the connection had not yet handed to the system is lost with
    // it, and what it had not shown the user did not see.
    if (const qint64 unsent = PendingBytes(); unsent > 0)
        Note(UnsentText(unsent));
    if (unread_ > 0)
        Note(UnreadText(unread_));
    const TSameConnection same(this);
    events_.Disconnected();
    if (!same.Still())
        return;
    ReleaseHandle();
    if (!listening_)
        return;
    if (connected && keepListening_)
        NoteListening();
    else
        StopListening();
}

// The peer gets the end of the stream after everything the system took,
// unless it keeps sending: then the end is a reset, which drops what the
// system has not yet sent. That is counted as not sent, and the reset made
// certain, so that the count holds.
bool TConnection::EndStream()
{
    TEndHow how = TEndHow::Orderly;
    lost_ += link_->End(how);
    return how == TEndHow::Reset;
}

TEndKind TConnection::EndingKind() const
{
    switch (link_->State()) {
    case TLinkState::EndedByPeer:
        return TEndKind::ByDevice;
    case TLinkState::Reset:
        return TEndKind::Reset;
    case TLinkState::Open:
    case TLinkState::Unknown:
        break;
    }
    return TEndKind::ByUser;
}

void TConnection::TapEnded(TEndKind how)
{
    if (tap_)
        tap_->End(how);
}

void TConnection::Note(const QString& text)
{
    if (tap_)
        tap_->Note(text);
}

void TConnection::Close()
{
    const bool listeningOnly = listening_ && state_ == State::Closed;
    StopListening();
    if (listeningOnly)
        Disconnect();
    else
        EndConnection();
}

void TConnection::EndConnection()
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
void TConnection::ShowWaiting()
{
    const qint64 waiting = std::max<qint64>(ReceiveLength(), link_->Peek().kind == TIo::Done ? 1 : 0);
    const TSameConnection same(this);
    const qint64 start = received_;
    while (same.Still(State::Connected) && !ReadingHeld() && received_ - start < waiting) {
        const qint64 before = received_;
        FireRead();
        if (received_ == before)
            break;
    }
}

void TConnection::ConnectFailed(int error, const QString& reason)
{
    if (dialer_ && !listening_)
        dialer_->Stop();
    const TSameConnection same(this);
    const int code = ReportError(TErrorKind::Connect, error, reason);
    if (same.Still())
        ReleaseHandle();
    if (code != 0)
        throw SocketError(code, "connect");
}

QString TConnection::LocalHost() const
{
    return SocketHandle() < 0 ? QString() : TResolver::LocalHostName();
}
