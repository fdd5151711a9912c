// A listening socket for devices that dial in: bound to one address and
// port of this machine, watched on the window's thread, and accepting
// without ever blocking. Each accepted socket is handed over at once.
#pragma once

#include "hostaddress.h"

#include <QObject>
#include <functional>

class QSocketNotifier;
class QTimer;

class TListener : public QObject {
    Q_OBJECT
public:
    explicit TListener(QObject* parent);
    ~TListener() override;

    // Listens on `address` (0.0.0.0 or :: for every interface; `::` takes
    // IPv4 devices too); port 0 lets the system pick one. Raises ESocketError
    // with the system's reason.
    void Listen(const TSocketAddress& address);
    // Closes the listening socket; no callback follows. Safe from inside one.
    void Stop();
    // As bound, with the port the system picked.
    TSocketAddress Address() const { return bound_; }

    // The accepted socket, non-blocking, now the callee's to close.
    std::function<void(int fd)> OnAccept;
    // Accepting failed for a reason that does not go away by itself, such
    // as running out of descriptors; accepting pauses a moment after it.
    std::function<void(int error)> OnError;

private:
    void AcceptWaiting();

    int fd_ = -1;
    TSocketAddress bound_;
    QSocketNotifier* notifier_ = nullptr;
    QTimer* pause_;
};
