/*
 * Sets SIGXFSZ to ignored, a setting that child processes also inherit.
 */
#include "filesizesignal.h"

#include <csignal>

void IgnoreFileSizeSignal()
{
    ::signal(SIGXFSZ, SIG_IGN);
}
