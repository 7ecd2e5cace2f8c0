#include "app/grid_fill.h"

#include <exception>
#include <vector>

#include "service/text.h"

namespace app {

QString ColumnFieldName(const GridColumn& column, int from) {
    return column.name.mid(from - 1);
}

QString BuildColumnList(const QvGrid& view, int from) {
    QStringList names;
    for (int c = view.ColumnCount() - 1; c >= 0; --c)
        names << ColumnFieldName(view.Column(c), from);
    return names.join(u',');
}

void FillGridFromDataSet(platform::ClientDataSet& dataSet, QvGrid& view, std::string& result,
                         int from) {
    result = "0";
    try {
        if (dataSet.IsEmpty()) {
            result = "1";
            return;
        }
        std::vector<platform::Field*> fields;
        for (int c = 0; c < view.ColumnCount(); ++c) {
            fields.push_back(
                &dataSet.FieldByName(ColumnFieldName(view.Column(c), from).toStdString()));
        }
        for (dataSet.First(); !dataSet.Eof(); dataSet.Next()) {
            const int row = view.AppendRow();
            for (int c = 0; c < view.ColumnCount(); ++c) {
                platform::Field& field = *fields[static_cast<size_t>(c)];
                if (view.Column(c).type == ValueType::kCurrency) {
                    view.SetValue(row, c, field.AsCurrency().ToDouble());
                } else {
                    view.SetValue(row, c, QString::fromStdString(service::Trim(field.AsString())));
                }
            }
        }
        result = "1";
    } catch (const std::exception& e) {
        result = e.what();
    }
}

}  // namespace app
