// How UDP links are made. Connecting out opens a socket connected to the
// device's address (a name's first address, looked up off the window's
// thread), allowed to broadcast when the address is a broadcast one, sending
// to a group through the chosen interface and hops. Listening binds the
// address and port, joins the group when the address is one, and hands the
// socket over as a link when the first datagram comes: from then on it takes
// every sender's, so no device is ever turned away.
#pragma once

#include "dialer.h"
#include "udplink.h"

#include <QObject>
#include <QTimer>

class QSocketNotifier;

class TUdpDialer final : public QObject, public TDialer {
    Q_OBJECT
public:
    explicit TUdpDialer(const TUdpOptions& options);
    ~TUdpDialer() override;

    void Connect(const QString& host, int port, int timeoutSeconds) override;
    void Listen(const QString& address, int port) override;
    void Stop() override;
    QString ListenEndpoint() const override;
    int Handle() const override { return -1; }

private:
    // Opens the socket for `address` and hands it over; the reason in words
    // for a failure, with `error` the errno.
    std::unique_ptr<TLink> Open(const TSocketAddress& address, int& error, QString& reason);
    void Linked(std::unique_ptr<TLink> link);
    void Failed(int error, const QString& reason);
    void Heard();
    void CloseListening();

    TUdpOptions options_;
    // Counts attempts, so that a late answer to one given up is dropped.
    quint64 attempt_ = 0;
    QTimer timer_;
    int listening_ = -1;
    TSocketAddress bound_;
    QSocketNotifier* heard_ = nullptr;
};
