/*
 * Turns the command line into one TRunOptions, or into a result that carries a help or error text
 * instead. The tables below drive both the help and the recognition of options, so a new entry
 * shows up in both but still needs its branch in the parser. Parsing takes two passes: the first
 * loads the commands files, the second walks the arguments in order and appends steps as it meets
 * them. What depends on several options together, such as TLS against UDP or the lowest port, is
 * settled after the walk, so the order of those options does not matter.
 */
#include "arguments.h"

#include "commandsfile.h"
#include "connection.h"
#include "script.h"
#include "userfile.h"
#include "wholenumber.h"

#include <QFileInfo>

namespace {

// Bounds the commands file as well as the script: 16 MiB each.
constexpr qint64 kLargestScript = qint64(16) << 20;

// A row of the option tables. `name` is without the leading "--", `argument` is empty for a flag,
// and `help` may hold the place markers %1 to %4, which Help() fills in.
struct TValued {
    const char* name;
    const char* argument;
    const char* help;
};

// Options of the connection and the output, apart from the steps.
constexpr TValued kOptions[] = {
    {"connect-timeout", "SECONDS", "Give up a connection attempt not answered after SECONDS (1 to %1; default %2)."},
    {"commands", "FILE", "The commands of FILE (one a line: [Fn:] NAME = TEXT) may be steps by NAME alone."},
    {"script", "FILE", "The steps of FILE, one a line (send PING\\r\\n, expect +PONG, # a comment), here."},
    {"log", "FILE", "Write the session log's rows to FILE as tab-separated text."},
    {"capture", "FILE", "Capture the session to FILE (.pcapng for Wireshark, any other name: received bytes)."},
    {"tls-ca", "FILE", "Check the device's certificate against the CA certificates in FILE (PEM)."},
    {"tls-fingerprint", "SHA256", "Trust the certificate with this SHA-256 fingerprint; may be repeated."},
    {"tls-cert", "FILE", "The program's own certificate (PEM); needs --tls-key."},
    {"tls-key", "FILE", "The private key of --tls-cert (PEM); a passphrase is asked for on the terminal."},
    {"udp-size", "N", "A file is sent as datagrams of at most N bytes (1 to %3; default %4); implies --udp."},
    {"multicast-if", "NAME", "The network interface a multicast group is sent to on; implies --udp."},
    {"multicast-ttl", "N", "How many routers a datagram to a group may cross (0 to 255; default 1); implies --udp."},
};

// Flags take no value, so the parser does not consume the argument after them. "no-window" is
// accepted there without setting anything in the result.
constexpr TValued kFlags[] = {
    {"no-window", "", "Run the steps without the window and exit with their outcome."},
    {"listen", "", "Wait for the device to dial in on ADDRESS and PORT instead of connecting out."},
    {"tls", "", "Speak TLS over the connection, with the window's certificate checks."},
    {"udp", "", "Send and receive datagrams over UDP instead: each send step is one datagram."},
    {"hexdump", "", "Show received bytes as offset, hex and characters, each chunk with its time."},
    {"help", "", "Show this help and exit."},
};

// Builds the text from Words() and the two tables, so steps and options are listed in the order of
// their tables.
QString Help()
{
    QString text = QStringLiteral(
        "Usage: testsocket --no-window [OPTIONS] ADDRESS PORT\n"
        "Connect to the device at ADDRESS and PORT, run the steps in the order given, and exit.\n"
        "Received bytes go to standard output as they come; messages go to standard error.\n\n"
        "Steps (in a script file, the same without \"--\", one a line):\n");
    // Pads the option to 26 columns to line up the descriptions; a longer one is not cut and
    // pushes its description to the right.
    const auto line = [](const QString& option, const char* help) {
        return QStringLiteral("  %1 %2\n").arg(option.leftJustified(26), QString::fromLatin1(help));
    };
    for (const TStepWord& word : Words())
        text += line(QStringLiteral("--%1 %2").arg(QLatin1StringView(word.word), QLatin1StringView(word.argument)),
                     word.help);
    text += QStringLiteral("\nOptions:\n");
    for (const TValued& option : kOptions) {
        // arg() replaces the lowest-numbered marker present, so two calls in a row fill %1 then
        // %2, or %3 then %4. The checks keep arg() away from texts that have no marker for it.
        QString help = QString::fromLatin1(option.help);
        // The engine's limits, as the window's help gives them.
        if (help.contains(QStringLiteral("%1")))
            help = help.arg(TConnection::kMaxConnectTimeout).arg(TConnection::kDefaultConnectTimeout);
        if (help.contains(QStringLiteral("%3")))
            help = help.arg(kMaxUdpPayload).arg(kDefaultUdpPayload);
        text += line(QStringLiteral("--%1 %2").arg(QLatin1StringView(option.name), QLatin1StringView(option.argument)),
                     qPrintable(help));
    }
    for (const TValued& flag : kFlags)
        text += line(QStringLiteral("--%1").arg(QLatin1StringView(flag.name)), flag.help);
    text += QStringLiteral(
        "\nExit status:\n"
        "  0    every step passed\n"
        "  1    an expectation failed or timed out (the step, what was expected, the last bytes that arrived)\n"
        "  2    the connection could not be made or ended early (with the bytes not sent)\n"
        "  3    bad usage or a bad script line (with its line number)\n"
        "  130  ended by SIGINT, 143 by SIGTERM, the capture complete\n");
    return text;
}

// Starts from a fresh result, so steps and options gathered before the fault are not handed on
// with the error.
TRunOptions Refused(const QString& why)
{
    TRunOptions result;
    result.request = TRunOptions::TRequest::Error;
    result.text = why;
    return result;
}

// `table` is `auto` so that one function serves both arrays, whatever their lengths. Gives nullptr
// for an unknown name; the match is exact and case-sensitive.
const TValued* FindIn(const auto& table, QStringView name)
{
    for (const TValued& each : table)
        if (name == QLatin1StringView(each.name))
            return &each;
    return nullptr;
}

// Returns the fault, so an empty optional means success. One bad line refuses the whole file, with
// only the first error told, and `commands` is replaced only on success; when several files are
// named, the last one's commands remain.
std::optional<QString> LoadCommands(const QString& file, QList<TCommand>& commands)
{
    const TUserFile read = ReadUserFile(file, {kLargestScript, false});
    if (!read.error.isEmpty())
        return QStringLiteral("The commands file %1 cannot be read: %2").arg(file, read.error);
    const TCommandsFile parsed = ParseCommandsFile(read.bytes);
    if (!parsed.errors.isEmpty())
        return QStringLiteral("%1 %2").arg(file, parsed.errors.first());
    commands = parsed.commands;
    return std::nullopt;
}

// Appends the script's steps to those already in `steps`. As in LoadCommands, an empty optional
// means success.
std::optional<QString> AddScriptFile(TSteps& steps, const QString& file, const QList<TCommand>& commands)
{
    const TUserFile read = ReadUserFile(file, {kLargestScript, false});
    if (!read.error.isEmpty())
        return QStringLiteral("The script %1 cannot be read: %2").arg(file, read.error);
    // The context carries the script's own folder, "tests" for "tests/a.txt", and points at the
    // caller's commands rather than copying them.
    const TStepContext context{QFileInfo(file).path(), &commands};
    const QString fault = AddScript(steps, read.bytes, file, context);
    if (!fault.isEmpty())
        return fault;
    return std::nullopt;
}

}  // namespace

