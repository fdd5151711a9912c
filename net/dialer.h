// How a transport's links are made: connecting out to a device, trying its
// addresses within a time-out, or listening for devices that dial in and
// turning away a second one while the first is connected. Every call
// returns at once; the outcome comes back through the callbacks, on the
// window's thread.
#pragma once

#include "link.h"

#include <QString>
#include <functional>
#include <memory>

class TDialer {
public:
    virtual ~TDialer() = default;

    // `host` as typed: an address or a name, looked up off this thread.
    // Text that is neither is refused with ESocketError before anything is
    // tried; everything after that is told through OnFailed. The time-out
    // covers the whole attempt: the lookup and every address.
    virtual void Connect(const QString& host, int port, int timeoutSeconds) = 0;
    // Listens on an address of this machine (0.0.0.0 or :: for every
    // interface); port 0 lets the system pick one. Refused with ESocketError
    // and the reason.
    virtual void Listen(const QString& address, int port) = 0;
    // Stops connecting and listening; no callback follows. Safe from inside
    // one.
    virtual void Stop() = 0;
    // Where devices dial in, "0.0.0.0:20200"; empty when not listening.
    virtual QString ListenEndpoint() const = 0;
    // While an attempt is under way, the socket it is made on; -1 for none.
    virtual int Handle() const = 0;
    // The user trusts a peer's certificate that failed the checks: links
    // made from now on, for the rest of the run, trust it too.
    virtual void Trust(const TCertificate& certificate) { Q_UNUSED(certificate); }

    // Connect has taken the text as an address or a host name, and is about
    // to look it up or try it. What this throws ends the attempt.
    std::function<void()> OnDialing;

    // A link is up: connected out, or a device dialled in.
    std::function<void(std::unique_ptr<TLink> link)> OnLinked;
    // Every address failed, or the time ran out: the last errno, and the
    // reason in words (for a name: each address tried with its reason).
    std::function<void(int error, const QString& reason)> OnFailed;
    // Asked of a device that dials in: whether one is connected already.
    std::function<bool()> Busy;
    // A device that dialled in while Busy, and was turned away at once.
    std::function<void(const QString& device)> OnRefused;
    // Accepting failed for a reason that does not go away by itself; the
    // dialer pauses a moment and goes on listening.
    std::function<void(int error)> OnAcceptFailed;
};
