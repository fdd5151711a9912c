/*
 * Holds a port bound without listening for as long as the object lives.
 */
#include "targets.h"

#include "loopbacklistener.h"

#include <unistd.h>

DeadEnds::DeadEnds()
{
    refused_ = BindLoopback(refusedPort_);
}

DeadEnds::~DeadEnds()
{
    ::close(refused_);
}
