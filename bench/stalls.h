#pragma once

// The stall cases of the bench: `stall-send MiB` and `stall-lookup`.
int RunStalls(int argc, char* argv[]);
