#include "front/settings.h"

#include "anon/ruleset.h"

namespace korva {

int connect_timeout = 5;
int acse_timeout = kDefaultAcseTimeoutSeconds;
int dimse_timeout = kDefaultDimseTimeoutSeconds;
int repeat_studies = 0;
int repeat_series = 0;
int repeat_images = 0;
bool keep_transfer_syntax = false;
bool generate_names = false;
bool verbose_progress = false;
bool scan_directories = false;
bool recurse_directories = false;
std::string calling_ae_title = "KorvaStore";
bool show_summary = false;
bool decompress_input = false;
bool association_per_file = false;
int concurrent_associations = 1;
// Defined in this order so that the rules go before the path at exit.
std::unique_ptr<char[]> anonymize_profile_path;
std::unique_ptr<AnonymizeRuleset> anonymize_ruleset;
AETitleMap aetitle_map;

}  // namespace korva
