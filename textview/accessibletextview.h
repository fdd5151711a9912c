// What accessibility clients (screen readers) read of a TTextView: its
// text, caret, selection and line, word and character units, as its rows
// read (see TReadText). The events of its changes are the view's own (see
// accessibleedits.h).
#pragma once

// Has every TTextView made from now on answer screen readers; the window's
// view (TMemo) does it.
void InstallTextViewAccessibility();
