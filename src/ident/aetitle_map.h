// The AE title map: how to reach the DICOM application entities the system
// talks to. An in-memory singly linked list of entries, loaded from and
// saved to the text file "AETitleMap" found through a search list.
//
// File format: one entry per line (ended by '\n' or '\r'), fields
//   name  AE-title  address  flags  [remark]
// separated by whitespace when read and by one tab when written. Each field
// is one parse_getstring token of at most 127 characters (bare, "quoted with
// escapes" or 'literal'). Lines whose first four fields cannot be read are
// skipped silently; there are no comments ('#' starts an ordinary name).
// Flags are letters in any order and case (F M S G D P); other characters
// are ignored. An empty flag set is written as "-" so that the line keeps
// its fourth field.
//
// Between processes, loads take a shared and saves an exclusive advisory
// whole-file record lock and wait for it. Within a process nothing is
// thread-safe.
#pragma once

#include <sys/types.h>

#include <memory>

namespace korva {

extern "C" {

// Flag bits; no operation here interprets them, they are stored and written.
enum {
  AETITLEMAP_FLAG_F = 0x001,
  AETITLEMAP_FLAG_M = 0x002,
  AETITLEMAP_FLAG_S = 0x004,
  AETITLEMAP_FLAG_G = 0x008,
  AETITLEMAP_FLAG_D = 0x100,
  AETITLEMAP_FLAG_P = 0x200,
};

// One entity. The map owns the entry and its strings (heap copies released
// by AETitleMap_Del / AETitleMap_Destroy).
struct AETitleMapEntry {
  AETitleMapEntry* next;  // null at the end
  char* name;             // unique within the map, compared exactly
  char* aetitle;          // called AE title
  char* address;          // "host:port"
  int flags;              // AETITLEMAP_FLAG_ bits
  char* remark;           // null when absent, never ""
};

// The map: a pointer to the first entry, null when empty. Owned by the
// caller; the entries it points to are owned by the module.
typedef AETitleMapEntry* AETitleMap;

// The search list and file name used when no path is given.
extern const char AETitleMap_SearchList[];
extern const char AETitleMap_FileName[];

// Sets *map empty (without freeing anything); returns map.
AETitleMap* AETitleMap_Create(AETitleMap* map);

// Frees every entry and its strings; *map is empty afterwards.
void AETitleMap_Destroy(AETitleMap* map);

// Appends a copy of the given strings. remark null or "" means no remark.
// 0 added; -2 an entry with this name exists (nothing changes); -1 out of
// memory or a null name, AE title or address (nothing changes).
int AETitleMap_Add(AETitleMap* map, const char* name, const char* aetitle, const char* address, int flags,
                   const char* remark);

// Unlinks and frees the entry (found by pointer identity). 0 done; -1 the
// entry is not in the map.
int AETitleMap_Del(AETitleMap* map, AETitleMapEntry* entry);

// Lookups return the first match or null; entries stay valid until deleted
// or the map is destroyed. Comparisons are exact and case-sensitive.
AETitleMapEntry* AETitleMap_FindByName(const AETitleMap* map, const char* name);
AETitleMapEntry* AETitleMap_FindByAET(const AETitleMap* map, const char* aetitle);
// The entry at position index (from 0); null when negative or past the end.
AETitleMapEntry* AETitleMap_FindByNum(const AETitleMap* map, int index);

// The letters of the known flag bits in the order F M S G D P ("" for none).
// Points to a static buffer that the next call overwrites.
const char* AETitleMap_flagstochars(int flags);

// The flag bits named by the letters (either case); other characters are
// ignored; 0 for "" or null.
int AETitleMap_charstoflags(const char* letters);

// Loads the file at path (null: the first readable one on the search list)
// and appends its entries; names already in the map keep their entry.
// 0 loaded; 1 no file found, it cannot be opened, or as AETitleMap_Load_fd.
int AETitleMap_Load(AETitleMap* map, const char* path);

// Reads the open descriptor from offset 0 to the end under a shared lock
// (waits for writers). 0 read to the end; 1 the descriptor is -1, the lock
// could not be taken (nothing read), or a read error stopped the reading
// (the lines before it are loaded).
int AETitleMap_Load_fd(AETitleMap* map, int fd);

// Writes the map to the file at path (null: the first writable existing
// file on the search list), creating a missing file given by path (mode
// 0666 less umask). 0 written; -1 no writable file found, it cannot be
// opened, or as AETitleMap_Save_fd; -2 as AETitleMap_Save_fd.
int AETitleMap_Save(const AETitleMap* map, const char* path);

// Replaces the content of the descriptor (open for writing) with the map,
// under an exclusive lock (waits for readers and writers). 0 written;
// -1 the descriptor is -1, the lock could not be taken (the file is left
// untouched), or writing or truncating failed; -2 an entry could not be
// written so that loading gives back the same strings (a field over 127
// characters, or over 126 when it must be quoted, or a line over 1022
// bytes): nothing is written, the file is left untouched.
int AETitleMap_Save_fd(const AETitleMap* map, int fd);

// open(2) of path (null: the first search-list candidate that passes the
// access test implied by the access mode of flags: O_RDONLY read, O_WRONLY
// write, O_RDWR both, the fourth mode existence). The caller closes the
// result. -1 when the search finds nothing or open fails.
int AETitleMap_Open(const char* path, int flags, mode_t mode);

}  // extern "C"

// Destroys the map it owns (AETitleMap_Destroy) on every path out of the
// owner's scope; the AETitleMap variable itself must outlive the owner.
struct AETitleMapDestroyer {
  void operator()(AETitleMap* map) const { AETitleMap_Destroy(map); }
};
using AETitleMapOwner = std::unique_ptr<AETitleMap, AETitleMapDestroyer>;

}  // namespace korva
