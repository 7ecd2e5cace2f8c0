#include "app/grid_export.h"

#include <QDir>
#include <QSaveFile>
#include <QStringList>

#include "app/grid.h"

namespace app {
namespace {

QString CsvField(const QString& text) {
    const bool plain = !text.contains(u',') && !text.contains(u'"') && !text.contains(u'\r') &&
                       !text.contains(u'\n');
    if (plain) return text;
    QString quoted = text;
    quoted.replace(u'"', QStringLiteral("\"\""));
    return u'"' + quoted + u'"';
}

void AppendRecord(QString& out, const QStringList& fields) {
    // A lone empty field would read back as a blank line, which readers skip.
    if (fields.size() == 1 && fields.front().isEmpty()) {
        out += QStringLiteral("\"\"\r\n");
        return;
    }
    out += fields.join(u',');
    out += QStringLiteral("\r\n");
}

}  // namespace

QString GridCsvText(const QvGrid& grid) {
    const std::vector<int> columns = grid.VisibleColumns();
    QString out;
    QStringList fields;
    for (int c : columns)
        fields << CsvField(grid.Column(c).caption);
    AppendRecord(out, fields);
    for (int r = 0; r < grid.RowCount(); ++r) {
        fields.clear();
        for (int c : columns)
            fields << CsvField(grid.DisplayText(r, c));
        AppendRecord(out, fields);
    }
    return out;
}

bool ExportGridCsv(const QvGrid& grid, const QString& path, QString& error) {
    // QSaveFile writes a temporary file beside path and renames it on commit; an unfinished
    // file is removed.
    QSaveFile file(path);
    const QByteArray bytes = QByteArrayLiteral("\xEF\xBB\xBF") + GridCsvText(grid).toUtf8();
    if (!file.open(QIODevice::WriteOnly) || file.write(bytes) != bytes.size() || !file.commit()) {
        error = QStringLiteral("无法写入文件 %1：%2")
                    .arg(QDir::toNativeSeparators(path), file.errorString());
        return false;
    }
    error.clear();
    return true;
}

}  // namespace app
