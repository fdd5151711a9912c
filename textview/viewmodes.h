// The ways the view shows its bytes, in the order of its menu. The text is
// the first, shown whenever no other is chosen; another way is one more
// TViewRows, named here and made in MakeViewModes.
#pragma once

#include "textbuffer.h"
#include "viewrows.h"

#include <memory>
#include <vector>

enum class TViewMode { Text, Hex, Terminal };

// One of each, indexed by TViewMode.
std::vector<std::unique_ptr<TViewRows>> MakeViewModes(const TTextBuffer& text);
