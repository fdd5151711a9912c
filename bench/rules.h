#pragma once

// bench receive-rules MiB: a flood of 64-byte messages received into the
// window with a thousand reply rules matched against each message (framed
// by size), and against the stream (no framing), against the same flood
// with neither rules nor framing.
int RunReceiveRules(int argc, char* argv[]);
