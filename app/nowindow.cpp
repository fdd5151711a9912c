#include "nowindow.h"

#include <cerrno>
#include <climits>
#include <cstdio>
#include <cstring>
#include <string>
#include <unistd.h>

namespace {

// As the run itself calls bad usage.
constexpr int kBadUsage = 3;

}  // namespace

bool AsksNoWindow(int argc, char** argv)
{
    for (int i = 1; i < argc; ++i)
        if (std::strcmp(argv[i], "--no-window") == 0)
            return true;
    return false;
}

int ExecNoWindow(char** argv)
{
    char self[PATH_MAX] = {};
    const ssize_t length = ::readlink("/proc/self/exe", self, sizeof self - 1);
    std::string program = length > 0 ? std::string(self, size_t(length)) : std::string();
    // Beside this program in the build tree, where it is installed otherwise.
    program = program.substr(0, program.rfind('/') + 1) + "testsocket-run";
    if (::access(program.c_str(), X_OK) != 0)
        program = TESTSOCKET_RUN_INSTALLED;
    ::execv(program.c_str(), argv);
    std::fprintf(stderr, "testsocket: --no-window runs %s, which cannot be started: %s\n", program.c_str(),
                 std::strerror(errno));
    return kBadUsage;
}
