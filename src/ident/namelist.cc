#include "ident/namelist.h"

#include <cstdlib>

#include "ident/namelist_data.h"

namespace korva {

namespace {

const char kEmptyName[] = "";

struct NameListEntry {
  const char *const *names;
  const int *count;
};

// Indexed by list number; slot 0 is no list.
const NameListEntry kNameLists[] = {
    {nullptr, nullptr},
    {KVNamelistFirstnames, &KVNamelistFirstnamesCount},
    {KVNamelistSurnames, &KVNamelistSurnamesCount},
};
const int kNameListCount = sizeof(kNameLists) / sizeof(kNameLists[0]);

bool isValidList(int list) {
  return list >= 1 && list < kNameListCount;
}

// ASCII only: std::toupper depends on the locale and is undefined for the
// negative values that bytes above 0x7F have as plain char.
unsigned char asciiUpper(char c) {
  unsigned char byte = static_cast<unsigned char>(c);
  return byte >= 'a' && byte <= 'z' ? byte - 'a' + 'A' : byte;
}

// Callers pass non-negative indexes; converting keeps a negative one inside
// the list instead of producing a negative position.
int positionIn(int index, int length) {
  return static_cast<int>(static_cast<unsigned>(index) %
                          static_cast<unsigned>(length));
}

int drawIndex() {
  return static_cast<int>(random());
}

}  // namespace

extern "C" {

const char *const *KVNamelistGetList(int list) {
  return isValidList(list) ? kNameLists[list].names : nullptr;
}

int KVNamelistGetLen(int list) {
  return isValidList(list) ? *kNameLists[list].count : 0;
}

const char *KVNamelistGetIndexed(int list, int index) {
  int length = KVNamelistGetLen(list);
  if (length <= 0) return kEmptyName;
  return kNameLists[list].names[positionIn(index, length)];
}

const char *KVNamelistGetIndexedWithInitial(int list, int index,
                                            char initial) {
  int length = KVNamelistGetLen(list);
  if (length <= 0) return kEmptyName;
  const char *const *names = kNameLists[list].names;
  unsigned char wanted = asciiUpper(initial);

  // Only the first run of matching entries counts; the lists keep each
  // initial in one block.
  int start = 0;
  while (start < length && asciiUpper(names[start][0]) != wanted) ++start;
  if (start == length) return kEmptyName;
  int end = start + 1;
  while (end < length && asciiUpper(names[end][0]) == wanted) ++end;

  return names[start + positionIn(index, end - start)];
}

const char *KVNamelistGetRandom(int list) {
  return KVNamelistGetIndexed(list, drawIndex());
}

const char *KVNamelistGetRandomWithInitial(int list, char initial) {
  return KVNamelistGetIndexedWithInitial(list, drawIndex(), initial);
}

}  // extern "C"

}  // namespace korva
