// Runs one event handler so that no exception ever unwinds through Qt:
// whatever it throws goes to the reporter the application installs (the
// window's error box), or to the log while none is installed.
#pragma once

#include <exception>
#include <functional>

void Dispatch(const std::function<void()>& handler);

using TExceptionReporter = std::function<void(std::exception_ptr error)>;
// Replaces the reporter; an empty one reports to the log.
void SetExceptionReporter(TExceptionReporter reporter);
