// The non-blocking TCP client socket and its connection object, on POSIX
// sockets watched by QSocketNotifier. Offers only what the window needs:
// open and close, the connection events, sending, receiving and the endpoint
// queries. Every failure is reported through OnError; an ErrorCode that the
// handler leaves non-zero is raised as ESocketError.
#pragma once

#include "certificate.h"
#include "hostaddress.h"
#include "notifyevent.h"
#include "sendsource.h"
#include "sessiontap.h"
#include "transport.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <deque>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;
class TConnectAttempts;
class TListener;
class TClientSocket;
class TTlsContext;
class TTlsTransport;

enum TErrorEvent { eeGeneral, eeSend, eeReceive, eeConnect, eeDisconnect, eeAccept };

class TCustomWinSocket;
using TSocketNotifyEvent = std::function<void(TObject* Sender, TCustomWinSocket* Socket)>;
// A device that dialled in while another was connected, and was turned away.
using TSocketRefuseEvent = std::function<void(TObject* Sender, TCustomWinSocket* Socket, const QString& Device)>;
using TSocketErrorEvent =
    std::function<void(TObject* Sender, TCustomWinSocket* Socket, TErrorEvent ErrorEvent, int& ErrorCode)>;
// A device's certificate failed the checks: the handler sets Trust to go on.
using TSocketCertificateEvent =
    std::function<void(TObject* Sender, TCustomWinSocket* Socket, const TCertificate& Certificate, bool& Trust)>;

class TCustomWinSocket : public QObject {
    Q_OBJECT
public:
    explicit TCustomWinSocket(TClientSocket* owner);
    ~TCustomWinSocket() override;

    bool Connected() const { return state_ == State::Connected; }
    // From the start of the attempt until the TLS session, if any, is up.
    bool Connecting() const { return state_ == State::Connecting || state_ == State::Handshaking; }
    // Waiting for a device to dial in, with no device connected.
    bool Listening() const
    {
        return listener_ != nullptr && state_ != State::Connected && state_ != State::Handshaking;
    }
    // Where devices dial in, "0.0.0.0:20200" or "[::]:20200"; empty when not
    // listening.
    QString ListenEndpoint() const;
    // Ends the connection as the peer's close would: a socket that listens
    // goes on listening when it is to keep listening.
    void EndConnection();
    // While an attempt is under way, the socket it is made on.
    int SocketHandle() const;
    // Tells one connection from the next: changes whenever a socket is
    // made or released.
    quint64 ConnectionId() const { return generation_; }

    // Takes all `count` bytes: what the system does not accept at once is
    // queued and sent, in order, as the connection drains. Returns the
    // number of bytes taken, 0 when not connected.
    qsizetype SendBuf(const void* buffer, qsizetype count);
    // The same for a block that is queued as it is, without another copy.
    qsizetype SendBytes(const QByteArray& data);
    // Bytes taken but not yet handed to the system, a source's included;
    // once the connection has ended, also what the system still held unsent
    // when the end had to be a reset.
    qint64 PendingBytes() const { return pending_ + (source_ ? source_->Remaining() : 0); }

    // Feeds the connection from `source` whatever it can take, after the
    // bytes already queued; bytes sent meanwhile go out between two of its
    // pieces. One source at a time: the one before is dropped. Null drops
    // the current one, which then sends no more.
    void SetSource(TSendSource* source);
    TSendSource* Source() const { return source_; }
    // While held, the source is asked for nothing: a file being sent waits
    // where it is, and bytes sent meanwhile still go out. Held across
    // connections until released.
    void HoldSource(bool hold);
    bool SourceHeld() const { return sourceHeld_; }
    // The source that was Waiting has something to hand over again.
    void WakeSource();
    // The one way bytes leave: hands what the system takes now of `size`
    // bytes to it and passes them to BytesSent. Returns the count taken,
    // 0 when it takes none now, -1 on failure with the system's `error`.
    qsizetype PassBytes(const char* data, qsizetype size, int& error);
    // Whether a file's bytes may go from the system's cache to the
    // connection without being read in: only when they go out as they are
    // (not through a TLS session) and nobody watches the bytes sent.
    bool PassesFiles() const;
    // Hands the system up to `size` bytes of the open file `file` from
    // `offset`, while PassesFiles. Returns the count taken, 0 at the file's
    // end, -1 with `error` EAGAIN when it takes none now or with the reason
    // it failed, which may be the file's or the connection's.
    qsizetype PassFile(int file, qint64 offset, qsizetype size, int& error);

