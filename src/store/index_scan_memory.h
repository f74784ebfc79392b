// What this process last saw of the index files it wrote into: for each
// file, the first record of each identity and the boundary after its last
// whole record, together with the file's size and change times then. A write
// into a file that nobody changed since finds its slot from memory and reads
// one record, instead of every record each time, which made filling a
// series quadratic. Any change to the file by another process or another
// program changes its size or times, and its next write reads it whole
// again; this process's own writes keep the memory in step (IndexFile).
//
// A file is told apart from a later one that reuses its inode by its birth
// time; on a file system without birth times nothing is remembered.
#pragma once

#include <sys/types.h>

#include <string>
#include <unordered_map>

namespace korva {

// The identities of an index file's records as last read or written.
struct IndexScan {
  std::unordered_map<std::string, off_t> first;  // identity text: offset of its first record
  off_t end = 0;                                 // the boundary after the last whole record
};

// The remembered scan of the open file fd, when its size and times are
// what they were when it was remembered; else null. Valid until the next
// call of these functions.
IndexScan* rememberedIndexScan(int fd);

// Remembers `scan` as the open file's content now (replacing what was
// remembered of it); the remembered copy, or null when the file cannot be
// examined or has no birth time.
IndexScan* rememberIndexScan(int fd, IndexScan scan);

// Forgets the open file (its records changed in a way a memory cannot
// follow: emptied or cut).
void forgetIndexScan(int fd);

}  // namespace korva
