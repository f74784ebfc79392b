#include "util/line_reader.h"

#include <cstring>

namespace korva {

namespace {

// A piece that filled the buffer may have stopped right before its line end;
// taking that end now keeps it from coming back as an extra empty line.
void consumePendingLineEnd(FILE* stream) {
  int next = std::getc(stream);
  if (next == '\r') next = std::getc(stream);
  if (next != '\n' && next != EOF) std::ungetc(next, stream);
}

void cutAt(char* text, char end) {
  if (char* found = std::strchr(text, end)) *found = '\0';
}

char* readLineSkipping(char* buffer, int size, FILE* stream, bool skipEmpty) {
  while (char* line = fgets_killcrnl(buffer, size, stream)) {
    if (line[0] != '#' && !(skipEmpty && line[0] == '\0')) return line;
  }
  return nullptr;
}

}  // namespace

extern "C" char* fgets_killcrnl(char* buffer, int size, FILE* stream) {
  if (!buffer || size < 2 || !stream) return nullptr;
  if (!std::fgets(buffer, size, stream)) return nullptr;
  size_t length = std::strlen(buffer);
  if (length == static_cast<size_t>(size - 1) && buffer[length - 1] != '\n') consumePendingLineEnd(stream);
  cutAt(buffer, '\n');
  cutAt(buffer, '\r');
  return buffer;
}

extern "C" char* fgets_nocomment_killcrnl(char* buffer, int size, FILE* stream) {
  return readLineSkipping(buffer, size, stream, false);
}

extern "C" char* fgets_nocomment_noempty_killcrnl(char* buffer, int size, FILE* stream) {
  return readLineSkipping(buffer, size, stream, true);
}

}  // namespace korva
