// A whole number as the user types it for an option or a script's word,
// as the window takes its numbers: digits only, since a sign, a space or a
// unit is a typo rather than a different number.
#pragma once

#include <QString>
#include <optional>

// Nothing unless `text` is such a number from `low` to `high`.
std::optional<int> ParseWhole(const QString& text, int low, int high);
