// The rule actions, all of the AnonymizeAction type. Each works on the top
// level of the live dataset only; values are written with the VR that the
// data dictionary gives the tag, replacing an existing element.
#pragma once

#include "anon/rule.h"

namespace korva {

// Nothing; 0. Its use is to end the rule search for an element.
AnonymizeAction keepAction;
// Removes the first top-level element with the tag; 1 if there is none.
AnonymizeAction deleteAction;
// Writes the argument (empty without one) as the value, inserting the element.
AnonymizeAction setAction;
// Value then argument, written back; 1 (unchanged) when the element has no
// string value or the joined text would exceed kMaxJoinedValueLength.
AnonymizeAction appendAction;
// As appendAction with the argument first.
AnonymizeAction prependAction;
// Replaces the value by a pseudonym from the salted digest of the value; the
// argument's first token chooses "direct" (default), "name" or "keepinitials".
AnonymizeAction hashAction;
// "^"-only rules set the ruleset's dateOffset ("hash from to", "fixdate
// [MMDD]", "offset n"); any other rule moves a DA or DT value by it. A value
// that is no valid date, or would move outside the years 1 to 9999, is
// replaced by an empty value so that the original date never stays.
AnonymizeAction dateOffsetAction;

constexpr int kMaxJoinedValueLength = 10239;

// True for an action that can add an element the dataset lacks (set). Every
// other action does nothing to an absent tag, so a walk over a tag range
// need only visit the elements present.
bool anonymizeActionInserts(AnonymizeAction* action);

}  // namespace korva
