#pragma once

// A grid's rows as CSV (RFC 4180) for spreadsheet programs.

#include <QString>

namespace app {

class QvGrid;

// A header of captions, then every row in the grid's current order: shown columns left to right,
// values as shown, fields with a comma, quote or line break quoted, CRLF line ends.
QString GridCsvText(const QvGrid& grid);

// Writes GridCsvText as UTF-8 with a byte-order mark (spreadsheet programs read the Chinese
// then), whole or not at all; on failure error says why, in Chinese.
bool ExportGridCsv(const QvGrid& grid, const QString& path, QString& error);

}  // namespace app
