// The AE title map file: loading any bytes, and the promise that saving a
// map and loading the saved file gives back the same strings (a save that
// cannot keep it must refuse).
#include <sys/mman.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>

#include "ident/aetitle_map.h"
#include "fuzz_support.h"

using namespace korva;

namespace {

bool sameText(const char* a, const char* b) {
  if (a == nullptr || b == nullptr) return a == b;
  return std::strcmp(a, b) == 0;
}

bool sameMaps(const AETitleMap& a, const AETitleMap& b) {
  const AETitleMapEntry* x = a;
  const AETitleMapEntry* y = b;
  for (; x && y; x = x->next, y = y->next) {
    if (!sameText(x->name, y->name) || !sameText(x->aetitle, y->aetitle) || !sameText(x->address, y->address) ||
        !sameText(x->remark, y->remark))
      return false;
    const int known = AETitleMap_charstoflags("FMSGDP");
    if ((x->flags & known) != (y->flags & known)) return false;
  }
  return x == nullptr && y == nullptr;
}

int memoryFile(const uint8_t* data, size_t size) {
  const int fd = memfd_create("aetitlemap", 0);
  if (fd < 0) abort();
  if (size > 0 && write(fd, data, size) != static_cast<ssize_t>(size)) abort();
  return fd;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  const int input = memoryFile(data, size);
  AETitleMap loaded;
  AETitleMap_Create(&loaded);
  if (AETitleMap_Load_fd(&loaded, input) != 0) abort();
  close(input);

  const int saved = memoryFile(nullptr, 0);
  if (AETitleMap_Save_fd(&loaded, saved) == 0) {
    AETitleMap reloaded;
    AETitleMap_Create(&reloaded);
    if (AETitleMap_Load_fd(&reloaded, saved) != 0 || !sameMaps(loaded, reloaded)) abort();
    AETitleMap_Destroy(&reloaded);
  }
  close(saved);
  AETitleMap_Destroy(&loaded);
  return 0;
}
