/*
 * Turns the argument list into one TCommandLine: either a request to print something or the
 * settings the window starts with. ParseCommandLine declares the options, parses, then walks one
 * chain of checks; the first that fails sets Error and its message, and only the last branch
 * copies settings into the result. A result still at OpenWindow has therefore passed the whole
 * chain. Answer prints the other requests and gives the exit status. AnswerWithoutWindow runs the
 * same parsing early, under a short-lived QCoreApplication, and acts on help and version alone, so
 * main parses twice when a window is to open.
 */
#include "commandline.h"

#include "checksum.h"
#include "connection.h"
#include "framing.h"
#include "ratelimit.h"
#include "wholenumber.h"

#include <QCommandLineParser>
#include <QCoreApplication>
#include <algorithm>
#include <cstdio>

namespace {

// The status Answer returns for an unusable command line, distinct from the 3 that ExecNoWindow
// returns when testsocket-run cannot be started.
constexpr int kUsageError = 2;

// The bounds live in one place because the text is converted twice, once to check it and once to
// store it. With different ranges a value could pass the check and then be stored as unset.
std::optional<int> ParseSeconds(const QString& text)
{
    return ParseWhole(text, 1, TConnection::kMaxConnectTimeout);
}

// The help of --rules-rate spells this number out, while its error message takes it from here, so
// the two have to be changed together.
constexpr int kMostRate = 1'000'000;
// An hour: longer than any device keeps quiet within one answer.
constexpr int kMostPause = 3'600'000;
// A terminal's height when the device says nothing of it, and the most
// the terminal view takes.
constexpr int kTerminalRows = 24;
// The help, the error message and both conversions of --terminal-rows use this constant, so the
// limit changes here alone.
constexpr int kMostTerminalRows = 500;

// Zero is refused like text that is no number, so --rules-rate cannot be used to silence the
// rules.
std::optional<int> ParseRate(const QString& text)
{
    return ParseWhole(text, 1, kMostRate);
}

// The checksums the send box's escapes offer, from the parser's own table.
QString ChecksumHelp()
{
    // Starts with a newline because it is joined straight onto the parser's help text and needs a
    // blank line between them.
    QString help = QStringLiteral(
        "\nChecksums: Write with escapes, Repeat write and the commands file append\n"
        "\\{NAME[:SKIP][:ORDER]}, the checksum NAME of the bytes before it, SKIP of\n"
        "them left out, ORDER be or le instead of the default:\n");
    // Padding makes columns: two spaces, 14 for the name and 26 for what is appended, so the rule
    // starts at character 43. A name of five characters gets nine spaces after it; one longer than
    // 14 is not cut but pushes the rest of its row right. The three texts go into one arg() call,
    // so a percent sign in one of them is not taken for a marker.
    for (const TChecksum& checksum : Checksums())
        help += QStringLiteral("  %1%2%3\n")
                    .arg(QString::fromLatin1(checksum.name).leftJustified(14),
                         ChecksumAppends(checksum).leftJustified(26), QString::fromLatin1(checksum.rule));
    return help;
}

}  // namespace

