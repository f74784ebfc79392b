// The version of this system: one number for all its programs and its
// package, set once in the build (the project version) and compiled in.
#pragma once

namespace korva {

// "MAJOR.MINOR.PATCH", a static string.
const char* korva_version();

}  // namespace korva
