/*
 * Points descriptor 2 at a memory file, which take reads from the start and then empties for the
 * next piece.
 */
#include "front/message_capture.h"

#include <sys/mman.h>
#include <unistd.h>

#include <cstdio>
#include <iostream>

namespace korva {

bool MessageCapture::start() {
  memory_.reset(memfd_create("korva-send-messages", MFD_CLOEXEC));
  if (!memory_.valid()) return false;
  // Text buffered so far still goes to the old standard error.
  std::fflush(stderr);
  std::cerr.flush();
  return dup2(memory_.get(), STDERR_FILENO) == STDERR_FILENO;
}

std::string MessageCapture::take() {
  std::fflush(stderr);
  std::cerr.flush();
  std::string text;
  char buffer[4096];
  // Descriptor 2 shares this file's offset: rewinding it rewinds both.
  if (lseek(memory_.get(), 0, SEEK_SET) != 0) return text;
  for (ssize_t count; (count = read(memory_.get(), buffer, sizeof buffer)) > 0;) text.append(buffer, count);
  // Truncating leaves the offset where it was; without the rewind the next write would follow a
  // gap of zero bytes.
  if (ftruncate(memory_.get(), 0) == 0) lseek(memory_.get(), 0, SEEK_SET);
  return text;
}

}  // namespace korva
