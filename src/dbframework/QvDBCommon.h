#pragma once

#include <QString>

// Threads: GUI thread only: it shows a window and blocks the thread that calls it.

// Shows AMessage in a top-most window titled ACaption for ASeconds and blocks until it goes
// away. A negative number of seconds is a range error.
void ShowTimedMessage(const QString& ACaption, const QString& AMessage, int ASeconds);
