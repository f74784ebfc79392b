// A cap on the toolkit's own diagnostics ("W: ...", "E: ...") per input:
// a large file that is not DICOM makes the parser warn once per element, and
// gigabytes of warnings help nobody.
#pragma once

#include <cstdio>

namespace korva {

// While one exists, the toolkit prints at most `limit` messages; the rest
// are counted, and when it goes, one line "<n> further toolkit messages
// suppressed.\n" is written to `summary` if any were. Budgets do not nest:
// make one per input. The cap itself is installed on the toolkit's root
// logger on first use and stays for the process (the messages keep their
// toolkit format); counting is safe from several threads.
class ToolkitMessageBudget {
 public:
  explicit ToolkitMessageBudget(int limit, std::FILE* summary = stderr);
  ~ToolkitMessageBudget();
  ToolkitMessageBudget(const ToolkitMessageBudget&) = delete;
  ToolkitMessageBudget& operator=(const ToolkitMessageBudget&) = delete;

 private:
  std::FILE* summary_;
};

}  // namespace korva
