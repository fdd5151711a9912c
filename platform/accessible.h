// The layer's own accessible interfaces, for the classes whose Qt default
// tells a screen reader less than a sighted user sees.
#pragma once

// Safe to call more than once; the interfaces apply to controls queried
// afterwards.
void InstallAccessibleInterfaces();
