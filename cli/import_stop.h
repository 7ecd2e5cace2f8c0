#pragma once

// How an import run by qvctl ends early and still leaves its record. While an ImportStop
// lives, SIGINT, SIGTERM and SIGHUP are noted instead of ending the process: the row in flight
// finishes (at most its time-out), no further row starts, and the caller writes the result
// file and the summary. A second such signal ends the process as the signal would. A row whose
// answer never came stops the import too, unless keepGoing: the next rows would meet the same
// silence.

#include <csignal>
#include <string>

#include "bulk/import_run.h"

namespace qvctl {

class ImportStop {
public:
    explicit ImportStop(bool keepGoing);
    ~ImportStop();
    ImportStop(const ImportStop&) = delete;
    ImportStop& operator=(const ImportStop&) = delete;

    // Sets hooks.stopped and wraps hooks.finished to watch each row's outcome.
    void Install(bulk::RunHooks& hooks);

    // The signal that stopped the import; 0 when none came.
    int Signal() const;
    // One line on why the import stopped before its end; "" when it did not.
    std::string Reason() const;
    // 128 + the signal when one stopped the import, else status.
    int ExitStatus(int status) const;

private:
    bool keepGoing_;
    int unansweredRow_ = 0;  // the 1-based row (of those sent) left without an answer
    struct sigaction previous_[3];
};

}  // namespace qvctl
