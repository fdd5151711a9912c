#pragma once

// The stall cases of the bench: `stall-send MiB`, `stall-lookup` and `stall-copy MiB`.
int RunStalls(int argc, char* argv[]);
