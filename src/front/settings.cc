#include "front/settings.h"

namespace korva {

int connect_timeout = 5;
int repeat_studies = 0;
int repeat_series = 0;
int repeat_images = 0;
bool keep_transfer_syntax = false;
bool generate_names = false;
bool verbose_progress = false;
char* anonymize_profile_path = nullptr;
AnonymizeRuleset* anonymize_ruleset = nullptr;
AETitleMap aetitle_map;

}  // namespace korva
