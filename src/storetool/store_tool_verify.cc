// korva-store verify [--repair]
#include "storetool/store_tool.h"
#include "storetool/store_tool_commands.h"
#include "storetool/store_tool_output.h"
#include "store/store_verify.h"

namespace korva {

namespace {

// Optional fields are left out rather than written empty, so the keys of a line vary with the
// finding; problem and path are present in each.
bool printFinding(const StoreFinding& finding, bool repairing) {
  ResultLine line;
  line.add("problem", storeProblemName(finding.problem));
  // Entry 0 is a real entry; a negative number means the finding has none.
  if (finding.entry >= 0) line.add("entry", finding.entry);
  if (!finding.study.empty()) line.add("study", finding.study);
  if (!finding.series.empty()) line.add("series", finding.series);
  if (!finding.image.empty()) line.add("image", finding.image);
  line.add("path", finding.path);
  if (!finding.detail.empty()) line.add("detail", finding.detail);
  if (repairing) line.add("repaired", finding.repaired ? "yes" : "no");
  return line.write(stdout);
}

}  // namespace

int storeToolVerify(LocalStore& store, const ToolArguments& arguments) {
  bool repairing = false;
  for (const std::string& argument : arguments) {
    if (argument != "--repair") return storeToolUsageError("verify takes only --repair, not " + argument + ".");
    repairing = true;
  }
  std::vector<StoreFinding> findings;
  std::string error;
  if (!verifyStore(store, &findings, &error)) return storeToolFailure("cannot verify the store: " + error);
  // Repairing updates the findings in place, so it must come before the loop that prints and
  // counts them.
  if (repairing) repairStore(store, &findings);

  long long remaining = 0;
  for (const StoreFinding& finding : findings) {
    // The result can be ignored: a stream error stays set until flushResults checks it below.
    printFinding(finding, repairing);
    if (!finding.repaired) ++remaining;
  }
  ResultLine summary;
  summary.add("problems", static_cast<long long>(findings.size()));
  // With 5 findings of which 3 were repaired, remaining is 2: the summary says problems=5 and
  // repaired=3, and the exit code is kToolProblems.
  if (repairing) summary.add("repaired", static_cast<long long>(findings.size()) - remaining);
  summary.write(stdout);
  if (!flushResults(stdout)) return storeToolFailure("cannot write the report.");
  return remaining == 0 ? kToolOk : kToolProblems;
}

}  // namespace korva
