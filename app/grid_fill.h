#pragma once

// Filling an unbound grid from a data set: each column takes the field named by its component
// name from a given position on ("Grd_Sh_Info_user_phone" from 13 is user_phone).

#include <QString>
#include <string>

#include "app/grid.h"
#include "platform/client_dataset.h"

namespace app {

// The field a column shows: its name from position from (1-based).
QString ColumnFieldName(const GridColumn& column, int from);

// The select list of a grid: its columns' field names, last column first, joined with ",".
QString BuildColumnList(const QvGrid& view, int from);

// Appends every row of dataSet to view. result is "1", or the error's message with the rows
// copied so far (a field the data set lacks, a value that does not convert).
void FillGridFromDataSet(platform::ClientDataSet& dataSet, QvGrid& view, std::string& result,
                         int from);

}  // namespace app
