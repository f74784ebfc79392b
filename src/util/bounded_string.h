// Bounded string copies into fixed-size buffers: the record fields, paths and
// parser outputs of the whole system use them so that a cut is never silent.
#pragma once

namespace korva {

extern "C" {

// strncpy into dest[size] (zero-filling), always NUL-terminated. Returns
// dest when all of src fit, null when it was cut (the cut copy stays) or
// size is 0. dest and src must not be null.
char* vr_strncpy(char* dest, const char* src, unsigned int size);

// Appends src to the text in dest, size being the whole buffer size; zero-
// fills the rest and keeps the buffer NUL-terminated. Returns dest when all
// of src was appended; null when it was cut, or when size is 0 or dest holds
// no NUL within size (then dest is unchanged).
char* vr_strncat(char* dest, const char* src, unsigned int size);

// First occurrence of needle in haystack ignoring ASCII case, or null.
// An empty needle matches at the start of haystack.
const char* vr_strcasestr(const char* haystack, const char* needle);

}  // extern "C"

}  // namespace korva
