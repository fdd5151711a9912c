// A peer on 127.0.0.1 for sends larger than a test could keep: it takes one
// connection on a thread of its own and reads it with a blocking socket,
// fast or a little at a time, to the end or until a count after which it
// closes or resets. It keeps no bytes: it hashes them, or compares them
// with a file as they come.
#pragma once

#include "loopbacklistener.h"

#include <QCryptographicHash>
#include <QFile>
#include <atomic>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>
#include <vector>

class StreamPeer {
public:
    enum class End { AtEof, CloseAfter, ResetAfter };
    struct Options {
        End end = End::AtEof;
        // For CloseAfter and ResetAfter: how many bytes it reads first.
        qint64 after = 0;
        // Each read takes at most this much; a small receive buffer and
        // small reads make a slow device.
        qsizetype readSize = 1 << 20;
        int receiveBuffer = 0;
        // When set, every byte is compared with this file's at its offset.
        QString compareWith;
    };

    explicit StreamPeer(Options options) : options_(std::move(options)), buffer_(size_t(options_.readSize))
    {
        listener_ = ListenLoopback(port_, {.backlog = 1, .receiveBuffer = options_.receiveBuffer});
        if (!options_.compareWith.isEmpty()) {
            reference_.setFileName(options_.compareWith);
            if (!reference_.open(QIODevice::ReadOnly))
                qFatal("stream peer cannot open the file to compare with");
            expected_.resize(buffer_.size());
        }
        thread_ = std::thread([this] { Run(); });
    }

    ~StreamPeer()
    {
        // Unblocks an accept that never got a connection.
        ::shutdown(listener_, SHUT_RDWR);
        thread_.join();
        ::close(listener_);
    }

    quint16 port() const { return port_; }
    qint64 received() const { return received_; }
    bool finished() const { return finished_; }
    // Valid once finished.
    QByteArray sha256() const { return finished_ ? hash_.result() : QByteArray(); }
    // The offset of the first byte that differs from the file; -1 when none.
    qint64 firstDifference() const { return difference_; }

private:
    void Run()
    {
        const int fd = ::accept(listener_, nullptr, nullptr);
        if (fd < 0) {
            finished_ = true;
            return;
        }
        const qint64 limit = options_.end == End::AtEof ? std::numeric_limits<qint64>::max() : options_.after;
        while (received_ < limit) {
            const ssize_t n =
                ::recv(fd, buffer_.data(), size_t(std::min<qint64>(qint64(buffer_.size()), limit - received_)), 0);
            if (n <= 0)
                break;
            Check(n);
            received_ += n;
        }
        if (options_.end == End::ResetAfter) {
            const linger reset{1, 0};
            ::setsockopt(fd, SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
        }
        ::close(fd);
        finished_ = true;
    }

    void Check(ssize_t n)
    {
        if (!reference_.isOpen()) {
            hash_.addData(QByteArrayView(buffer_.data(), n));
            return;
        }
        if (difference_ >= 0)
            return;
        if (!reference_.seek(received_) || reference_.read(expected_.data(), n) != n ||
            std::memcmp(expected_.data(), buffer_.data(), size_t(n)) != 0)
            difference_ = received_.load();
    }

    Options options_;
    std::vector<char> buffer_;
    std::vector<char> expected_;
    QFile reference_;
    QCryptographicHash hash_{QCryptographicHash::Sha256};
    int listener_ = -1;
    quint16 port_ = 0;
    std::thread thread_;
    std::atomic<qint64> received_{0};
    std::atomic<bool> finished_{false};
    std::atomic<qint64> difference_{-1};
};
