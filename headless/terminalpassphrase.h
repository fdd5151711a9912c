// The passphrase of an encrypted key, asked for on the terminal the run was
// started from, as ssh and gpg ask: the prompt and the answer go through
// /dev/tty, never standard input or output, which carry the device's
// bytes, and what is typed is not echoed. With no terminal (a CI job, cron)
// nothing is asked and the key stays closed.
#pragma once

#include "tlsoptions.h"

std::optional<QByteArray> AskPassphraseOnTerminal(const QString& keyFile, int attempt);