// Prints nothing and keeps no state between calls, so main can call it again after
// AnswerWithoutWindow. The two calls may give different results, since Qt's own options can be
// gone from the list by the second.
TCommandLine ParseCommandLine(const QStringList& arguments)
{
    QCommandLineParser parser;
    parser.setApplicationDescription(
        QStringLiteral("Try out a TCP connection to a networked device: send text or a file,\n"
                       "see what comes back. ADDRESS and PORT fill the address and port boxes\n"
                       "instead of 127.0.0.1 and 20200; nothing connects until Connect is pressed.\n"
                       "Qt's own options, such as -platform and -style, are accepted too.\n"
                       "testsocket --no-window --help tells how to run steps without the window."));
    // Help and version are ordinary options here, looked up with isSet() after parsing. Nothing is
    // printed and the process does not end until the caller passes the result to Answer.
    const QCommandLineOption help({QStringLiteral("h"), QStringLiteral("help")},
                                  QStringLiteral("Show this help and exit."));
    const QCommandLineOption version({QStringLiteral("v"), QStringLiteral("version")},
                                     QStringLiteral("Show the version and exit."));
    // Each arg() fills the lowest-numbered marker left, so the maximum has to come first for %1
    // and the default second for %2. The last constructor argument, the value's name, is what
    // makes the option take a value.
    const QCommandLineOption connectTimeout(
        QStringLiteral("connect-timeout"),
        QStringLiteral("Give up a connection attempt that the device has not answered after SECONDS (1 to %1; "
                       "default %2).")
            .arg(TConnection::kMaxConnectTimeout)
            .arg(TConnection::kDefaultConnectTimeout),
        QStringLiteral("SECONDS"));
    // With no value name this is a bare switch: the parser reports --no-history=x as an error
    // instead of ignoring the value.
    const QCommandLineOption noHistory(QStringLiteral("no-history"),
                                       QStringLiteral("Neither read nor keep the texts sent from the edit box; Up and "
                                                      "Down recall this session's only."));
    const QCommandLineOption commands(QStringLiteral("commands"),
                                      QStringLiteral("Have the commands of FILE at hand in the edit box's menu and "
                                                     "on F1 to F12 (one a line: [Fn:] NAME = TEXT)."),
                                      QStringLiteral("FILE"));
    const QCommandLineOption listen(QStringLiteral("listen"),
                                    QStringLiteral("Connect waits for the device to dial in, listening on ADDRESS "
                                                   "(0.0.0.0 or :: for every interface) and PORT (0 picks one)."));
    const QCommandLineOption reconnect(QStringLiteral("reconnect"),
                                       QStringLiteral("When the connection ends or a connect fails, try again after "
                                                      "1 s, then 2, 4, ... up to 30 s between tries."));
    const QCommandLineOption times(QStringLiteral("times"),
                                   QStringLiteral("Show each row's arrival time at the left of the view (Ctrl+T in "
                                                  "the view)."));
    const QCommandLineOption breakAtPause(
        QStringLiteral("break-at-pause"),
        QStringLiteral("Start a new row of the view where data arrives more than MS milliseconds after the data "
                       "before it (1 to %1; \"Break rows at pauses\" in the view's Arrival times menu).")
            .arg(kMostPause),
        QStringLiteral("MS"));
    const QCommandLineOption terminalRows(
        QStringLiteral("terminal-rows"),
        QStringLiteral("The terminal view's screen is N rows high, as the device takes its terminal to be (1 to %1; "
                       "default %2): where full-screen programs and cursor moves put their rows.")
            .arg(kMostTerminalRows)
            .arg(kTerminalRows),
        QStringLiteral("N"));
    // This and --no-announce are two switches because there are three states to tell apart: speak,
    // do not speak, and not said, which leaves the choice to whether a screen reader is running.
    const QCommandLineOption announce(QStringLiteral("announce"),
                                      QStringLiteral("Speak received data as it arrives, through the screen reader "
                                                     "(the default while one is running)."));
    const QCommandLineOption noAnnounce(QStringLiteral("no-announce"),
                                        QStringLiteral("Do not speak received data as it arrives."));
    const QCommandLineOption append(QStringLiteral("append"),
                                    QStringLiteral("Add received data at the end of the view, wherever the caret "
                                                   "is (as a screen-reader user reading the view wants)."));
    const QCommandLineOption
        capture(QStringLiteral("capture"),
                QStringLiteral("Capture the session from the start: every byte sent and received on every "
                               "connection goes to FILE as it passes (.pcapng: a capture Wireshark reads; any "
                               "other name: the received bytes as they came). FILE is replaced, as the "
                               "shell's > replaces it."),
                QStringLiteral("FILE"));
    const QCommandLineOption frame(
        QStringLiteral("frame"),
        QStringLiteral("Cut received bytes into messages for the session log, the speech and the reply rules, by "
                       "FRAMING: delimiter:TEXT (escapes, as \\r\\n), length:OFFSET:SIZE[:be|le][:after|all][:+N|-N] "
                       "(SIZE 1, 2, 4 or var), modbus-tcp, mqtt, size:N or gap:MS, then ,check:NAME[:SKIP][:be|le] "
                       "for a checksum ending each message. The view's bytes stay as they came."),
        QStringLiteral("FRAMING"));
    const QCommandLineOption
        rules(QStringLiteral("rules"),
              QStringLiteral("Answer as a device would, by the reply rules of FILE (one a line: WHEN PATTERN => REPLY "
                             "[after MS]; PATTERN exact escapes text, or prefix:, contains: or regex: before it; REPLY "
                             "escapes text, \\1 to \\9 a regex's groups)."),
              QStringLiteral("FILE"));
    const QCommandLineOption
        rulesRate(QStringLiteral("rules-rate"),
                  QStringLiteral("A reply rule answers at most N times a second, and holds back beyond (1 to 1000000; "
                                 "default %1).")
                      .arg(TRateLimit::kDefault),
                  QStringLiteral("N"));
    // The option's name comes from the transport table, here and for UDP below. The lookup is
    // dereferenced at once, so the table has to keep entries found by "tls" and "udp".
    const QCommandLineOption tls(QString::fromLatin1(FindTransport(u"tls")->option),
                                 QStringLiteral("Speak TLS over the connection (as \"Use TLS\" in the address box's "
                                                "menu); implied by the options below."));
    const QCommandLineOption tlsCa(QStringLiteral("tls-ca"),
                                   QStringLiteral("Check the device's certificate against the CA certificates in "
                                                  "FILE (PEM) instead of the system's trust store."),
                                   QStringLiteral("FILE"));
    // The one option read with values() instead of value(), so repeats add up: given twice, it
    // yields a list of two. A repeated --udp-size 512 --udp-size 1024 yields the last value alone,
    // 1024.
    const QCommandLineOption tlsFingerprint(
        QStringLiteral("tls-fingerprint"),
        QStringLiteral("Trust the certificate with this SHA-256 fingerprint (64 hex digits, colons allowed), "
                       "as for a device with a self-signed certificate. May be repeated."),
        QStringLiteral("SHA256"));
    const QCommandLineOption tlsCert(QStringLiteral("tls-cert"),
                                     QStringLiteral(
                                         "The program's own certificate (PEM), shown to a device that asks for one "
                                         "and, when listening, to the device that dials in; needs --tls-key."),
                                     QStringLiteral("FILE"));
    const QCommandLineOption tlsKey(QStringLiteral("tls-key"),
                                    QStringLiteral("The private key of --tls-cert (PEM); a passphrase is asked for "
                                                   "when it is encrypted."),
                                    QStringLiteral("FILE"));
    const QCommandLineOption udp(QString::fromLatin1(FindTransport(u"udp")->option),
                                 QStringLiteral("Carry datagrams over UDP instead of a TCP stream (as \"Use UDP\" in "
                                                "the address box's menu): each Write one datagram; implied by "
                                                "--udp-size, --multicast-if and --multicast-ttl."));
    // Giving a size is enough to select UDP. The condition that sets `datagrams` further down
    // lists the options that imply it, and a new option that should imply UDP has to be added
    // there.
    const QCommandLineOption udpSize(QStringLiteral("udp-size"),
                                     QStringLiteral("Send File cuts the file into datagrams of at most N bytes "
                                                    "(1 to %1; default %2, what fits one Ethernet frame).")
                                         .arg(kMaxUdpPayload)
                                         .arg(kDefaultUdpPayload),
                                     QStringLiteral("N"));
    const QCommandLineOption multicastIf(QStringLiteral("multicast-if"),
                                         QStringLiteral("The network interface a multicast group is joined and "
                                                        "sent to on (eth0); default: the one the routes pick."),
                                         QStringLiteral("NAME"));
    const QCommandLineOption multicastTtl(QStringLiteral("multicast-ttl"),
                                          QStringLiteral("How many routers a datagram to a group may cross (0 to "
                                                         "255; default 1: this network only)."),
                                          QStringLiteral("N"));
    // Not among the options that imply UDP: given alone it sets the view's flag and leaves
    // result.udp unset.
    const QCommandLineOption datagramLines(QStringLiteral("datagram-lines"),
                                           QStringLiteral("Start each datagram received on a new row of the view, "
                                                          "drawn only: the bytes stay as they came (\"Datagram per "
                                                          "line\" in the view's menu)."));
    // Help lists the options in the order they are added. The same objects later serve as keys for
    // isSet() and value(); for one that was not added, Qt logs a warning and answers as if it were
    // absent, so a new option needs its registration here as well.
    parser.addOption(help);
    parser.addOption(version);
    parser.addOption(connectTimeout);
    parser.addOption(noHistory);
    parser.addOption(commands);
    parser.addOption(listen);
    parser.addOption(reconnect);
    parser.addOption(times);
    parser.addOption(breakAtPause);
    parser.addOption(terminalRows);
    parser.addOptions({announce, noAnnounce, append});
    parser.addOption(capture);
    parser.addOptions({frame, rules, rulesRate});
    parser.addOptions({tls, tlsCa, tlsFingerprint, tlsCert, tlsKey});
    parser.addOptions({udp, udpSize, multicastIf, multicastTtl, datagramLines});
    // The two halves of one syntax, so that the usage line reads [ADDRESS [PORT]].
    parser.addPositionalArgument(QStringLiteral("ADDRESS"),
                                 QStringLiteral("Address of the device (192.168.0.10, ::1) or its host name."),
                                 QStringLiteral("[ADDRESS"));
    parser.addPositionalArgument(QStringLiteral("PORT"), QStringLiteral("TCP port of the device (1 to 65535)."),
                                 QStringLiteral("[PORT]]"));

    // The order of the chain below decides which message the user sees when several things are
    // wrong, as only the first match is reported. Names declared in its conditions, such as
    // `positional`, `fingerprints` and `datagrams`, stay in scope for the later branches, and the
    // last one relies on that; moving such a condition after its users breaks the build.
    TCommandLine result;
    // parse() only reports failure, where process() would print and end the program itself. It
    // takes the first element as the program's name and skips it, so the list must not start with
    // a real argument.
    const bool parsed = parser.parse(arguments);
    // Help and version come before the test of `parsed`, so they are answered even beside an
    // option the parser does not know. AnswerWithoutWindow depends on this, because Qt's own
    // options may still be in its list.
    if (parser.isSet(help)) {
        result.request = TCommandLine::TRequest::Help;
        result.text = parser.helpText() + ChecksumHelp();
    } else if (parser.isSet(version)) {
        result.request = TCommandLine::TRequest::Version;
        // TESTSOCKET_VERSION has to be a string literal, since it is joined with its neighbours
        // into a single one at compile time.
        result.text = QStringLiteral("testsocket " TESTSOCKET_VERSION "\n");
    } else if (!parsed) {
        result.request = TCommandLine::TRequest::Error;
        result.text = parser.errorText();
    } else if (const QStringList positional = parser.positionalArguments(); positional.size() > 2) {
        // The parser accepts any number of positional arguments, so the limit of two is kept here.
        // With A B C on the command line, C is the one named; none or one is fine, as both boxes
        // have defaults.
        result.request = TCommandLine::TRequest::Error;
        result.text = QStringLiteral("Unexpected argument: %1").arg(positional[2]);
    } else if (parser.isSet(connectTimeout) && !ParseSeconds(parser.value(connectTimeout))) {
        // The isSet() test comes first because value() gives empty text for an absent option,
        // which would otherwise count as a bad number. The other numeric options follow the same
        // pattern: 0 or 1.5 is refused here, a missing option is not.
        result.request = TCommandLine::TRequest::Error;
        result.text = QStringLiteral("Invalid connect time-out '%1': give a whole number of seconds from 1 to %2")
                          .arg(parser.value(connectTimeout))
                          .arg(TConnection::kMaxConnectTimeout);
    } else if (parser.isSet(breakAtPause) && !ParseWhole(parser.value(breakAtPause), 1, kMostPause)) {
        result.request = TCommandLine::TRequest::Error;
        result.text = QStringLiteral("Invalid --break-at-pause '%1': give a whole number of milliseconds from 1 to %2")
                          .arg(parser.value(breakAtPause))
                          .arg(kMostPause);
    } else if (parser.isSet(terminalRows) && !ParseWhole(parser.value(terminalRows), 1, kMostTerminalRows)) {
        result.request = TCommandLine::TRequest::Error;
        result.text = QStringLiteral("Invalid --terminal-rows '%1': give a whole number of rows from 1 to %2")
                          .arg(parser.value(terminalRows))
                          .arg(kMostTerminalRows);
    } else if (parser.isSet(announce) && parser.isSet(noAnnounce)) {
        result.request = TCommandLine::TRequest::Error;
        result.text = QStringLiteral("--announce and --no-announce contradict each other: give one of them");
    } else if (const TFramingParse framing = ParseFraming(parser.value(frame)); !framing.error.isEmpty()) {
        // This check has no isSet() test: without --frame, ParseFraming gets empty text and has to
        // return no error for it, or no window could open.
        result.request = TCommandLine::TRequest::Error;
        result.text = framing.error;
    } else if (parser.isSet(rulesRate) && !ParseRate(parser.value(rulesRate))) {
        result.request = TCommandLine::TRequest::Error;
        result.text = QStringLiteral("Invalid --rules-rate '%1': give a whole number of answers a second from 1 to %2")
                          .arg(parser.value(rulesRate))
                          .arg(kMostRate);
    } else if (parser.isSet(tlsCert) != parser.isSet(tlsKey)) {
        // Comparing the two flags catches either one given alone; both or neither passes. The last
        // branch builds on this when it decides whether TLS is wanted.
        result.request = TCommandLine::TRequest::Error;
        result.text = QStringLiteral("--tls-cert and --tls-key go together: a client certificate needs its key");
    } else if (const QStringList fingerprints = parser.values(tlsFingerprint);
               std::any_of(fingerprints.begin(), fingerprints.end(),
                           [](const QString& text) { return !ParseFingerprint(text); })) {
        // One malformed fingerprint refuses the whole command line. With none given the list is
        // empty, any_of() is false and the chain goes on.
        result.request = TCommandLine::TRequest::Error;
        result.text = QStringLiteral(
            "--tls-fingerprint takes a SHA-256 fingerprint: 64 hex digits, in pairs that "
            "may be separated by colons");
    } else if (parser.isSet(udpSize) && !ParseWhole(parser.value(udpSize), 1, int(kMaxUdpPayload))) {
        result.request = TCommandLine::TRequest::Error;
        result.text = QStringLiteral("Invalid datagram size '%1': give a whole number of bytes from 1 to %2")
                          .arg(parser.value(udpSize))
                          .arg(kMaxUdpPayload);
    } else if (parser.isSet(multicastTtl) && !ParseWhole(parser.value(multicastTtl), 0, 255)) {
        // Zero is allowed here, unlike in the other numeric options. The upper bound is the
        // largest number the one-byte TTL field of an IP packet holds, so 255 passes and 256 does
        // not.
        result.request = TCommandLine::TRequest::Error;
        result.text = QStringLiteral("Invalid multicast TTL '%1': give a whole number from 0 to 255")
                          .arg(parser.value(multicastTtl));
    } else if (const bool datagrams = parser.isSet(udp) || parser.isSet(udpSize) || parser.isSet(multicastIf) ||
                                      parser.isSet(multicastTtl);
               datagrams && (parser.isSet(tls) || parser.isSet(tlsCa) || parser.isSet(tlsCert) ||
                             parser.isSet(tlsKey) || !fingerprints.isEmpty())) {
        // Tested on the implied choices, not just on --udp and --tls: --udp-size 512 with --tls-ca
        // FILE ends here although neither switch was given. Being the last check, it gives way to
        // the earlier ones, so --udp-size 0 with --tls reports the size.
        result.request = TCommandLine::TRequest::Error;
        result.text = QStringLiteral("UDP and TLS cannot go together: TLS runs over a TCP stream");
    } else {
        // From here on the values are known to convert, which is why the results of ParseWhole can
        // be dereferenced without a test. Loosening a check above without its twin below would
        // dereference an empty optional.
        if (datagrams) {
            TUdpOptions options;
            if (parser.isSet(udpSize))
                options.fileDatagram = *ParseWhole(parser.value(udpSize), 1, int(kMaxUdpPayload));
            // Needs no isSet() test, since an absent option gives an empty name. Size and hops are
            // set only when given and otherwise keep the defaults of TUdpOptions.
            options.multicast.interface = parser.value(multicastIf);
            if (parser.isSet(multicastTtl))
                options.multicast.hops = *ParseWhole(parser.value(multicastTtl), 0, 255);
            result.udp = options;
        }
        // Optional fields are filled only when their option was given, so the code that applies
        // them can tell "not said" from a value and leave the window's own setting alone.
        if (parser.isSet(connectTimeout))
            result.connectTimeout = ParseSeconds(parser.value(connectTimeout));
        // --tls-key is missing from this test because the pair check has already made sure that it
        // comes with --tls-cert. The order of the four values has to match the members of
        // TTlsOptions.
        if (parser.isSet(tls) || parser.isSet(tlsCa) || parser.isSet(tlsCert) || !fingerprints.isEmpty())
            result.tls = TTlsOptions{parser.value(tlsCa), parser.value(tlsCert), parser.value(tlsKey), fingerprints};
        if (positional.size() > 0)
            result.address = positional[0];
        // The port is passed on as text with no range check, so a bad one does not stop the window
        // from opening.
        if (positional.size() > 1)
            result.port = positional[1];
        result.noHistory = parser.isSet(noHistory);
        if (parser.isSet(commands))
            result.commandsFile = parser.value(commands);
        result.listen = parser.isSet(listen);
        result.reconnect = parser.isSet(reconnect);
        result.times = parser.isSet(times);
        if (parser.isSet(breakAtPause))
            result.breakAtPause = ParseWhole(parser.value(breakAtPause), 1, kMostPause);
        if (parser.isSet(terminalRows))
            result.terminalRows = ParseWhole(parser.value(terminalRows), 1, kMostTerminalRows);
        result.datagramLines = parser.isSet(datagramLines);
        // With neither switch `announce` stays unset. With one of them, isSet(announce) alone
        // gives the answer, as the chain has refused both together.
        if (parser.isSet(announce) || parser.isSet(noAnnounce))
            result.announce = parser.isSet(announce);
        result.append = parser.isSet(append);
        if (parser.isSet(capture))
            result.captureFile = parser.value(capture);
        // The text is stored, not the parsed framing; ApplyCommandLine hands it to the form's
        // SetFraming.
        if (parser.isSet(frame))
            result.frame = parser.value(frame);
        if (parser.isSet(rules))
            result.rulesFile = parser.value(rules);
        if (parser.isSet(rulesRate))
            result.rulesRate = ParseRate(parser.value(rulesRate));
    }
    return result;
}

