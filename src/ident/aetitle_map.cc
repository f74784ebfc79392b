/*
 * Keeps the AE title map as a singly linked list in order of addition, with heap copies of all
 * strings. AETitleMap_Add is where entries come in and refuses a name already present, so the
 * lookups by name have at most one match. Load, Save and Open first settle the path, given or
 * searched for, then work on a descriptor; the text format is handled by the _fd functions. The
 * flag conversions share one letter table.
 */
#include "ident/aetitle_map.h"

#include <cctype>
#include <cstdlib>
#include <cstring>

#include <fcntl.h>
#include <unistd.h>

#include "ident/installpath.h"
#include "util/file_lock.h"

namespace korva {

const char AETitleMap_SearchList[] =
    "/etc/korva/override:share/korva/override/etc:~/.korva/etc:share/korva/etc:/etc/korva";
const char AETitleMap_FileName[] = "AETitleMap";

namespace {

struct FlagLetter {
  char letter;
  int bit;
};

// Also the order in which the letters are written.
constexpr FlagLetter kFlagLetters[] = {
    {'F', AETITLEMAP_FLAG_F}, {'M', AETITLEMAP_FLAG_M}, {'S', AETITLEMAP_FLAG_S},
    {'G', AETITLEMAP_FLAG_G}, {'D', AETITLEMAP_FLAG_D}, {'P', AETITLEMAP_FLAG_P},
};

void freeEntry(AETitleMapEntry* entry) {
  std::free(entry->name);
  std::free(entry->aetitle);
  std::free(entry->address);
  std::free(entry->remark);
  std::free(entry);
}

// Returns null with nothing leaked when any copy fails. The zeroed allocation matters: strings not
// yet copied are null, so freeEntry can release a half-built entry, and next is already null for
// the end of the list.
AETitleMapEntry* newEntry(const char* name, const char* aetitle, const char* address, int flags,
                          const char* remark) {
  auto* entry = static_cast<AETitleMapEntry*>(std::calloc(1, sizeof(AETitleMapEntry)));
  if (!entry) return nullptr;
  entry->name = strdup(name);
  entry->aetitle = strdup(aetitle);
  entry->address = strdup(address);
  entry->flags = flags;
  // An empty remark is stored as null, so a null remark is an error below only when there was text
  // to copy.
  bool hasRemark = remark && remark[0] != '\0';
  if (hasRemark) entry->remark = strdup(remark);
  if (!entry->name || !entry->aetitle || !entry->address || (hasRemark && !entry->remark)) {
    freeEntry(entry);
    return nullptr;
  }
  return entry;
}

int accessModeForOpenFlags(int flags) {
  // O_ACCMODE strips the other flags first, so O_RDWR | O_CREAT still asks for both read and write
  // access.
  switch (flags & O_ACCMODE) {
    case O_RDONLY:
      return R_OK;
    case O_WRONLY:
      return W_OK;
    case O_RDWR:
      return R_OK | W_OK;
    default:
      return F_OK;
  }
}

// The given path, or the first search-list candidate passing the access test
// (a pointer into the search's static buffer, valid until the next search).
const char* resolvePath(const char* path, int accessMode) {
  return path ? path : getfilepath(AETitleMap_SearchList, AETitleMap_FileName, accessMode);
}

}  // namespace

AETitleMap* AETitleMap_Create(AETitleMap* map) {
  *map = nullptr;
  return map;
}

void AETitleMap_Destroy(AETitleMap* map) {
  // The head moves on before its entry is freed, so next is never read from released memory and
  // the map ends up null.
  while (AETitleMapEntry* entry = *map) {
    *map = entry->next;
    freeEntry(entry);
  }
}

int AETitleMap_Add(AETitleMap* map, const char* name, const char* aetitle, const char* address, int flags,
                   const char* remark) {
  if (!name || !aetitle || !address) return -1;
  // link points at the pointer to be changed, not at an entry. After the duplicate check it rests
  // on the null at the end, which is the map itself when empty, so appending needs no special
  // case.
  AETitleMapEntry** link = map;
  for (; *link; link = &(*link)->next) {
    if (std::strcmp((*link)->name, name) == 0) return -2;
  }
  AETitleMapEntry* entry = newEntry(name, aetitle, address, flags, remark);
  if (!entry) return -1;
  *link = entry;
  return 0;
}

int AETitleMap_Del(AETitleMap* map, AETitleMapEntry* entry) {
  // Walking the links lets the first entry be removed like any other. Only addresses are compared,
  // so entry is not read until it has been found in this map.
  for (AETitleMapEntry** link = map; *link; link = &(*link)->next) {
    if (*link == entry) {
      *link = entry->next;
      freeEntry(entry);
      return 0;
    }
  }
  return -1;
}

AETitleMapEntry* AETitleMap_FindByName(const AETitleMap* map, const char* name) {
  if (!name) return nullptr;
  for (AETitleMapEntry* entry = *map; entry; entry = entry->next) {
    if (std::strcmp(entry->name, name) == 0) return entry;
  }
  return nullptr;
}

AETitleMapEntry* AETitleMap_FindByAET(const AETitleMap* map, const char* aetitle) {
  if (!aetitle) return nullptr;
  for (AETitleMapEntry* entry = *map; entry; entry = entry->next) {
    if (std::strcmp(entry->aetitle, aetitle) == 0) return entry;
  }
  return nullptr;
}

AETitleMapEntry* AETitleMap_FindByNum(const AETitleMap* map, int index) {
  if (index < 0) return nullptr;
  AETitleMapEntry* entry = *map;
  // Stops at the end of the list with entry null, so an index that is too large gives null.
  for (; entry && index > 0; --index) entry = entry->next;
  return entry;
}

const char* AETitleMap_flagstochars(int flags) {
  // One character for each table row and one for the terminator, so a letter added to the table
  // enlarges the buffer too.
  static char letters[sizeof kFlagLetters / sizeof kFlagLetters[0] + 1];
  char* end = letters;
  for (const auto& flag : kFlagLetters) {
    // Follows the table's order, not the bits' input order: 0x102 gives "MD". Bits without a
    // letter are dropped.
    if (flags & flag.bit) *end++ = flag.letter;
  }
  *end = '\0';
  return letters;
}

int AETitleMap_charstoflags(const char* letters) {
  int flags = 0;
  for (const char* c = letters ? letters : ""; *c; ++c) {
    // The cast keeps bytes above 0x7F from reaching toupper as negative values, for which its
    // behaviour is undefined.
    char upper = static_cast<char>(std::toupper(static_cast<unsigned char>(*c)));
    for (const auto& flag : kFlagLetters) {
      if (upper == flag.letter) flags |= flag.bit;
    }
  }
  return flags;
}

int AETitleMap_Load(AETitleMap* map, const char* path) {
  const char* resolved = resolvePath(path, R_OK);
  if (!resolved) return 1;
  UniqueFd fd(open(resolved, O_RDONLY | O_CLOEXEC));
  if (!fd.valid()) return 1;
  return AETitleMap_Load_fd(map, fd.get());
}

int AETitleMap_Save(const AETitleMap* map, const char* path) {
  // Only an existing file is found by the search: saving never creates a
  // map somewhere on the list that loading would not have used.
  const char* resolved = resolvePath(path, W_OK);
  if (!resolved) return -1;
  // No O_TRUNC here: the old content must survive until AETitleMap_Save_fd has formatted every
  // entry and holds the lock, and that function cuts the file to its new length itself.
  UniqueFd fd(open(resolved, O_WRONLY | O_CREAT | O_CLOEXEC, 0666));
  if (!fd.valid()) return -1;
  return AETitleMap_Save_fd(map, fd.get());
}

int AETitleMap_Open(const char* path, int flags, mode_t mode) {
  const char* resolved = resolvePath(path, accessModeForOpenFlags(flags));
  if (!resolved) return -1;
  return open(resolved, flags, mode);
}

}  // namespace korva
