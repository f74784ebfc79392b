// The action names of a profile's rule lines.
#pragma once

#include "anon/rule.h"

namespace korva {

// The action named by name, compared without regard to case; null when the
// name is not known.
AnonymizeAction* anonymizeActionByName(const char* name);

}  // namespace korva
