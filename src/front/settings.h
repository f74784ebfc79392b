// Process-wide sender settings, written while the command line is read and
// read by the single-file send.
#pragma once

#include <memory>

#include "ident/aetitle_map.h"

namespace korva {

class AnonymizeRuleset;

// Seconds allowed for the TCP connect of each association (--timeout).
extern int connect_timeout;
// Test repetition counts; 1 or less means a single send.
extern int repeat_studies;
extern int repeat_series;
extern int repeat_images;
// Write file:// targets in the input's own transfer syntax.
extern bool keep_transfer_syntax;
// Invent a patient name for every study sent.
extern bool generate_names;
// Show a progress line on standard error while sending.
extern bool verbose_progress;
// Give every file an association of its own instead of sharing one between
// consecutive files (--association-per-file).
extern bool association_per_file;
// Concurrent associations (sending processes) the files are spread over
// (--associations); 1 or less means one.
extern int concurrent_associations;
// The profile given with --anonymize (a copy of its path) and its rules;
// null when none.
extern std::unique_ptr<char[]> anonymize_profile_path;
extern std::unique_ptr<AnonymizeRuleset> anonymize_ruleset;
// Where "dcmstore://" targets are looked up; loaded at start-up.
extern AETitleMap aetitle_map;

}  // namespace korva
