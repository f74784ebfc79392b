/*
 * Makes uniquely named directories for tests, and reads, writes and lists files. Failing to make a
 * directory throws, while readFile() and writeFile() give no sign of trouble: a file that cannot
 * be opened reads as empty.
 */
#include "support/files.h"

#include <dirent.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace korva {

namespace test {

namespace {

std::string temporaryBase() {
  const char* base = std::getenv("TMPDIR");
  // An empty TMPDIR counts as unset; otherwise the directory would be made directly under the
  // root.
  return base && *base ? base : "/tmp";
}

}  // namespace

TempDir::TempDir() : TempDir(temporaryBase()) {}

TempDir::TempDir(const std::string& base) {
  std::string pattern = base + "/korva-test-XXXXXX";
  // mkdtemp() replaces the X's in place, so pattern holds the real name only after this call.
  if (!mkdtemp(pattern.data())) throw std::runtime_error("mkdtemp failed");
  path_ = pattern;
}

TempDir::~TempDir() {
  // With an error code, remove_all() reports failures without throwing out of the destructor.
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

std::string readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream content;
  content << in.rdbuf();
  return content.str();
}

void writeFile(const std::string& path, const std::string& content) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << content;
}

bool fileExists(const std::string& path) { return std::filesystem::exists(path); }

std::set<std::string> namesIn(const std::string& folder) {
  std::set<std::string> names;
  DIR* directory = opendir(folder.c_str());
  if (directory == nullptr) return names;
  while (const dirent* entry = readdir(directory)) {
    const std::string name = entry->d_name;
    if (name != "." && name != "..") names.insert(name);
  }
  closedir(directory);
  return names;
}

std::string sampleFile(const std::string& name) { return std::string(KORVA_SAMPLE_FILES_DIR) + "/" + name; }

}  // namespace test

}  // namespace korva
