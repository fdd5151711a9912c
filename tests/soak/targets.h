// Two addresses on this machine where a connection attempt goes nowhere: a
// listener whose accept queue is full, so the attempt is never answered, and
// a port that is bound but not listening, so the attempt is refused. Both
// live as long as the soak.
#pragma once

#include <QtGlobal>
#include <vector>

class DeadEnds {
public:
    DeadEnds();
    ~DeadEnds();
    DeadEnds(const DeadEnds&) = delete;
    DeadEnds& operator=(const DeadEnds&) = delete;

    quint16 UnansweredPort() const { return unansweredPort_; }
    quint16 RefusedPort() const { return refusedPort_; }

private:
    int listener_ = -1;
    int refused_ = -1;
    quint16 unansweredPort_ = 0;
    quint16 refusedPort_ = 0;
    std::vector<int> fillers_;
};
