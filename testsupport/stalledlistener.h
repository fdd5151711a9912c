// A listener on 127.0.0.1 whose accept queue is full: further SYNs are
// dropped, so a connection attempt to it stays pending, as one to a device
// that never answers does.
#pragma once

#include <QtGlobal>
#include <vector>

struct StalledListener {
    StalledListener();
    ~StalledListener();
    StalledListener(const StalledListener&) = delete;
    StalledListener& operator=(const StalledListener&) = delete;

    int listener = -1;
    quint16 port = 0;
    std::vector<int> fillers;
};
