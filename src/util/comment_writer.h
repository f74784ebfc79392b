// Writing "name:<TAB>value" lines, with long values split over several lines.
#pragma once

#include <cstdio>

namespace korva {

extern "C" {

// Writes `prefix` (null counts as empty), `name`, ":", a TAB and `value`,
// then a newline. A value longer than `maxlen` characters is written in
// chunks of `maxlen` characters, one line each; every line after the first
// puts "+" between prefix and name. A `maxlen` below 1 means no limit.
// When only one of name and value is null, writes prefix and the other one
// on a line. Returns 0; returns 1 and writes nothing when name and value are
// both null or the stream is null.
int write_comment_maxlen(FILE* stream, int maxlen, const char* prefix, const char* name, const char* value);

}  // extern "C"

}  // namespace korva
