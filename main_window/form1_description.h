#pragma once

#include "controls.h"

// What the window is made of: caption, size, fonts and every control.
const TFormDesc& Form1Description();
