#include "quitsignals.h"

#include <QSocketNotifier>
#include <cerrno>
#include <fcntl.h>
#include <unistd.h>

namespace {

// One set of handlers for the process: the last object made owns it.
volatile sig_atomic_t writeEnd = -1;
// Which signals have been asked once, a bit each. The second ask is taken
// here rather than in the event loop, which may be the very thing stuck.
volatile sig_atomic_t asked = 0;

void Note(int signal)
{
    const sig_atomic_t bit = sig_atomic_t(1) << signal;
    if (asked & bit) {
        // As the signal would have done without this: the default action,
        // once this handler returns and the signal is unblocked.
        ::signal(signal, SIG_DFL);
        ::raise(signal);
        return;
    }
    asked = asked | bit;
    const int saved = errno;
    const unsigned char number = static_cast<unsigned char>(signal);
    // A full pipe already holds an ask to end; this one adds nothing.
    [[maybe_unused]] const ssize_t written = ::write(writeEnd, &number, 1);
    errno = saved;
}

}  // namespace

TQuitSignals::TQuitSignals(QObject* parent) : QObject(parent)
{
    // Without the pipe the signals keep their own action: the program
    // still ends, only not in order.
    if (::pipe2(pipe_, O_CLOEXEC | O_NONBLOCK) != 0)
        return;
    auto* notifier = new QSocketNotifier(pipe_[0], QSocketNotifier::Read, this);
    connect(notifier, &QSocketNotifier::activated, this, [this] { Take(); });
    writeEnd = pipe_[1];
    asked = 0;
    struct sigaction action = {};
    action.sa_handler = Note;
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &action, &before_[i]);
}

TQuitSignals::~TQuitSignals()
{
    if (pipe_[0] < 0)
        return;
    for (size_t i = 0; i < std::size(kSignals); ++i)
        ::sigaction(kSignals[i], &before_[i], nullptr);
    writeEnd = -1;
    ::close(pipe_[0]);
    ::close(pipe_[1]);
}

void TQuitSignals::Take()
{
    unsigned char numbers[16];
    const ssize_t count = ::read(pipe_[0], numbers, sizeof numbers);
    for (ssize_t i = 0; i < count; ++i) {
        ::signal(numbers[i], SIG_DFL);
        if (OnSignal)
            OnSignal(numbers[i]);
    }
}
