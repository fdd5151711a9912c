// How TCP links are made: a host name looked up off the window's thread,
// its addresses tried in turn within the time-out, or a listening socket
// that takes one device at a time and turns away the rest.
#pragma once

#include "dialer.h"
#include "hostaddress.h"

#include <QObject>
#include <QTimer>
#include <functional>

class TConnectAttempts;
class TListener;

class TTcpDialer final : public QObject, public TDialer {
    Q_OBJECT
public:
    // Makes the link of a connected socket, now the link's to close; a
    // failure is raised as ESocketError. A plain TCP link unless given.
    using TMakeLink = std::function<std::unique_ptr<TLink>(int fd, bool accepted)>;
    explicit TTcpDialer(TMakeLink make = {});
    ~TTcpDialer() override;

    void Connect(const QString& host, int port, int timeoutSeconds) override;
    void Listen(const QString& address, int port) override;
    void Stop() override;
    QString ListenEndpoint() const override;
    int Handle() const override;

private:
    void Resolve(const QByteArray& name, int port);
    int TryAddresses(const QList<TSocketAddress>& addresses);
    void Made(int fd, bool accepted);
    void Accepted(int fd);
    void TimedOut();
    void Failed(int error, const QString& reason);
    void DropAttempts();

    TMakeLink make_;
    // Counts attempts, so that a lookup's late answer is told from the
    // answer the attempt under way waits for.
    quint64 attempt_ = 0;
    bool connecting_ = false;
    // The attempt is for a host name rather than an address.
    bool named_ = false;
    int timeoutSeconds_ = 0;
    QTimer timer_;
    TConnectAttempts* attempts_ = nullptr;
    TListener* listener_ = nullptr;
};
