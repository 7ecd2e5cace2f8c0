#pragma once

// A grid's columns as the user left them: the widths dragged, the order the columns were moved
// into and the sort last clicked, remembered under the grid's name between runs.

#include <QString>

namespace app {

class QvGrid;

// Puts back what was saved under key (call it once the columns are added): widths and order at
// once, the sort on the first fill that brings rows. From then on every drag, move and sort
// click is saved. Columns are known by name, so a column added or taken away in a later version
// leaves the others as they were.
void RememberGridColumns(QvGrid& grid, const QString& key);

}  // namespace app
