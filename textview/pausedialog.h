// Asks how long a pause in arrival must be to start a new row.
#pragma once

#include <QtGlobal>
#include <optional>

class QWidget;

// Milliseconds, or none if the user cancelled.
std::optional<qint64> AskPause(QWidget* parent, qint64 current);
