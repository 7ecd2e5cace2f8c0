#pragma once

// qvctl's seam to the journal: every write it sends is recorded there first.

#include <memory>
#include <string>

#include "cli/commands.h"
#include "journal/journal.h"
#include "service/partner_login.h"

namespace qvctl {

// The journal for writing, with the settings in force (their retention); a CommandError
// saying that nothing was sent when it cannot be opened.
std::unique_ptr<journal::Journal> OpenWriteJournal();

// One write of qvctl outside an import: its entry is written before send runs (send is not
// run when it cannot be) and completed with send's outcome. send returns whether the answer
// said it was done and sets message; a request that went out and got no answer is unknown.
bool JournaledWrite(journal::Journal& journal, const service::PartnerSession& session,
                    const char* operation, const std::string& target,
                    std::vector<journal::Change> changes,
                    const std::function<bool(std::string& message)>& send);

// bulk_commands.cpp: logs in with the login options among args (--phone, --password-file,
// --host, --config); a usage error for anything else.
service::PartnerSession LogInWith(const Args& args);

}  // namespace qvctl
