// Waiting, in a loop of its own, for work that runs elsewhere (a save on
// its thread, a connection the system is still delivering): a wait that ends
// soon shows nothing; a longer one shows a small window that says what is
// being waited for, with a Cancel button.
#pragma once

#include <QString>
#include <functional>

class QWidget;

enum class TWaitResult { Done, Cancelled, TimedOut };

struct TWaitRequest {
    // The window's object name, for tests and accessibility tools.
    QString name;
    // What is being waited for, asked again while the window is up.
    std::function<QString()> text;
    std::function<bool()> done;
    // The window stays over `owner`, which waits with it; none: a window of its own.
    QWidget* owner = nullptr;
    int showAfterMs = 500;
    // Below zero: no limit.
    int limitMs = -1;
};

TWaitResult WaitWithWindow(const TWaitRequest& request);
