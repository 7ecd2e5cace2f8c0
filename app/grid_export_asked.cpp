/*
 * Exports a grid after asking where to write it. An empty grid gets a prompt and nothing else, and
 * a cancelled dialog (an empty path) ends it quietly. A name ending in .xlsx, in any case, picks
 * the workbook writer; any other name is written as CSV.
 */
#include "app/grid_export_asked.h"

#include "app/grid.h"
#include "app/grid_export.h"
#include "app/grid_workbook.h"
#include "app/last_folders.h"
#include "app/ui_services.h"

namespace app {

void ExportGridAsked(const QvGrid& grid, const QString& what) {
    if (grid.RowCount() == 0) {
        ShowPrompt(0, QStringLiteral("没有可导出的数据"));
        return;
    }
    const QString path = AskSaveFileName(QStringLiteral("导出") + what,
                                         InLastFolder(FolderUse::kExport, what + ".xlsx"),
                                         QStringLiteral("Excel 工作簿 (*.xlsx);;CSV 文件 (*.csv)"));
    if (path.isEmpty()) return;
    // The folder is remembered before writing, so it is kept even when the export then fails.
    RememberFolderOf(FolderUse::kExport, path);
    QString error;
    const bool workbook = path.endsWith(QStringLiteral(".xlsx"), Qt::CaseInsensitive);
    if (!(workbook ? ExportGridXlsx(grid, path, what, error) : ExportGridCsv(grid, path, error))) {
        ShowPrompt(0, error);
        return;
    }
    ShowPrompt(0, QStringLiteral("已导出 %1 条到 %2").arg(grid.RowCount()).arg(path));
}

}  // namespace app
