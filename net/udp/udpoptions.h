// What the user chooses for datagrams: the command line's and the menu's.
#pragma once

#include "udpsocket.h"

struct TUdpOptions {
    // The largest datagram a file is sent in.
    qsizetype fileDatagram = kDefaultUdpPayload;
    TMulticastOptions multicast;
};
