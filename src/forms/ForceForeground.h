#pragma once

// Threads: GUI thread only.

class QWidget;

// Brings AWindow's top-level window to the front: restores it when minimised, and unless it
// already is the active window raises it and asks for activation (on X11 the window
// manager's activation request, which a focus-stealing rule may refuse). Returns whether the
// window is active afterwards, once the answers already queued have been handled. Never fails.
bool ForceForeground(QWidget* AWindow);
