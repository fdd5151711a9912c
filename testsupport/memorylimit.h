// Runs a check in a child process whose address space is capped a little
// above what it uses now, so that allocations fail as they do when memory
// runs out; the child's exit code is the result.
#pragma once

#include "procstatus.h"

#include <QTest>
#include <functional>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

// `check` returns 0 when all is well, or a code that says what went wrong.
inline int InChildWithMemoryLimit(qint64 headroom, const std::function<int()>& check)
{
    const pid_t child = fork();
    if (child == 0) {
        const rlimit limit{rlim_t(AddressSpaceBytes() + headroom), rlim_t(AddressSpaceBytes() + headroom)};
        if (setrlimit(RLIMIT_AS, &limit) != 0)
            _exit(100);
        _exit(check());
    }
    int status = 0;
    waitpid(child, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 200 + WTERMSIG(status);
}
