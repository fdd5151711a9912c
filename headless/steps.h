// What a run without the window does once connected: a list of steps, each
// written the same way as an option (--send TEXT) and as a script's line
// (send TEXT), both read through the one table of Words(), so that a step
// the help offers is a step a script takes.
#pragma once

#include "commandsfile.h"

#include <QByteArray>
#include <QList>
#include <QString>
#include <optional>
#include <span>

enum class TStepKind : quint8 { Send, SendFile, Expect, ExpectRegex, Wait, Repeat };

struct TStep {
    TStepKind kind = TStepKind::Send;
    // Send: the bytes; Expect: the bytes awaited; ExpectRegex: the pattern,
    // one byte a character as the bytes are matched.
    QByteArray bytes;
    // SendFile: the file, as the script's folder makes it.
    QString file;
    // Wait: its time; Expect and ExpectRegex: the time-out; Repeat: the
    // pause between two passes.
    int milliseconds = 0;
    // Repeat: the passes in all, and the first step of each pass.
    int passes = 1;
    qsizetype first = 0;
    // How the user wrote it, for every message about it: "--expect +PONG",
    // "ping.txt line 4: expect +PONG".
    QString written;
};

// The settings that hold for the steps after them.
struct TStepSettings {
    static constexpr int kDefaultTimeout = 5000;
    int timeout = kDefaultTimeout;
    int interval = 0;
};

struct TSteps {
    QList<TStep> steps;
    TStepSettings settings;
    // Where the last repeat ended: the next one repeats what follows it.
    qsizetype repeated = 0;
};

struct TStepContext;

struct TStepWord {
    // As a script writes it; an option adds "--".
    const char* word;
    const char* argument;
    const char* help;
    // Adds the step, or changes the settings; returns why it cannot.
    std::optional<QString> (*add)(TSteps& steps, const QString& argument, const QString& written,
                                  const TStepContext& context);
};

std::span<const TStepWord> Words();
const TStepWord* FindWord(QStringView word);

// What a step's argument is read against, besides the argument itself.
struct TStepContext {
    // Relative files are found from here; empty: the current folder.
    QString folder;
    const QList<TCommand>* commands = nullptr;
};

// Adds the step `word` with `argument` to `steps`; returns why it cannot,
// as a clause that follows "LINE: " or "--word ARGUMENT: ".
std::optional<QString> AddStep(TSteps& steps, const TStepWord& word, const QString& argument, const QString& written,
                               const TStepContext& context);
// A line that is a command's name alone sends the command's bytes.
const TCommand* FindCommand(const TStepContext& context, QStringView name);
// "send, send-hex, ...": every word, for a message that lists them.
QString StepWordList();
