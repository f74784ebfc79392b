// Opening files for reading or writing with transparent compression chosen
// by the file name: "*.gz" goes through gzip, "*.bz2" through bzip2, anything
// else is opened plainly. Suffixes are compared exactly and case-sensitively.
#pragma once

#include <cstdio>

namespace korva {

extern "C" {

// Opens `path` for reading. A name of at least 4 characters ending in ".gz",
// or of at least 5 ending in ".bz2", is read through `gzip -d` or `bzip2 -d`
// and *is_pipe is set to 1; every other name is opened with fopen "rb" and
// *is_pipe is set to 0. The caller closes the stream with pclose when
// *is_pipe is 1 and with fclose when it is 0; pclose then reports the
// decompressor's exit status (nonzero for data it could not decompress).
//
// Returns null (and sets *is_pipe to 0) when the path is null, the file
// cannot be opened, the program is not found through PATH, or the program
// cannot be started. Starting a program needs one free descriptor among 3
// to 9, since the system shell accepts no larger number in a redirection.
// The path is never seen by a shell. `is_pipe` may be null.
FILE* fileio_fopenloadfile(const char* path, int* is_pipe);

// Opens `path` for writing, creating or truncating it (mode 0666 before the
// umask). The same suffix rule chooses `gzip -1 -c` or `bzip2 -c`, fed
// through the returned stream, or fopen "wb". Flag, closing rule and null
// result as for fileio_fopenloadfile; a missing compression program is
// detected before the file is touched, so an existing file stays intact.
//
// A compressor that dies while the caller still writes makes further writes
// raise SIGPIPE, as with any pipe; programs that must survive this ignore
// SIGPIPE.
FILE* fileio_fopensavefile(const char* path, int* is_pipe);

}  // extern "C"

}  // namespace korva
