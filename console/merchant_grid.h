#pragma once

// The merchant grid and its twin on the sub-agent page: thirteen columns named
// "Grd_Sh_Info_" + field, the row count under 手机号码 and the sums of the fees.

#include <QString>

#include "app/grid.h"

namespace console {

// Characters before the field name in a column's name ("Grd_Sh_Info_" is 12), plus one.
inline constexpr int kMerchantFieldFrom = 13;

app::QvGrid* MakeMerchantGrid(const QString& gridName, const QString& viewName, QWidget* parent);

}  // namespace console
