// Asked to end from outside (Ctrl+C in the terminal, the session ending,
// kill): taken in the event loop, where it is safe to do anything, rather
// than in the signal's handler. A second ask of the same kind ends the
// process at once, as it would without this.
#pragma once

#include <QObject>
#include <csignal>
#include <functional>
#include <iterator>

class TQuitSignals : public QObject {
public:
    explicit TQuitSignals(QObject* parent = nullptr);
    ~TQuitSignals() override;
    TQuitSignals(const TQuitSignals&) = delete;
    TQuitSignals& operator=(const TQuitSignals&) = delete;

    // Called on this object's thread with the signal's number.
    std::function<void(int signal)> OnSignal;

private:
    void Take();

    static constexpr int kSignals[] = {SIGINT, SIGTERM, SIGHUP};
    int pipe_[2] = {-1, -1};
    struct sigaction before_[std::size(kSignals)] = {};
};
