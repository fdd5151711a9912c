// The command line: testsocket [--help] [--version] [--connect-timeout SECONDS]
// [--no-history] [--commands FILE] [--listen] [--reconnect] [--times] [--break-at-pause MS]
// [--terminal-rows N]
// [--announce | --no-announce] [--append]
// [--capture FILE] [--frame FRAMING] [--rules FILE] [--rules-rate N]
// [--tls ...] [--udp] [--udp-size N] [--multicast-if NAME] [--multicast-ttl N] [--datagram-lines]
// [ADDRESS [PORT]].
// An address and port only fill the window's boxes; nothing connects until
// the user presses Connect.
#pragma once

#include "tlsoptions.h"
#include "udpoptions.h"

#include <QString>
#include <QStringList>
#include <optional>

class TForm1;

struct TCommandLine {
    enum class TRequest { OpenWindow, Help, Version, Error };
    TRequest request = TRequest::OpenWindow;
    // What Help and Version print, or the error for Error.
    QString text;
    // Kept exactly as given, as if typed into the boxes.
    std::optional<QString> address;
    std::optional<QString> port;
    // Seconds a connection attempt may wait for the device's answer.
    std::optional<int> connectTimeout;
    // The texts sent are neither read from nor kept in the user's files.
    bool noHistory = false;
    // A file of commands to have at hand.
    std::optional<QString> commandsFile;
    // Ticks "Listen for the device".
    bool listen = false;
    // Ticks "Reconnect when the connection ends".
    bool reconnect = false;
    // Shows each row's arrival time in the view.
    bool times = false;
    // Milliseconds of quiet after which the view starts a new row.
    std::optional<int> breakAtPause;
    std::optional<int> terminalRows;
    // Each datagram received starts a row of the view.
    bool datagramLines = false;
    // Whether received data is spoken as it arrives; unset: while a screen
    // reader listens.
    std::optional<bool> announce;
    // Ticks "Keep received data in order".
    bool append = false;
    // A capture of the whole session from the start; the file is replaced.
    std::optional<QString> captureFile;
    // How received bytes are cut into messages, checked already.
    std::optional<QString> frame;
    // Reply rules to answer with from the start.
    std::optional<QString> rulesFile;
    // How often a rule may answer in a second.
    std::optional<int> rulesRate;
    // Set when connections are to speak TLS from the start.
    std::optional<TTlsOptions> tls;
    // Set when connections are to carry datagrams over UDP from the start.
    std::optional<TUdpOptions> udp;
};

// `arguments` as QCoreApplication::arguments() gives them, the program first.
TCommandLine ParseCommandLine(const QStringList& arguments);

// Prints help and version on standard output, an error on standard error;
// returns the exit status: 0, or 2 for a command line that cannot be used.
int Answer(const TCommandLine& commandLine);

// --help and --version are answered before the window system is started, so
// that they work without a display. Returns the exit status when answered.
std::optional<int> AnswerWithoutWindow(int argc, char** argv);

// These act on the window and live apart from the parsing, which needs no
// window system.
void FillEditBoxes(TForm1& form, const TCommandLine& commandLine);
// The boxes, and the settings the window's connection takes from the command line.
void ApplyCommandLine(TForm1& form, const TCommandLine& commandLine);
// What the window keeps across runs, read as the command line allows.
void StartSession(TForm1& form, const TCommandLine& commandLine);

// Reads the files the TLS options name, asking for a key's passphrase when
// it is encrypted, and has the window's connections speak TLS. Raises
// ESocketError saying which file or fingerprint is wrong and why; a user
// who was asked for the passphrase is in the window rather than at a
// terminal, and is told in a box as well.
void UseTlsOptions(TForm1& form, const TCommandLine& commandLine, const TTlsPassphrase& passphrase);

// Asks the user for the passphrase of `keyFile` in a small modal box; after
// the first attempt, saying that the one before was wrong.
std::optional<QByteArray> AskPassphrase(const QString& keyFile, int attempt);
