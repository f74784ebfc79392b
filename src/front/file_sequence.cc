/*
 * Sends a range of files one by one, letting the lookahead name the files still to come during
 * each send; a failed file does not stop the rest.
 */
#include "front/file_sequence.h"

#include "front/lookahead.h"
#include "front/progress.h"
#include "front/send_file.h"

namespace korva {

int sendFileRange(const std::vector<std::string>& files, size_t first, size_t last, int timeoutSeconds,
                  const char* target, const AfterFile& afterFile) {
  size_t current = first;
  const UpcomingFilesScope upcoming([&](size_t ahead, std::string& path) {
    // current is captured by reference, so the answer follows the loop: with last 5 and current 2,
    // ahead 1 gives index 4 and ahead 2 gives false.
    const size_t index = current + 1 + ahead;
    if (index >= last) return false;
    path = files[index];
    return true;
  });
  int result = kSendOk;
  for (; current < last; ++current) {
    const int fileResult = sendCountedFile(files[current].c_str(), timeoutSeconds, target);
    result |= fileResult;
    if (afterFile) afterFile(current, fileResult);
  }
  return result;
}

}  // namespace korva
