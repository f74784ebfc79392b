/*
 * Turns the action names of profile rules into functions by a linear search of a constant table,
 * where several names can lead to the same function.
 */
#include "anon/action_table.h"

#include <strings.h>

#include "anon/actions.h"

namespace korva {

namespace {

struct NamedAction {
  const char* name;
  AnonymizeAction* action;
};

// Searched in this order.
const NamedAction kActionTable[] = {
    {"hash", hashAction},       {"del", deleteAction},   {"delete", deleteAction},
    {"remove", deleteAction},   {"dateoffset", dateOffsetAction},
    {"set", setAction},         {"keep", keepAction},    {"append", appendAction},
    {"prepend", prependAction}, {"newuid", newUidAction},
};

}  // namespace

// The name must not be null, as strcasecmp reads it; "DEL" and "Remove" both give deleteAction.
AnonymizeAction* anonymizeActionByName(const char* name) {
  for (const NamedAction& entry : kActionTable) {
    if (strcasecmp(entry.name, name) == 0) return entry.action;
  }
  return nullptr;
}

}  // namespace korva
