// Temporary directories and whole-file helpers for tests.
#pragma once

#include <set>
#include <string>

namespace korva {

namespace test {

// A fresh directory under $TMPDIR (or /tmp), removed with its content on destruction.
class TempDir {
 public:
  TempDir();
  // A directory in base instead of $TMPDIR (or /tmp).
  explicit TempDir(const std::string& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;

  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

std::string readFile(const std::string& path);
void writeFile(const std::string& path, const std::string& content);
bool fileExists(const std::string& path);
// The names in a folder, hidden ones included (none when it cannot be read).
std::set<std::string> namesIn(const std::string& folder);

// Path of a sample file shipped by the pydicom package.
std::string sampleFile(const std::string& name);

}  // namespace test

}  // namespace korva