    // May stop short at an urgent byte; read until ReceiveBuf gives -1.
    int ReceiveLength() const;
    // -1 when nothing can be read at the moment, 0 when not connected or
    // when the peer has closed.
    qsizetype ReceiveBuf(void* buffer, qsizetype count);
    // Everything the system holds now.
    QByteArray ReceiveText();
    // While held, nothing is read: the peer waits under TCP flow control
    // and nothing is lost; its close and reset are still seen. The reader
    // and a capture behind on its disk hold apart: reading goes on once
    // neither holds, and each lets go of its own hold only.
    enum class THolder : quint8 { Reader = 1, Capture = 2 };
    void HoldReading(bool hold, THolder holder = THolder::Reader);
    bool ReadingHeld() const { return holders_ != 0; }
    // Bytes the peer had sent but that were never read when the connection
    // ended while reading was held.
    qint64 UnreadBytes() const { return unread_; }

    QString LocalHost() const;
    // Looks the peer's name up off this thread, since a name server may take
    // long or never answer, and calls `done` with it (empty when there is
    // none, or when the lookup could not start) on this object's thread,
    // only if the same connection is still up by then.
    void LookupRemoteHost(std::function<void(const QString& name)> done);
    // How a name is found for an address; replaceable, for tests.
    static std::function<QString(const TSocketAddress& peer)> NameLookup;
    int RemotePort() const;
    QString RemoteAddress() const;

    // The system's reason for the failure being reported to OnError; for a
    // name, the resolver's words or each address tried with its reason.
    const QString& ErrorReason() const { return errorReason_; }
    // The TLS session's protocol version and cipher; empty for clear text.
    QString TlsSession() const;
    // How often the device has renegotiated the session since it was made.
    int Renegotiations() const { return renegotiations_; }

signals:
    // Every byte the system takes for sending, in order, as it takes it:
    // the text sent, and a file's bytes, which are then read in rather
    // than passed from the cache. The bytes are valid only during the
    // call: connect directly.
    void BytesSent(QByteArrayView bytes);

private:
    friend class TClientSocket;
    enum class State { Closed, Connecting, Handshaking, Connected };
    // The connection a call began on. What the call runs meanwhile (a
    // handler, a dialog's loop) may end it and start the next one: every
    // socket made or released counts. Still() tells whether the call still
    // has the connection it began on.
    class TSameConnection {
    public:
        explicit TSameConnection(const TCustomWinSocket* socket) : socket_(socket), generation_(socket->generation_) {}
        bool Still() const { return generation_ == socket_->generation_; }
        bool Still(State state) const { return Still() && socket_->state_ == state; }

    private:
        const TCustomWinSocket* socket_;
        quint64 generation_;
    };

    void Open(const QString& address, int port);
    void Listen(const QString& address, int port);
    void StopListening();
    void Accepted(int fd);
    void Resolve(const QByteArray& name, int port);
    int TryAddresses(const QList<TSocketAddress>& addresses);
    // `accepted`: the device dialled in, so over TLS the program is the server.
    void Established(int fd, bool accepted);
    void StartTls(bool accepted);
    void ContinueHandshake();
    bool AskTrust();
    void Opened();
    void AnnounceHeld();
    void NoteRenegotiation();
    void DropAttempts();
    void Close();
    void ReleaseHandle();
    void ReleaseForStart();
    void Disconnect();
    // Returns whether the end is a reset.
    bool EndStream();
    void ShowWaiting();
    void OnWriteReady();
    void OnReadReady();
    void FireRead();
    void WatchHeld();
    bool FlushQueue(int& error);
    // Bytes queued, or taken and still held by the transport: the socket
    // has more to send when it can.
    bool HoldsUnsent() const;
    qint64 FeedFromSource(qint64 most, int& error);
    void DropSource(bool ended);
    // How the connection is ending, from the state the system holds it in.
    TEndKind EndingKind() const;
    void TapEnded(TEndKind how);
    void ConnectFailed(int error, const QString& reason);
    void ConnectTimedOut();
    int ReportError(TErrorEvent kind, int error, const QString& reason = {});
    void Fail(TErrorEvent kind, int error, const char* operation);
    void ResetSeen(int error);
    void EndCutShort();
    void Fire(const TSocketNotifyEvent& event);

