/*
 * Makes the rows of every TViewMode, all over the same buffer.
 */
#include "viewmodes.h"

#include "hexrows.h"
#include "termrows.h"
#include "textrows.h"

std::vector<std::unique_ptr<TViewRows>> MakeViewModes(const TTextBuffer& text)
{
    std::vector<std::unique_ptr<TViewRows>> modes;
    // Pushed in the enum's order, as its values index them.
    modes.push_back(std::make_unique<TTextRows>(text));
    modes.push_back(std::make_unique<THexRows>(text));
    modes.push_back(std::make_unique<TTermRows>(text));
    return modes;
}
