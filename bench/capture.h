#pragma once

// bench capture-write MiB: a capture of a stream in 64 KiB chunks written to
// a file, as pcapng and raw, against a bare write of the same bytes to the
// same kind of file.
int RunCaptureWrite(int argc, char* argv[]);

// bench capture-receive MiB: a flood received into the window with a pcapng
// capture on, against the same flood with no capture.
int RunCaptureReceive(int argc, char* argv[]);
