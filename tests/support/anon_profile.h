// Rulesets built in code for the anonymiser's tests.
#pragma once

#include <initializer_list>
#include <string>

#include "anon/ruleset.h"

namespace korva {

namespace test {

// A ruleset with the given rule lines (each must parse) and salt.
AnonymizeRuleset rulesetOf(std::initializer_list<const char*> lines, const char* salt = "");

// Path of a profile shipped in the source tree's profiles/, by name.
std::string shippedProfilePath(const std::string& name);

}  // namespace test

}  // namespace korva
