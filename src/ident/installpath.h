// Installation directory and configuration search lists.
//
// There is no fixed installation prefix: detect_installpath() works it out
// from the start-up name. Configuration files are then found through search
// lists, colon-separated directory entries (no escape for ':'):
//   "/dir"   an absolute directory, used unchanged;
//   "~/dir"  relative to $HOME; with HOME unset or empty, or when the result
//            would not fit, the entry yields no candidate at all;
//   ""       the installation directory itself;
//   "dir"    relative to the installation directory (also ".").
//
// The path operations return pointers into process-wide static buffers that
// the next call using the same buffer overwrites; copy a result you keep.
// Nothing here is reentrant or thread-safe.
#pragma once

#include "util/bounded_string.h"

namespace korva {

extern "C" {

// The program's file name: the start-up name after its last '/'. Points into
// the string given to detect_installpath (no copy); "" before that call.
extern const char* prog_name;

// The installation directory (at most 1023 characters), without trailing
// slashes except the one the "/bin" rule leaves ("/opt/x/bin/prog" gives
// "/opt/x/"). Empty before detect_installpath and when no directory was
// found; relative entries then resolve under "/".
extern char prog_path[1024];

// Sets prog_name and prog_path from the start-up name (argv[0]). A name
// without '/' is looked up in PATH (first executable candidate); with PATH
// unset or no candidate, prog_path keeps its value. When the program's path
// (as given, or as found in PATH) is a symbolic link, its real path is used,
// so that a link elsewhere finds the files of the installation it points
// into. A name too long for prog_path leaves it empty. A null name changes
// nothing. Always returns 0.
int detect_installpath(const char* argv0);

// $HOME + "/" + relpath (null counts as "") in the home-path buffer
// (1024 bytes, also overwritten by getfilebase). Null when HOME is unset or
// empty, or when the result would exceed 1022 characters.
char* gethomepath(const char* relpath);

// Resolves one search-list entry (null or "" = installation directory) and
// appends "/" + filename when filename is non-empty. Returns the file-base
// buffer (2048 bytes, also used by getfilepath); never null. Too long
// results are cut silently. A "~/" entry that cannot be expanded (see
// gethomepath) gives "", which names no file.
char* getfilebase(const char* entry, const char* filename);

// The first candidate, in list order, for which access(candidate, mode)
// succeeds (mode: R_OK, W_OK, X_OK, combinations, or F_OK). Returns the
// file-base buffer, or null when no candidate passes or list is null.
// Entries or candidates that would be cut are skipped rather than tested.
char* getfilepath(const char* searchlist, const char* filename, int mode);

// prog_path + "/" + entry number `index` (from 0) of the list, in the
// component buffer (1024 bytes, cut silently). Entries are never treated as
// absolute or home-relative. Null for a null list, a negative index or a
// list with fewer entries.
char* getpathcomponent(const char* searchlist, int index);

// Creates one directory level (mode 0777 less umask) unless it exists.
// 0: path is a directory afterwards; -1: it did not exist and creating it
// failed; -2: it exists but is not a directory (left alone).
int try_mkdir(const char* path);

}  // extern "C"

}  // namespace korva
