#pragma once

// The printed forms of a data set, shared by `qvctl cds dump` and `qvctl fetch`.

#include <string>

#include "platform/client_dataset.h"

namespace qvctl {

// {"fields":[{name,type,size}...],"rows":[[...]...]} of the visible rows.
std::string DataSetJson(platform::ClientDataSet& ds);
// A header line and one line per visible row.
std::string DataSetCsv(platform::ClientDataSet& ds);
// One of them on standard output, with what a terminal needs escaped (cli_io.h).
void PrintDataSet(platform::ClientDataSet& ds, bool csv);

}  // namespace qvctl
