// The Debian package that the build made (the CTest fixture runs cpack
// first), unpacked into a temporary root for the tests to look at and run.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"

namespace korva {
namespace test {

// Path of package/korva_<version>_<architecture>.deb in the build tree;
// empty when it is missing.
std::string builtPackagePath();

class UnpackedPackage {
 public:
  // Unpacks builtPackagePath() with dpkg-deb -x; ok() says whether that worked.
  UnpackedPackage();
  bool ok() const { return ok_; }
  const std::string& debPath() const { return debPath_; }
  const std::string& root() const { return root_.path(); }
  // `path` inside the unpacked root ("usr/bin/korva-send").
  std::string file(const std::string& path) const { return root_.file(path); }
  // Every file and symbolic link below the root, relative to it, sorted.
  std::vector<std::string> fileList() const;

 private:
  std::string debPath_;
  TempDir root_;
  bool ok_ = false;
};

}  // namespace test
}  // namespace korva
