// A UDP socket as a link: each Receive is one datagram and each Send one
// datagram. Connected out, the socket is connected to the device's
// address and takes only its datagrams; listening, it takes every
// sender's, and sends to the one heard last. Datagrams are taken from the
// system many to a call and handed out one at a time. What a stream never
// meets (a datagram cut, datagrams the system dropped, a device's ICMP
// port unreachable) does not end the link: it is kept as a notice, in
// words, for the session log and the status bar.
#pragma once

#include "link.h"
#include "udpoptions.h"

#include <QStringList>
#include <memory>

class TUdpLink final : public TLink {
public:
    // Takes over `fd`: connected to its peer, or (`listening`) bound and
    // open to every sender.
    TUdpLink(int fd, bool listening, const TUdpOptions& options);
    ~TUdpLink() override;
    TUdpLink(const TUdpLink&) = delete;
    TUdpLink& operator=(const TUdpLink&) = delete;

    TIo Receive(char* buffer, qsizetype count) override;
    TIo Send(const char* bytes, qsizetype count) override;
    TIo Peek() override;
    qsizetype Waiting() const override;
    bool HoldsUnannounced() const override { return next_ < batch_.Count(); }
    qsizetype Unflushed() const override { return 0; }
    QString Failure() const override { return {}; }
    // A datagram socket has no end to send: nothing is dropped.
    qint64 End(TEndHow& how) override;
    void Release() override;
    TLinkState State() const override { return TLinkState::Open; }
    int PendingError() const override;
    // A file goes out read in and cut into datagrams, never as one stream.
    bool ZeroCopy() const override { return false; }
    qsizetype PassFile(int file, qint64 offset, qsizetype size, int& error) override;
    // The peer is the device connected to, or the sender of the datagram
    // taken last.
    const TEndpoint& Endpoint() const override { return endpoint_; }
    bool Datagrams() const override { return true; }
    int Handle() const override { return fd_; }

    qsizetype FilePiece() const override { return options_.fileDatagram; }
    QStringList TakeNotices() override;
    TDatagramPiece LastPiece() const override { return last_; }
    qint64 Dropped() const override { return droppedTold_; }

private:
    TIo Fill();
    void Notice(const QString& text);

    int fd_;
    bool listening_;
    TUdpOptions options_;
    TEndpoint endpoint_;
    // Where a listening socket sends: the last sender, as the system gave it.
    TSocketAddress replyTo_;
    TDatagramBatch batch_;
    int next_ = 0;
    // What of the datagram under way the last Receive did not take.
    qsizetype taken_ = 0;
    TDatagramPiece last_;
    quint32 droppedTold_ = 0;
    QStringList notices_;
};
