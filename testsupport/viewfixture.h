// The received-data view on the screen, for the view's suites: laid out in
// the window's fixed-pitch Courier of 11 pixels, so that rows and columns
// come out alike on every machine.
#pragma once

#include <QFont>
#include <QSize>

class QWidget;
class TTextView;

QFont ViewFont();

// Gives `view` that font, shows `window` (the view itself, or a widget
// that holds it) at `size`, and waits until it is exposed.
bool ShowView(QWidget& window, TTextView& view, QSize size);
// The view alone, shown, and with the focus.
bool ShowFocusedView(TTextView& view, QSize size);
