// A modal dialog that hands the focus back when it closes. Some window
// managers leave no window active after a dialog closes (the main window
// is deactivated and never activated again), so a screen reader had nothing
// to speak and the keyboard went nowhere until another window opened.
#pragma once

class QDialog;
class QWidget;

// The window a dialog opened now belongs to: the one the user works in,
// so that it is that window, not always the main one, which gets it back.
QWidget* DialogOwner(QWidget* fallback);

// Runs `dialog` modally; afterwards the window that had the focus is active
// again and the control that had it has it again, told to a screen reader.
int ExecRestoringFocus(QDialog& dialog);
