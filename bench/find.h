#pragma once

// bench find MiB: the find bar's search over a view of MiB, against memmem
// over the same bytes in one piece, and how long the window stops while
// the bar searches and counts.
int RunFind(int argc, char* argv[]);
