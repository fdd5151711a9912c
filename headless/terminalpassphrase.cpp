/*
 * Asks for a key file's passphrase on the controlling terminal and returns what was typed before
 * Enter. The answer is nullopt when no terminal can be opened or the input ends before a newline.
 * TNoEcho lives just for the reading, so the terminal's settings are back before the last newline
 * is written.
 */
#include "terminalpassphrase.h"

#include <fcntl.h>
#include <termios.h>
#include <unistd.h>

namespace {

// The terminal as it was, put back however the reading ends.
class TNoEcho {
public:
    explicit TNoEcho(int fd) : fd_(fd)
    {
        if (::tcgetattr(fd_, &before_) != 0)
            return;
        termios quiet = before_;
        quiet.c_lflag &= ~tcflag_t(ECHO);
        // TCSAFLUSH also drops what was typed before the echo went off. If the change fails, the
        // destructor has nothing to restore.
        changed_ = ::tcsetattr(fd_, TCSAFLUSH, &quiet) == 0;
    }
    ~TNoEcho()
    {
        if (changed_)
            ::tcsetattr(fd_, TCSAFLUSH, &before_);
    }
    // A copy would restore the terminal a second time.
    TNoEcho(const TNoEcho&) = delete;
    TNoEcho& operator=(const TNoEcho&) = delete;

private:
    int fd_;
    termios before_{};
    bool changed_ = false;
};

void Write(int fd, const QByteArray& text)
{
    [[maybe_unused]] const ssize_t written = ::write(fd, text.constData(), size_t(text.size()));
}

}  // namespace

std::optional<QByteArray> AskPassphraseOnTerminal(const QString& keyFile, int attempt)
{
    const int tty = ::open("/dev/tty", O_RDWR | O_CLOEXEC | O_NOCTTY);
    if (tty < 0)
        return std::nullopt;
    QByteArray prompt =
        attempt == 1
            ? QByteArray()
            : QStringLiteral("That passphrase was wrong; try %1 of %2.\n").arg(attempt).arg(kPassphraseTries).toUtf8();
    prompt += QStringLiteral("Passphrase of the key file %1: ").arg(keyFile).toUtf8();
    Write(tty, prompt);
    QByteArray passphrase;
    bool ended = false;
    {
        const TNoEcho quiet(tty);
        char c = 0;
        while (::read(tty, &c, 1) == 1) {
            if (c == '\n') {
                ended = true;
                break;
            }
            passphrase += c;
        }
    }
    // The user's Enter was not echoed, so the cursor is still behind the prompt.
    Write(tty, "\n");
    ::close(tty);
    if (!ended) {
        // An answer cut short is overwritten before its memory is given back.
        passphrase.fill('\0');
        return std::nullopt;
    }
    return passphrase;
}
