// The session as it passes the socket: connections opened and ended, every
// byte sent and received, and the events between, handed to whatever
// follows it (the session log, a capture to file).
#pragma once

#include "endpoint.h"

#include <QByteArrayView>
#include <QString>
#include <QtGlobal>
#include <functional>
#include <vector>

// Which way bytes passed the connection.
enum class TPassKind : quint8 { Sent, Received };

// How a connection ended, as it went on the wire.
enum class TEndKind : quint8 {
    ByDevice,  // the device's FIN came first, then ours
    ByUser,    // ours came first (Disconnect, closing the window), then the device's
    Reset,     // a reset, from either side
};

class TSessionTap;

// Follows the session as it passes the socket. Calls come on the window's
// thread in the order things happened; `time` is microseconds since the
// epoch (CLOCK_REALTIME), read once per call. Bytes are valid only during
// the call. An observer does not throw: its calls come from inside the
// socket's own work.
class TSessionObserver {
public:
    virtual ~TSessionObserver() = default;
    virtual void Opened(qint64 time, const TEndpoint& endpoint) = 0;
    virtual void Passed(qint64 time, TPassKind kind, QByteArrayView bytes) = 0;
    virtual void Ended(qint64 time, TEndKind how) = 0;
    // Every other event, in words: connecting, listening, a device turned
    // away, an error with the system's reason, bytes not sent, the TLS
    // session's version and cipher.
    virtual void Noted(qint64 time, const QString& text) = 0;
    // Over datagrams, the other end is the sender heard last: the bytes
    // passed from now on are to and from `peer`.
    virtual void Redirected(qint64 time, const TSocketAddress& peer)
    {
        Q_UNUSED(time);
        Q_UNUSED(peer);
    }

    // An observer that can do with the count of a file's bytes sent, not the
    // bytes, says so (it is asked once, when attached): while every
    // observer can, a file goes from the system's cache to the connection
    // without being read in. Such an observer is told of a file's bytes by
    // SentUnread, in place of Passed, whichever way they went.
    virtual bool TakesUnreadFiles() const { return false; }
    virtual void SentUnread(qint64 time, qint64 count)
    {
        Q_UNUSED(time);
        Q_UNUSED(count);
    }

protected:
    // An observer that falls behind (a capture's disk) holds the session
    // back: reading and the file being sent wait until it lets go, and the
    // device waits under flow control. Let go of by Detach too.
    void HoldBack(bool hold);

private:
    friend class TSessionTap;
    TSessionTap* tap_ = nullptr;
    bool holding_ = false;
};

// Hands the session to every observer attached. Each observer sees a
// connection's Opened before its bytes and its Ended, and Ended once: one
// attached while a connection is up is told of that connection at once.
class TSessionTap {
public:
    // Any time; not owned.
    void Attach(TSessionObserver* observer);
    // Any time, also from inside a call: a detached observer is called no
    // more, not even for the rest of the call under way.
    void Detach(TSessionObserver* observer);
    bool Watched() const { return watchers_ > 0; }
    // Whether a file's bytes may go unread: no observer wants them.
    bool PassesUnreadFiles() const { return fileReaders_ == 0; }

    // The socket's side. Ended is passed on once per connection, and only
    // for one that was opened, so every place a connection can end may say
    // so; bytes outside a connection are not passed on.
    void Open(const TEndpoint& endpoint);
    void Pass(TPassKind kind, QByteArrayView bytes);
    // A file's bytes sent, read through memory, or (`count` alone) passed
    // from the system's cache.
    void PassFile(QByteArrayView bytes);
    void PassUnread(qint64 count);
    void End(TEndKind how);
    void Note(const QString& text);
    void Redirect(const TSocketAddress& peer);
    bool IsOpen() const { return open_; }
    // Told when the first observer holds the session back, and when the
    // last one lets go.
    std::function<void(bool held)> OnHeldBack;

    static qint64 Now();

private:
    friend class TSessionObserver;
    template <typename Call>
    void Each(const Call& call);
    void Hold(TSessionObserver* observer, bool hold);

    std::vector<TSessionObserver*> observers_;
    qsizetype watchers_ = 0;
    qsizetype fileReaders_ = 0;
    // How deep calls to the observers are nested: slots of observers
    // detached meanwhile are removed once the outermost is done.
    int depth_ = 0;
    qsizetype holding_ = 0;
    bool open_ = false;
    TEndpoint endpoint_;
};
