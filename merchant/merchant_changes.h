#pragma once

// What a registration or a change of a merchant writes, as the journal of writes records it:
// the fields by the editor's labels, with their values before for a change.

#include <vector>

#include "journal/journal_entry.h"
#include "merchant/merchant_rules.h"

namespace merchant {

// A registration's values (before null), or the fields a change alters, old → new.
std::vector<journal::Change> MerchantChanges(const MerchantTexts* before,
                                             const MerchantTexts& after);

}  // namespace merchant
