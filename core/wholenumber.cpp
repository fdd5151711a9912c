/*
 * Converts with toInt, which also catches overflow, then checks each character, since toInt
 * accepts signs and surrounding spaces.
 */
#include "wholenumber.h"

#include <algorithm>

std::optional<int> ParseWhole(const QString& text, int low, int high)
{
    bool ok = false;
    const int value = text.toInt(&ok);
    if (!ok || text.isEmpty() || !std::all_of(text.begin(), text.end(), [](QChar c) { return c.isDigit(); }) ||
        value < low || value > high)
        return std::nullopt;
    return value;
}
