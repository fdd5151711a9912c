// How many cells a character takes on a terminal's screen: two for the
// wide characters of East Asian scripts and for emoji, as terminals draw
// them, none for combining marks, that join the character before them,
// one for any other.
#pragma once

int TermCellWidth(char32_t c);
