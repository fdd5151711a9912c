// A test procedure in a plain UTF-8 text file kept beside the device's
// firmware: one step a line, as Words() writes them (send PING\r\n,
// expect +PONG, wait 100), a commands file's command by its name alone,
// comments after "#" at a line's start, blank lines left out. A step's
// argument is the rest of the line after the word and the spaces after it;
// spaces at the line's end are left out (a space that matters is \x20).
#pragma once

#include "steps.h"

#include <QByteArray>
#include <QString>

// Adds the script's steps to `steps`; returns the first line at fault, as
// "NAME line N: why", or an empty text. Nothing is added from a script
// with a fault, so that none of it runs.
QString AddScript(TSteps& steps, const QByteArray& content, const QString& name, const TStepContext& context);
