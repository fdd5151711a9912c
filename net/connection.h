// One connection to a device, over whichever transport the table offers:
// the attempt or the listening, the link's opening and its session, the
// bytes both ways, holds, and the end, in order or with a reset. It never
// waits; everything it has to tell goes to its TConnectionEvents, and to the
// session tap, on the window's thread. Every failure is reported through
// Error; a code that the handler leaves non-zero is raised as ESocketError.
#pragma once

#include "events.h"
#include "hostaddress.h"
#include "link.h"
#include "readinghold.h"
#include "sendqueue.h"
#include "sendsource.h"
#include "sessiontap.h"
#include "transports.h"

#include <QByteArray>
#include <QByteArrayView>
#include <QObject>
#include <functional>
#include <memory>

class QSocketNotifier;
class QTimer;

class TConnection : public QObject {
    Q_OBJECT
public:
    TConnection(TConnectionEvents& events, QObject* parent);
    ~TConnection() override;

    // The transport the next Open or Listen runs over, and what its dialer
    // needs; TCP until set.
    void SetTransport(const TTransportKind& kind, const TDialOptions& options);
    // How long an attempt may wait for the device's answer, in seconds,
    // unless the owner says otherwise; the system alone would wait minutes.
    static constexpr int kDefaultConnectTimeout = 20;
    static constexpr int kMaxConnectTimeout = 3600;
    // Starts an attempt and returns at once; text that is neither an
    // address nor a host name is refused with ESocketError.
    void Open(const QString& address, int port, int timeoutSeconds);
    // Listens for a device that dials in; its connection then is the
    // connection, as an outgoing one.
    void Listen(const QString& address, int port);
    // After a device's connection ends, listen for the next one rather than
    // stop listening.
    void SetKeepListening(bool keep) { keepListening_ = keep; }
    // The user's close: ends listening too, and says so as the end of a
    // connection does.
    void Close();

    bool Connected() const { return state_ == State::Connected; }
    // From the start of the attempt until the session, if any, is up.
    bool Connecting() const { return state_ == State::Connecting || state_ == State::Handshaking; }
    // Waiting for a device to dial in, with no device connected.
    bool Listening() const { return listening_ && state_ != State::Connected && state_ != State::Handshaking; }
    // Where devices dial in, "0.0.0.0:20200" or "[::]:20200"; empty when not
    // listening.
    QString ListenEndpoint() const;
    // Ends the connection as the peer's close would: a connection that
    // listens goes on listening when it is to keep listening.
    void EndConnection();
    // While an attempt is under way, the socket it is made on.
    int SocketHandle() const;
    // Tells one connection from the next: changes whenever a socket is
    // made or released.
    quint64 ConnectionId() const { return generation_; }
    // Where every connection's opening, bytes and end are told; not owned,
    // and let go of before it goes.
    void SetTap(TSessionTap* tap);

    // Takes all `count` bytes: what the system does not accept at once is
    // queued and sent, in order, as the connection drains. Returns the
    // number of bytes taken, 0 when not connected.
    qsizetype SendBuf(const void* buffer, qsizetype count);
    // The same for a block that is queued as it is, without another copy.
    qsizetype SendBytes(const QByteArray& data);
    // Bytes taken but not yet handed to the system, a source's included;
    // once the connection has ended, also what the system still held unsent
    // when the end had to be a reset.
    qint64 PendingBytes() const { return queue_.Pending() + lost_ + (source_ ? source_->Remaining() : 0); }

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
    // What the bytes the last ReceiveBuf gave were of a datagram.
    TDatagramPiece LastPiece() const { return state_ == State::Connected ? link_->LastPiece() : TDatagramPiece{}; }
    // Datagrams the system dropped on this connection's way in.
    qint64 Dropped() const { return state_ == State::Connected ? link_->Dropped() : 0; }
    // Everything the system holds now.
    QByteArray ReceiveText();
    // While any hold is kept, nothing is read: the peer waits under TCP flow
    // control and nothing is lost; its close and reset are still seen. A
    // hold taken while not connected holds nothing.
    [[nodiscard]] TReadingHold HoldReading();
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

    // The system's reason for the failure being reported to Error; for a
    // name, the resolver's words or each address tried with its reason.
    const QString& ErrorReason() const { return errorReason_; }
    // The session's protocol version and cipher; empty for clear text.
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
    friend class TReadingHold;
    enum class State { Closed, Connecting, Handshaking, Connected };
    // The connection a call began on. What the call runs meanwhile (a
    // handler, a dialog's loop) may end it and start the next one: every
    // socket made or released counts. Still() tells whether the call still
    // has the connection it began on.
    class TSameConnection {
    public:
        explicit TSameConnection(const TConnection* connection)
            : connection_(connection), generation_(connection->generation_)
        {}
        bool Still() const { return generation_ == connection_->generation_; }
        bool Still(State state) const { return Still() && connection_->state_ == state; }

    private:
        const TConnection* connection_;
        quint64 generation_;
    };

    // Opening and ending: connection.cpp.
    TDialer& Dialer();
    void RetireDialer();
    void StopListening();
    void ReleaseForStart();
    void Linked(std::unique_ptr<TLink> link);
    void ContinueHandshake();
    bool AskTrust();
    void Opened();
    void NoteRenegotiation();
    void NoteSession();
    void NoteListening();
    void ReleaseHandle();
    void Disconnect();
    // Returns whether the end is a reset.
    bool EndStream();
    void ShowWaiting();
    TEndKind EndingKind() const;
    void TapEnded(TEndKind how);
    void Note(const QString& text);
    void ConnectFailed(int error, const QString& reason);
    int ReportError(TErrorKind kind, int error, const QString& reason = {});
    void Fail(TErrorKind kind, int error, const char* operation);
    void ResetSeen(int error);
    void EndCutShort();

    // The bytes both ways: connection_io.cpp.
    void AnnounceHeld();
    void OnWriteReady();
    void OnReadReady();
    void FireRead();
    void TellNotices();
    void TellPeer();
    void Release(quint64 generation);
    void WatchHeld();
    bool FlushQueue(int& error);
    // Bytes queued, or taken and still held by the link: the system has
    // more to send when it can.
    bool HoldsUnsent() const;
    qint64 FeedFromSource(qint64 most, int& error);
    void DropSource(bool ended);

    TConnectionEvents& events_;
    const TTransportKind* kind_;
    TDialOptions options_;
    std::unique_ptr<TDialer> dialer_;
    bool listening_ = false;
    bool keepListening_ = false;
    State state_ = State::Closed;
    std::unique_ptr<TLink> link_;
    QTimer* handshakeTimer_;
    int renegotiations_ = 0;
    bool announcing_ = false;
    quint64 generation_ = 0;
    QSocketNotifier* readNotifier_ = nullptr;
    QSocketNotifier* writeNotifier_ = nullptr;
    TSendQueue queue_;
    // What the end dropped of bytes taken: the link's unflushed, and what a
    // reset dropped of the system's.
    qint64 lost_ = 0;
    TSendSource* source_ = nullptr;
    bool sourceHeld_ = false;
    int holders_ = 0;
    qint64 unread_ = 0;
    // Over datagrams, the sender last told to the tap.
    TSocketAddress toldPeer_;
    // Every byte read so far, to tell how far a read handler got.
    qint64 received_ = 0;
    QTimer* heldWatch_;
    QString errorReason_;
    TSessionTap* tap_ = nullptr;
    // While an observer of the tap is behind.
    TReadingHold tapHold_;
    // A source's bytes are being passed: a file's, which the tap may count
    // rather than pass.
    bool feeding_ = false;
};
