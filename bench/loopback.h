// The bench's own ends of a connection on 127.0.0.1, and the window's.
#pragma once

#include "loopbacklistener.h"
#include "windowfixture.h"

// The window connects as the user would, and the bench waits until it has:
// nothing could be measured without it.
inline void ConnectWindow(quint16 port)
{
    if (!window::Connect(port, 60000))
        qFatal("the window cannot connect to 127.0.0.1:%d", int(port));
}