// Meant for Help, Version and Error. OpenWindow would fall through to the print with an empty text
// and return 0, so callers test for it first.
int Answer(const TCommandLine& commandLine)
{
    if (commandLine.request == TCommandLine::TRequest::Error) {
        std::fprintf(stderr, "testsocket: %s\nTry 'testsocket --help' for more information.\n",
                     qUtf8Printable(commandLine.text));
        return kUsageError;
    }
    // fputs() adds no newline and reads no format, so the texts bring their own line ends and a
    // percent sign in the help prints as it is.
    std::fputs(qUtf8Printable(commandLine.text), stdout);
    return 0;
}

std::optional<int> AnswerWithoutWindow(int argc, char** argv)
{
    // Has to be alive for arguments() to work, and gone before main builds the TApplication, since
    // Qt allows one application object at a time. Its scope takes care of both.
    const QCoreApplication core(argc, argv);
    const TCommandLine commandLine = ParseCommandLine(QCoreApplication::arguments());
    // Anything else waits until QApplication has taken out its own options.
    if (commandLine.request == TCommandLine::TRequest::Help || commandLine.request == TCommandLine::TRequest::Version)
        return Answer(commandLine);
    // An Error ends up here too and is dropped: main parses again later, and only that result is
    // reported.
    return std::nullopt;
}
