#pragma once

// After a write whose answer never came: the message offers 核对 beside 确定, and 核对 reads
// the record back from the cloud at once (reconcile/entry_reconcile.h), records what it found
// in the journal of writes and says it.

#include <qcoro/qcorotask.h>
#include <QString>
#include <string>

namespace app {

// text: what the window says about the unanswered write; target: the journal's target of the
// write (the merchant phone, MERCHANT/STORE_CODE). Its newest unknown entry of the partner is
// the one read back.
QCoro::Task<> OfferReconcile(QString text, std::string target);

}  // namespace app
