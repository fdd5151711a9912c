#pragma once

// bench nowindow: testsocket --no-window against nc and socat in the same
// run: start to the first byte on the wire and resident memory for a PING
// PONG, 1,000 PING PONG exchanges in one connection, and 1 GiB sent from a
// file against the fastest plain loop.
int RunNoWindow(int argc, char* argv[]);
