/*
 * Keeps the reporter in a function-local static, built on first use, so SetExceptionReporter works
 * even during static initialization; Dispatch passes it whatever a handler throws.
 */
#include "dispatch.h"

#include <QtGlobal>

namespace {

TExceptionReporter& Reporter()
{
    static TExceptionReporter reporter;
    return reporter;
}

}  // namespace

void SetExceptionReporter(TExceptionReporter reporter)
{
    Reporter() = std::move(reporter);
}

void Dispatch(const std::function<void()>& handler)
{
    try {
        handler();
    } catch (...) {
        if (const TExceptionReporter& reporter = Reporter())
            reporter(std::current_exception());
        else
            qCritical("unhandled exception in an event handler");
    }
}
