#pragma once

// bench session-log MiB: a flood in 64 KiB chunks with the session log's
// window open, against the same with it closed, and recording against no
// recording at all; then the memory a row takes and the window over a
// million rows.
int RunSessionLog(int argc, char* argv[]);
