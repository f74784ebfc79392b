// Process-wide sender settings, written while the command line is read and
// read by the single-file send.
#pragma once

#include <memory>
#include <string>

#include "ident/aetitle_map.h"

namespace korva {

class AnonymizeRuleset;

// Seconds allowed for the TCP connect of each association (--timeout).
extern int connect_timeout;
// Seconds allowed for association negotiation and release (--acse-timeout)
// and for each wait for a DIMSE message from the peer (--dimse-timeout).
// The defaults are far beyond what a working peer needs, even a slow
// archive writing a large object to slow disks; a stalled peer is left
// after this long.
constexpr int kDefaultAcseTimeoutSeconds = 30;
constexpr int kDefaultDimseTimeoutSeconds = 120;
extern int acse_timeout;
extern int dimse_timeout;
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
// Directories among the inputs stand for the files in them
// (--scan-directories); with recurse_directories also for those in their
// sub-directories (--recurse).
extern bool scan_directories;
extern bool recurse_directories;
// The calling AE title of every association (--aetitle).
extern std::string calling_ae_title;
// Print the run's summary at the end (--summary; --verbose prints it too).
extern bool show_summary;
// Register the toolkit's decoders, so compressed pixel data can be offered
// and written uncompressed (--decompress).
extern bool decompress_input;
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
