// Writes that cannot say MSG_NOSIGNAL (sendfile, OpenSSL's own socket
// writes) raise SIGPIPE when the device has reset the connection, and its
// default action ends the process. While one of these is alive the signal
// is held back for this thread, and taken if it came: the write's EPIPE
// tells the rest.
#pragma once

#include <cerrno>
#include <csignal>
#include <ctime>
#include <pthread.h>

class TPipeSignalHeld {
public:
    TPipeSignalHeld()
    {
        sigemptyset(&pipe_);
        sigaddset(&pipe_, SIGPIPE);
        pthread_sigmask(SIG_BLOCK, &pipe_, &before_);
    }
    ~TPipeSignalHeld()
    {
        const int saved = errno;
        sigset_t pending;
        if (!sigismember(&before_, SIGPIPE) && sigpending(&pending) == 0 && sigismember(&pending, SIGPIPE)) {
            const timespec now{};
            sigtimedwait(&pipe_, nullptr, &now);
        }
        pthread_sigmask(SIG_SETMASK, &before_, nullptr);
        errno = saved;
    }
    TPipeSignalHeld(const TPipeSignalHeld&) = delete;
    TPipeSignalHeld& operator=(const TPipeSignalHeld&) = delete;

private:
    sigset_t pipe_;
    sigset_t before_;
};
