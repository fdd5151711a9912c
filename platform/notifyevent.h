// The sender every handler is given, and the handler that is given nothing
// else.
#pragma once

#include <QObject>
#include <functional>

using TObject = QObject;
using TNotifyEvent = std::function<void(TObject* Sender)>;
