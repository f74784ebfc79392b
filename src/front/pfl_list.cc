#include "front/pfl_list.h"

#include <cstdio>
#include <cstring>
#include <memory>

#include "front/progress.h"
#include "front/send_file.h"
#include "util/line_reader.h"

namespace korva {

namespace {

constexpr char kPflHeader[] = "KORVA_PFL";

struct CloseUnlessStdin {
  void operator()(FILE* stream) const {
    if (stream != stdin) std::fclose(stream);
  }
};

}  // namespace

int sendPflList(const char* path, int timeoutSeconds, const char* target) {
  std::unique_ptr<FILE, CloseUnlessStdin> list(path ? std::fopen(path, "r") : stdin);
  if (!list) return kSendUnusableList;

  char line[1024];
  if (!fgets_killcrnl(line, sizeof line, list.get())) return kSendUnusableList;
  if (std::strncmp(line, kPflHeader, std::strlen(kPflHeader)) != 0) return kSendUnusableList;

  int result = kSendOk;
  while (fgets_killcrnl(line, sizeof line, list.get())) result |= sendCountedFile(line, timeoutSeconds, target);
  return result;
}

}  // namespace korva
