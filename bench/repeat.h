#pragma once

// bench repeat: 1,000 sends at 10 ms from the Repeat write dialog to a peer
// on 127.0.0.1, against the same schedule kept by a bare thread.
int RunRepeat(int argc, char* argv[]);
