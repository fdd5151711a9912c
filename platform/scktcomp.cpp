/*
 * Puts a form-facing component over the connection engine: settings are checked and stored here,
 * and most reach the engine only when a connection is opened. The engine's calls come back through
 * the private event overrides, which pass them to whichever handlers are set. Port and address
 * cannot change while connected; a new time-out is accepted then, but counts from the next
 * outgoing attempt.
 */
#include "scktcomp.h"

#include "sysutils.h"

// The handlers' kinds of failure are the engine's, in the same order.
static_assert(eeGeneral == int(TErrorKind::General) && eeSend == int(TErrorKind::Send) &&
              eeReceive == int(TErrorKind::Receive) && eeConnect == int(TErrorKind::Connect) &&
              eeDisconnect == int(TErrorKind::Disconnect) && eeAccept == int(TErrorKind::Accept));

TCustomWinSocket::TCustomWinSocket(TClientSocket* owner, TConnectionEvents& events) : TConnection(events, owner) {}

TClientSocket::TClientSocket(QObject* parent) : QObject(parent), socket_(new TCustomWinSocket(this, *this)) {}

void TClientSocket::Fire(const TSocketNotifyEvent& event)
{
    if (event)
        event(this, socket_);
}

int TClientSocket::Error(TErrorKind kind, int code, const QString&)
{
    // The handler gets `code` by reference, so what it leaves there is what the engine gets back;
    // with no handler the code returns unchanged and the failure still counts.
    if (OnError)
        OnError(this, socket_, TErrorEvent(kind), code);
    return code;
}

void TClientSocket::Noticed(const QString& text)
{
    if (OnNotice)
        OnNotice(this, text);
}

void TClientSocket::Refused(const QString& device)
{
    if (OnRefuse)
        OnRefuse(this, socket_, device);
}

void TClientSocket::Certificate(const TCertificate& certificate, bool& trust)
{
    if (OnCertificate)
        OnCertificate(this, socket_, certificate, trust);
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
    // Case does not count as a change: with "plc.local" stored, "PLC.local" is accepted even while
    // active, and the stored spelling stays.
    if (address.compare(address_, Qt::CaseInsensitive) == 0)
        return;
    if (Active())
        throw ESocketError(QStringLiteral("Cannot change the address while the connection is active"));
    address_ = address;
}

void TClientSocket::SetKeepListening(bool keep)
{
    keepListening_ = keep;
    socket_->SetKeepListening(keep);
}

void TClientSocket::SetActive(bool active)
{
    if (!active) {
        socket_->Close();
        return;
    }
    // An established connection goes on as it is.
    if (socket_->Connected())
        return;
    // TLS wins when both TLS and UDP are set, and TCP is what remains. The choice is made anew at
    // each opening, before the engine listens or connects.
    socket_->SetTransport(*FindTransport(tls_ ? u"tls" : udp_ ? u"udp" : u"tcp"), {tls_, udp_.value_or(TUdpOptions{})});
    if (listen_)
        socket_->Listen(address_, port_);
    else
        socket_->Open(address_, port_, connectTimeout_);
}
