// Reading and writing the AE title map's text format on an open descriptor.
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include <unistd.h>

#include "ident/aetitle_map.h"
#include "util/file_lock.h"
#include "util/parse.h"

namespace korva {

namespace {

constexpr size_t kLineSize = 1024;   // lines longer than 1023 bytes are split
constexpr int kFieldSize = 128;      // a field holds at most 127 characters
// Written for an empty flag set: the reader needs a fourth token, and '-' is
// no flag letter.
constexpr char kNoFlags[] = "-";

void loadLine(AETitleMap* map, char* line) {
  char name[kFieldSize], aetitle[kFieldSize], address[kFieldSize], flags[kFieldSize], remark[kFieldSize];
  char* cursor = line;
  if (parse_getstring(&cursor, name, kFieldSize, 0) != 0 || parse_getstring(&cursor, aetitle, kFieldSize, 0) != 0 ||
      parse_getstring(&cursor, address, kFieldSize, 0) != 0 || parse_getstring(&cursor, flags, kFieldSize, 0) != 0)
    return;
  if (parse_getstring(&cursor, remark, kFieldSize, 0) != 0) remark[0] = '\0';
  // A name already in the map keeps its first entry.
  AETitleMap_Add(map, name, aetitle, address, AETitleMap_charstoflags(flags), remark);
}

// Splits the descriptor's bytes into lines at '\n', '\r' and every 1023
// bytes and loads each. false when a read error stopped it.
bool loadLines(AETitleMap* map, int fd) {
  char line[kLineSize];
  size_t length = 0;
  char chunk[4096];
  for (;;) {
    ssize_t count = read(fd, chunk, sizeof chunk);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) {
      if (length > 0) {
        line[length] = '\0';
        loadLine(map, line);
      }
      return count == 0;
    }
    for (ssize_t i = 0; i < count; ++i) {
      bool endOfLine = chunk[i] == '\n' || chunk[i] == '\r';
      if (!endOfLine) line[length++] = chunk[i];
      if (endOfLine || length == kLineSize - 1) {
        line[length] = '\0';
        if (length > 0) loadLine(map, line);
        length = 0;
      }
    }
  }
}

struct FreeDeleter {
  void operator()(char* text) const { std::free(text); }
};
using EscapedText = std::unique_ptr<char, FreeDeleter>;

enum class LineResult { kWritten, kNoMemory, kUnreadable };

// True when loadLine would read the token back as text: it fits the field
// buffer (a quoted token needs a byte for its closing quote) and nothing is
// left over.
bool readsBack(const char* token, const char* text) {
  char field[kFieldSize];
  char* cursor = const_cast<char*>(token);
  return parse_getstring(&cursor, field, kFieldSize, 0) == 0 && *cursor == '\0' && std::strcmp(field, text) == 0;
}

LineResult appendEscaped(std::string& line, const char* text) {
  char* escaped = nullptr;
  if (parse_string_makeescaped(text, &escaped) != 0) return LineResult::kNoMemory;
  EscapedText owner(escaped);
  if (!readsBack(escaped, text)) return LineResult::kUnreadable;
  line += escaped;
  return LineResult::kWritten;
}

// One entry as written: escaped fields joined by tabs and a newline.
// kUnreadable when a field or the whole line is too long for the loader to
// give back the same strings.
LineResult appendEntryLine(std::string& content, const AETitleMapEntry* entry) {
  std::string line;
  const char* const fields[] = {entry->name, entry->aetitle, entry->address};
  for (const char* field : fields) {
    const LineResult result = appendEscaped(line, field);
    if (result != LineResult::kWritten) return result;
    line += '\t';
  }
  const char* letters = AETitleMap_flagstochars(entry->flags);
  line += letters[0] != '\0' ? letters : kNoFlags;
  if (entry->remark) {
    line += '\t';
    const LineResult result = appendEscaped(line, entry->remark);
    if (result != LineResult::kWritten) return result;
  }
  // The loader splits longer lines into pieces.
  if (line.size() > kLineSize - 2) return LineResult::kUnreadable;
  content += line;
  content += '\n';
  return LineResult::kWritten;
}

bool writeAll(int fd, const std::string& content) {
  size_t written = 0;
  while (written < content.size()) {
    ssize_t count = write(fd, content.data() + written, content.size() - written);
    if (count < 0 && errno == EINTR) continue;
    if (count <= 0) return false;
    written += static_cast<size_t>(count);
  }
  return true;
}

}  // namespace

int AETitleMap_Load_fd(AETitleMap* map, int fd) {
  if (fd == -1) return 1;
  FileLock lock(fd);
  if (lock.lockShared() != 0) return 1;
  lseek(fd, 0, SEEK_SET);  // a descriptor that cannot seek is read from where it stands
  return loadLines(map, fd) ? 0 : 1;
}

int AETitleMap_Save_fd(const AETitleMap* map, int fd) {
  if (fd == -1) return -1;
  // Everything that can fail without touching the file comes first.
  std::string content;
  for (const AETitleMapEntry* entry = *map; entry; entry = entry->next) {
    const LineResult result = appendEntryLine(content, entry);
    if (result == LineResult::kNoMemory) return -1;
    if (result == LineResult::kUnreadable) return -2;
  }
  FileLock lock(fd);
  if (lock.lockExclusive() != 0) return -1;
  if (lseek(fd, 0, SEEK_SET) != 0) return -1;
  if (!writeAll(fd, content)) return -1;
  if (ftruncate(fd, static_cast<off_t>(content.size())) != 0) return -1;
  return 0;
}

}  // namespace korva
