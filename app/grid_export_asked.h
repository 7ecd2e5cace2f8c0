#pragma once

// The console's 导出: asks where, then writes the grid as a workbook or as CSV by the name
// chosen, and says how it went.

#include <QString>

namespace app {

class QvGrid;

// what names the rows (商户, 操作记录): the dialog's caption, the suggested file and the sheet.
void ExportGridAsked(const QvGrid& grid, const QString& what);

}  // namespace app
