/*
 * Builds a merchant grid from a fixed column table. Each entry of kMerchantColumns becomes one
 * column named "Grd_Sh_Info_" plus its field, with its caption, value type, width and read-only
 * flag. The loop also notes where the phone and fee columns landed, so the summaries can sit under
 * them. The column layout is handed to app::RememberGridColumns under the grid's name once
 * everything is added.
 */
#include "console/merchant_grid.h"

#include "app/grid_state.h"

namespace console {
namespace {

// One column's design; field is both the data-set field and the column name's suffix.
struct MerchantColumn {
    const char* field;
    const char* caption;
    app::ValueType type;
    bool readOnly;
    int width;
};

// The order here is the grid's column order. Four entries are editable: soft_bb, bz_memo,
// partner_phone and db_name.
const MerchantColumn kMerchantColumns[] = {
    {"soft_bb", "软件版本", app::ValueType::kText, false, 80},
    {"user_phone", "手机号码", app::ValueType::kText, true, 110},
    {"user_name", "联系人名", app::ValueType::kText, true, 90},
    {"mall_name", "门店名称", app::ValueType::kText, true, 150},
    {"address", "门店地址", app::ValueType::kText, true, 180},
    {"nf_money", "年费", app::ValueType::kCurrency, true, 80},
    {"creat_time", "注册时间", app::ValueType::kText, true, 140},
    {"last_login_time", "最后登录时间", app::ValueType::kText, true, 140},
    {"bz_memo", "备注", app::ValueType::kText, false, 120},
    {"partner_phone", "开户人手机号", app::ValueType::kText, false, 110},
    {"partner_name", "开户人姓名", app::ValueType::kText, true, 90},
    {"user_ip", "服务器地址", app::ValueType::kText, true, 110},
    {"db_name", "数据库名", app::ValueType::kText, false, 110},
};

}  // namespace

app::QvGrid* MakeMerchantGrid(const QString& gridName, const QString& viewName, QWidget* parent) {
    auto* grid = new app::QvGrid(viewName, parent);
    grid->setObjectName(gridName);
    // These stay -1 if the table lacks the field, and the summaries are then added with column -1.
    int phoneColumn = -1;
    int feeColumn = -1;
    for (const MerchantColumn& c : kMerchantColumns) {
        app::GridColumn column;
        column.name = QStringLiteral("Grd_Sh_Info_") + QString::fromUtf8(c.field);
        column.caption = QString::fromUtf8(c.caption);
        column.type = c.type;
        column.readOnly = c.readOnly;
        column.fieldName = QString::fromUtf8(c.field);
        column.width = c.width;
        const int index = grid->AddColumn(column);
        if (column.fieldName == QStringLiteral("user_phone")) phoneColumn = index;
        if (column.fieldName == QStringLiteral("nf_money")) feeColumn = index;
    }
    grid->AddSummary({app::SummaryKind::kCount, phoneColumn, QStringLiteral("共：0条")});
    grid->AddSummary({app::SummaryKind::kSum, feeColumn, QStringLiteral("0.00")});
    grid->AddSummary({app::SummaryKind::kSum, -1, QStringLiteral("0.00")});
    grid->AddSummary({app::SummaryKind::kSum, -1, QStringLiteral("0.00")});
    app::RememberGridColumns(*grid, gridName);
    return grid;
}

}  // namespace console
