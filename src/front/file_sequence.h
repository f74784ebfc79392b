// Sending a known sequence of input files one after another.
#pragma once

#include <cstddef>
#include <functional>
#include <string>
#include <vector>

namespace korva {

// Called after each file with its index in the sequence and its result.
using AfterFile = std::function<void(size_t index, int result)>;

// Sends files[first, last) in order with sendCountedFile (front/progress.h);
// while one is sent, the files after it in the range are its upcoming files
// (front/lookahead.h). Returns the OR of the results.
int sendFileRange(const std::vector<std::string>& files, size_t first, size_t last, int timeoutSeconds,
                  const char* target, const AfterFile& afterFile = nullptr);

}  // namespace korva
