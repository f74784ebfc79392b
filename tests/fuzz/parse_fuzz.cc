// The text parser family: every reader over fuzzed text, and the quoting
// round trip (what parse_string_makeescaped writes, parse_getstring reads
// back unchanged whenever it fits the buffer).
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>

#include "fuzz_support.h"
#include "util/parse.h"

namespace {

using namespace korva;

const parse_namedvalue kNames[] = {{"alpha", 1}, {"beta", 2}, {"gamma", 4}, {"ALL", 7}, {nullptr, 0}};

// Runs one reader chosen by selector at the cursor.
void readOnce(const char** cursor, unsigned selector) {
  int a = 0, b = 0, c = 0;
  int vector[16];
  int uid[5];
  double values[3];
  char buffer[16];
  switch (selector % 18) {
    case 0: parse_skipwhitespace(cursor); break;
    case 1: parse_skip_anyof(cursor, " ,;"); break;
    case 2: parse_getint_nws(cursor, &a); break;
    case 3: parse_getuint(cursor, &a); break;
    case 4: parse_getsint(cursor, &a); break;
    case 5: parse_gethex(cursor, &a); break;
    case 6: parse_getintrange(cursor, &a, &b); break;
    case 7: parse_getuid(cursor, uid); break;
    case 8: parse_getidentifier(cursor, buffer, sizeof buffer); break;
    case 9: parse_getdouble(cursor, values); break;
    case 10: parse_getvector(cursor, values); break;
    case 11: parse_getintvector(cursor, &a, &b, &c); break;
    case 12: parse_get_ef_vector(cursor, vector, selector & 1 ? -2 : 0); break;
    case 13: parse_getnamedint(cursor, &a, kNames); break;
    case 14: parse_getnamedbits(cursor, &a, kNames); break;
    case 15: parse_getbits(cursor, &a); break;
    case 16: parse_getstring(cursor, buffer, sizeof buffer, 1); break;
    default: parse_getopt(cursor, "abcx"); break;
  }
}

void checkQuotingRoundTrip(const std::string& text) {
  char* escaped = nullptr;
  if (parse_string_makeescaped(text.c_str(), &escaped) != 0) abort();
  std::unique_ptr<char, decltype(&free)> owner(escaped, free);
  // A quoted token needs a byte for its closing quote besides the terminator.
  std::string read(text.size() + 2, '\0');
  const char* cursor = escaped;
  if (parse_getstring(&cursor, read.data(), static_cast<int>(read.size()), 0) != 0) abort();
  if (std::strcmp(read.c_str(), text.c_str()) != 0 || *cursor != '\0') abort();
  // One byte too few must be reported as a cut, never read as a shorter token.
  if (!text.empty()) {
    cursor = escaped;
    if (parse_getstring(&cursor, read.data(), static_cast<int>(text.size()), 0) == 0) abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const std::string text = fuzz::textOf(data + 1, size - 1);
  const char* cursor = text.c_str();
  // The first byte chooses the sequence of readers; each step must consume
  // or stop, so bound the steps by the text's length.
  for (size_t step = 0; step <= text.size() && *cursor != '\0'; ++step) {
    readOnce(&cursor, data[0] + static_cast<unsigned>(step) * 7u);
  }
  checkQuotingRoundTrip(text);
  return 0;
}
