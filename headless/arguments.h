// The command line without the window:
//   testsocket --no-window [OPTIONS] ADDRESS PORT
// the connection's options as the window takes them, the steps in the
// order given (Words() with "--", and --script FILE for a file of them),
// and where the session goes besides standard output.
#pragma once

#include "steps.h"
#include "tlsoptions.h"
#include "udpoptions.h"

#include <QString>
#include <QStringList>
#include <optional>

struct TRunOptions {
    enum class TRequest { Run, Help, Error };
    TRequest request = TRequest::Run;
    // What Help prints, or the error for Error.
    QString text;
    QString address;
    int port = 0;
    std::optional<int> connectTimeout;
    bool listen = false;
    // Datagrams over UDP: each send step is one datagram, a file cut into
    // datagrams of the size chosen.
    std::optional<TUdpOptions> udp;
    std::optional<TTlsOptions> tls;
    TSteps steps;
    // Received bytes as offset, hex and characters, each chunk with its time.
    bool hexdump = false;
    std::optional<QString> logFile;
    std::optional<QString> captureFile;
};

// `arguments` the program's, "--no-window" among them.
TRunOptions ParseRunOptions(const QStringList& arguments);

// The exit statuses, as --help and the manual page list them.
enum TExitStatus : int {
    kPassed = 0,
    kExpectationFailed = 1,
    kConnectionFailed = 2,
    kBadUsage = 3,
    kInterrupted = 130,
    kTerminated = 143,
};