    TClientSocket* owner_;
    State state_ = State::Closed;
    int fd_ = -1;
    std::unique_ptr<TTransport> transport_;
    // The same object as transport_ when the connection speaks TLS.
    TTlsTransport* tls_ = nullptr;
    QTimer* handshakeTimer_;
    int renegotiations_ = 0;
    bool announcing_ = false;
    quint64 generation_ = 0;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    std::deque<QByteArray> queue_;
    qsizetype headOffset_ = 0;
    qint64 pending_ = 0;
    TSendSource* source_ = nullptr;
    bool sourceHeld_ = false;
    quint8 holders_ = 0;
    qint64 unread_ = 0;
    // Every byte read so far, to tell how far a read handler got.
    qint64 received_ = 0;
    QTimer* heldWatch_;
    QTimer* connectTimer_;
    QString errorReason_;
    TConnectAttempts* attempts_ = nullptr;
    // The attempt is for a host name rather than an address.
    bool named_ = false;
    TListener* listener_ = nullptr;
    TSessionTap* tap_ = nullptr;
    // A source's bytes are being passed: a file's, which the tap may count
    // rather than pass.
    bool feeding_ = false;
};

class TClientSocket : public QObject {
    Q_OBJECT
public:
    explicit TClientSocket(QObject* parent);

    int Port() const { return port_; }
    const QString& Address() const { return address_; }
    // Refused with ESocketError while active, unless the value is unchanged.
    void SetPort(int port);
    void SetAddress(const QString& address);
    // How long an attempt may wait for the device's answer before it is
    // given up as a connect failure; the system alone would wait minutes.
    int ConnectTimeout() const { return connectTimeout_; }
    void SetConnectTimeout(int seconds);
    static constexpr int kDefaultConnectTimeout = 20;
    static constexpr int kMaxConnectTimeout = 3600;

    bool Active() const { return socket_->Connected(); }
    // Opening listens for a device that dials in instead of connecting out;
    // the device's connection then is the connection, as an outgoing one.
    bool ListenMode() const { return listen_; }
    void SetListenMode(bool listen) { listen_ = listen; }
    // After a device's connection ends, listen for the next one rather than
    // stop listening.
    bool KeepListening() const { return keepListening_; }
    void SetKeepListening(bool keep) { keepListening_ = keep; }
    // Opening starts an attempt and returns at once. Closing an established
    // connection first hands what the peer had sent to OnRead (unless reading
    // is held), then fires OnDisconnect, and ends the stream in order: the
    // peer gets everything sent before the end. Only a peer that floods the
    // connection gets a reset, and what that drops counts in PendingBytes.
    void SetActive(bool active);

    // Connections opened from now on speak TLS made from `context`, or
    // clear text when it is null.
    void SetTls(std::shared_ptr<TTlsContext> context) { tls_ = std::move(context); }
    const std::shared_ptr<TTlsContext>& Tls() const { return tls_; }
    TCustomWinSocket* Socket() const { return socket_; }
    // Where every connection's opening, bytes and end are told; not owned,
    // and let go of before it goes.
    void SetTap(TSessionTap* tap);

    TSocketNotifyEvent OnConnecting;
    TSocketNotifyEvent OnConnect;
    TSocketNotifyEvent OnDisconnect;
    TSocketNotifyEvent OnWrite;
    TSocketNotifyEvent OnRead;
    TSocketErrorEvent OnError;
    // Listening has started, or started again after a device left.
    TSocketNotifyEvent OnListen;
    TSocketRefuseEvent OnRefuse;
    // Without a handler no certificate that fails the checks is trusted.
    TSocketCertificateEvent OnCertificate;
    // A TLS session is up, or the device has renegotiated it.
    TSocketNotifyEvent OnSession;

private:
    bool listen_ = false;
    bool keepListening_ = false;
    int port_ = 0;
    QString address_;
    int connectTimeout_ = kDefaultConnectTimeout;
    std::shared_ptr<TTlsContext> tls_;
    TCustomWinSocket* socket_;
};
