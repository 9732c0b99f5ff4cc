// What `box-update --dry-run` and `esc-update --dry-run` say: the plan the
// update procedure filled in place of writing, as text or one JSON object.
#pragma once

#include <cstdio>
#include <string>

#include "app/dry_run.h"
#include "cli/session.h"

namespace kalvi::cli {

// target: JOURNAL_TARGET_BOX or JOURNAL_TARGET_ESC. Returns the exit
// status: 0 a real run would go ahead, 1 it would be refused (its message
// is on stderr already), 3 it would ask and the answer was no.
int ReportDryRun(Session& session, const DryRunPlan& plan, const std::string& target, const std::string& path,
                 bool json, std::FILE* out);

// "10-21, 123"
std::string PageRanges(const std::vector<int>& pages);

}  // namespace kalvi::cli
