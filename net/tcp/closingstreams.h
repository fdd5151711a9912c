// Connections the program has ended in order while the peer has not yet
// taken everything sent before the end. They belong to the application, not
// to the socket or the window that ended them: closed with the window, the
// peer's next byte would be answered with a reset that drops whatever the
// peer had not yet taken. Each is kept until the peer has taken it all, or
// half a minute at most, reading off whatever the peer still sends.
#pragma once

#include <QList>
#include <QObject>

class TClosingStream;

class TClosingStreams : public QObject {
    Q_OBJECT
public:
    // The application's one set, made with the first stream it keeps.
    static TClosingStreams& Instance();

    // Closes a connection's socket. What came in is dropped first, or the
    // close would be a reset; while the peer has not yet taken all that went
    // before our end, the socket is kept a while longer.
    static void Close(int fd);
    int Count() const;
    // Bytes sent on the kept streams that their peers have not acknowledged.
    qint64 Unacknowledged() const;
    // Ends every kept stream at once with a reset; returns the bytes the
    // peers had not acknowledged, which the reset drops.
    qint64 Abort();

private:
    friend class TClosingStream;
    explicit TClosingStreams(QObject* parent);
    // Takes over `fd`, whose sending side has been shut down.
    void Adopt(int fd);
    void Ended(TClosingStream* stream);

    QList<TClosingStream*> streams_;
};
