// Two addresses on this machine where a connection attempt goes nowhere: a
// listener whose accept queue is full, so the attempt is never answered, and
// a port that is bound but not listening, so the attempt is refused. Both
// live as long as the soak.
#pragma once

#include "stalledlistener.h"

#include <QtGlobal>

class DeadEnds {
public:
    DeadEnds();
    ~DeadEnds();
    DeadEnds(const DeadEnds&) = delete;
    DeadEnds& operator=(const DeadEnds&) = delete;

    quint16 UnansweredPort() const { return unanswered_.port; }
    quint16 RefusedPort() const { return refusedPort_; }

private:
    StalledListener unanswered_;
    quint16 refusedPort_ = 0;
    int refused_ = -1;
};
