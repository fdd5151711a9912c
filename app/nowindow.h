// testsocket --no-window runs as a program of its own, testsocket-run,
// installed among the package's helpers: linking no window system, it
// starts in less time and memory than a program that loads one takes
// before main() runs.
#pragma once

// Whether the arguments ask for the run without the window.
bool AsksNoWindow(int argc, char** argv);
// Replaces this process with testsocket-run, the same arguments passed on;
// returns only when it cannot, with the exit status for bad usage.
int ExecNoWindow(char** argv);