// Expects the program's name as the first argument and skips it. The first fault met ends the
// parsing, so one error is reported at a time.
TRunOptions ParseRunOptions(const QStringList& arguments)
{
    TRunOptions result;
    QStringList positional;
    QList<TCommand> commands;
    // The commands file serves every step, wherever it is named.
    for (qsizetype i = 1; i + 1 < arguments.size(); ++i)
        if (arguments[i] == QLatin1StringView("--commands"))
            if (const std::optional<QString> fault = LoadCommands(arguments[i + 1], commands))
                return Refused(*fault);
    // Steps from the command line get an empty folder, unlike those of a script. The context
    // points at `commands`, which is complete by now and must outlive the loop.
    const TStepContext here{{}, &commands};
    QStringList fingerprints;
    QString tlsCa, tlsCert, tlsKey;
    bool udp = false;
    TUdpOptions datagrams;
    for (qsizetype i = 1; i < arguments.size(); ++i) {
        const QString& argument = arguments[i];
        // A lone "--" and words with a single dash, such as "-5", count as positional arguments.
        if (!argument.startsWith(QLatin1StringView("--")) || argument.size() == 2) {
            positional << argument;
            continue;
        }
        const QStringView name = QStringView(argument).sliced(2);
        // Help ends the parsing at once, so faults further along the line are not reported.
        if (name == QLatin1StringView("help")) {
            result.request = TRunOptions::TRequest::Help;
            result.text = Help();
            return result;
        }
        if (FindIn(kFlags, name)) {
            // Combined with |=, since each flag sets its own field and must not clear what an
            // earlier one set.
            result.listen |= name == QLatin1StringView("listen");
            result.hexdump |= name == QLatin1StringView("hexdump");
            udp |= name == QLatin1StringView("udp");
            // Only marks that TLS is wanted; the certificate options are filled in after the loop.
            if (name == QLatin1StringView("tls"))
                result.tls = TTlsOptions{};
            continue;
        }
        // Step words are looked up first, so a word would win over an option of the same name.
        const TStepWord* word = FindWord(name);
        const TValued* option = word ? nullptr : FindIn(kOptions, name);
        if (!word && !option)
            return Refused(QStringLiteral("Unknown option '%1'.").arg(argument));
        if (i + 1 == arguments.size())
            return Refused(QStringLiteral("Missing value after '%1'.").arg(argument));
        // Whatever follows is the value, even if it starts with "--": "--log --tls" logs to a file
        // named "--tls". The value of "--commands" is consumed here too and matches no branch
        // below, its file having been loaded already.
        const QString value = arguments[++i];
        if (word) {
            const QString written = QStringLiteral("%1 %2").arg(argument, value);
            if (const std::optional<QString> fault = AddStep(result.steps, *word, value, written, here))
                return Refused(QStringLiteral("%1: %2").arg(written, *fault));
        } else if (name == QLatin1StringView("script")) {
            // The script's steps go into the same list, so they run between the steps written
            // before and after "--script".
            if (const std::optional<QString> fault = AddScriptFile(result.steps, value, commands))
                return Refused(*fault);
        } else if (name == QLatin1StringView("connect-timeout")) {
            const std::optional<int> seconds = ParseWhole(value, 1, TConnection::kMaxConnectTimeout);
            if (!seconds)
                return Refused(
                    QStringLiteral("Invalid connect time-out '%1': give a whole number of seconds from 1 to %2")
                        .arg(value)
                        .arg(TConnection::kMaxConnectTimeout));
            result.connectTimeout = *seconds;
        } else if (name == QLatin1StringView("log")) {
            result.logFile = value;
        } else if (name == QLatin1StringView("capture")) {
            result.captureFile = value;
        } else if (name == QLatin1StringView("tls-ca")) {
            tlsCa = value;
        } else if (name == QLatin1StringView("tls-cert")) {
            tlsCert = value;
        } else if (name == QLatin1StringView("tls-key")) {
            tlsKey = value;
        } else if (name == QLatin1StringView("tls-fingerprint")) {
            // Checked here so that a typo is told as a usage error; the list keeps the text as
            // typed.
            if (!ParseFingerprint(value))
                return Refused(
                    QStringLiteral("--tls-fingerprint takes a SHA-256 fingerprint: 64 hex digits, in pairs that may be "
                                   "separated by colons"));
            fingerprints << value;
        } else if (name == QLatin1StringView("udp-size")) {
            const std::optional<int> size = ParseWhole(value, 1, int(kMaxUdpPayload));
            if (!size)
                return Refused(QStringLiteral("Invalid datagram size '%1': give a whole number of bytes from 1 to %2")
                                   .arg(value)
                                   .arg(kMaxUdpPayload));
            datagrams.fileDatagram = *size;
            // The datagram options switch UDP on by themselves, so "--udp" need not be given with
            // them.
            udp = true;
        } else if (name == QLatin1StringView("multicast-if")) {
            datagrams.multicast.interface = value;
            udp = true;
        } else if (name == QLatin1StringView("multicast-ttl")) {
            const std::optional<int> hops = ParseWhole(value, 0, 255);
            if (!hops)
                return Refused(
                    QStringLiteral("Invalid multicast TTL '%1': give a whole number from 0 to 255").arg(value));
            datagrams.multicast.hops = *hops;
            udp = true;
        }
    }
    // Set after the loop, when `datagrams` holds the values of all its options, wherever they
    // stood.
    if (udp)
        result.udp = datagrams;
    // Refuses when exactly one of the two is given; both or neither pass.
    if (tlsCert.isEmpty() != tlsKey.isEmpty())
        return Refused(QStringLiteral("--tls-cert and --tls-key go together: a client certificate needs its key"));
    // Replaces the empty mark left by "--tls" and lets a certificate option alone ask for TLS, as
    // "--tls-ca ca.pem" does. The key needs no test of its own, since the check above ties it to
    // the certificate.
    if (result.tls || !tlsCa.isEmpty() || !tlsCert.isEmpty() || !fingerprints.isEmpty())
        result.tls = TTlsOptions{tlsCa, tlsCert, tlsKey, fingerprints};
    // Comes after both are settled, so implied choices clash too: "--udp-size 512" with "--tls-ca
    // ca.pem" is refused.
    if (result.tls && result.udp)
        return Refused(QStringLiteral("--udp and the TLS options contradict each other: TLS runs over TCP"));
    if (positional.size() != 2)
        return Refused(positional.size() < 2 ? QStringLiteral("Give the device's ADDRESS and PORT.")
                                             : QStringLiteral("Unexpected argument: %1").arg(positional[2]));
    result.address = positional[0];
    // Port 0 is accepted only with "--listen". The check waits until here because that flag may
    // stand after the port.
    const std::optional<int> port = ParseWhole(positional[1], result.listen ? 0 : 1, 65535);
    if (!port)
        return Refused(QStringLiteral("Invalid port '%1': give a number from 1 to 65535.").arg(positional[1]));
    result.port = *port;
    return result;
}
