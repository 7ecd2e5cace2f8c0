#pragma once

// Milestones of the program's start, for the start benchmark: with QVREG_TRACE_STARTUP naming
// a file, each milestone appends one line "<name> <CLOCK_MONOTONIC in ns>" to it. Without it
// nothing is written or watched.

class QWidget;

namespace app {

void TraceMilestone(const char* name);

// Traces the first paint of widget as the milestone name.
void TraceFirstPaint(QWidget* widget, const char* name);

}  // namespace app
