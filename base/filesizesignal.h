// A write past the process's file-size limit (ulimit -f) raises SIGXFSZ,
// whose default action ends the program: ignored, the write fails with
// EFBIG instead, and the capture that made it ends with its reason.
#pragma once

// For the whole process, once at start-up, beside the other signals' set-up.
void IgnoreFileSizeSignal();
