// The client socket component and its connection object, as the window
// knows them: the connection engine under the names, properties and events
// the form's handlers are written against. Every failure is reported
// through OnError; an ErrorCode that the handler leaves non-zero is raised
// as ESocketError.
#pragma once

#include "connection.h"
#include "notifyevent.h"

#include <QObject>
#include <functional>
#include <optional>
#include <memory>

class TClientSocket;
class TTlsContext;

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

// The connection object the handlers are given.
class TCustomWinSocket : public TConnection {
    Q_OBJECT
public:
    TCustomWinSocket(TClientSocket* owner, TConnectionEvents& events);
};

class TClientSocket : public QObject, private TConnectionEvents {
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
    static constexpr int kDefaultConnectTimeout = TConnection::kDefaultConnectTimeout;
    static constexpr int kMaxConnectTimeout = TConnection::kMaxConnectTimeout;

    bool Active() const { return socket_->Connected(); }
    // Opening listens for a device that dials in instead of connecting out;
    // the device's connection then is the connection, as an outgoing one.
    bool ListenMode() const { return listen_; }
    void SetListenMode(bool listen) { listen_ = listen; }
    // After a device's connection ends, listen for the next one rather than
    // stop listening.
    bool KeepListening() const { return keepListening_; }
    void SetKeepListening(bool keep);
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
    // Connections opened from now on carry datagrams over UDP with these
    // options, or a TCP stream when there are none.
    void SetUdp(std::optional<TUdpOptions> options) { udp_ = std::move(options); }
    const std::optional<TUdpOptions>& Udp() const { return udp_; }
    TCustomWinSocket* Socket() const { return socket_; }
    // Where every connection's opening, bytes and end are told; not owned,
    // and let go of before it goes.
    void SetTap(TSessionTap* tap) { socket_->SetTap(tap); }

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
    // The link tells something in words that does not end it.
    std::function<void(TObject* Sender, const QString& Text)> OnNotice;

private:
    void Fire(const TSocketNotifyEvent& event);
    void Connecting() override { Fire(OnConnecting); }
    void Connected() override { Fire(OnConnect); }
    void Disconnected() override { Fire(OnDisconnect); }
    void Writable() override { Fire(OnWrite); }
    void Readable() override { Fire(OnRead); }
    int Error(TErrorKind kind, int code, const QString& reason) override;
    void Listening() override { Fire(OnListen); }
    void Refused(const QString& device) override;
    void Certificate(const TCertificate& certificate, bool& trust) override;
    void Session() override { Fire(OnSession); }
    void Noticed(const QString& text) override;

    bool listen_ = false;
    bool keepListening_ = false;
    int port_ = 0;
    QString address_;
    int connectTimeout_ = kDefaultConnectTimeout;
    std::shared_ptr<TTlsContext> tls_;
    std::optional<TUdpOptions> udp_;
    TCustomWinSocket* socket_;
};
