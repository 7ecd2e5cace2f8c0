#pragma once

// A grid's rows as an Excel workbook, beside the CSV form of grid_export.h: the shown columns
// in the grid's order, amounts as numbers with two decimals, times as dates, the rest as text
// (phones and codes keep every digit).

#include <QString>

#include "bulk/xlsx_writer.h"

namespace app {

class QvGrid;

// The sheet named sheetName as the grid shows it.
bulk::SheetContent GridSheet(const QvGrid& grid, const QString& sheetName);

// Writes GridSheet as a workbook, whole or not at all; on failure error says why, in Chinese.
bool ExportGridXlsx(const QvGrid& grid, const QString& path, const QString& sheetName,
                    QString& error);

}  // namespace app
