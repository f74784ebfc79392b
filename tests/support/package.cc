/*
 * Finds the built package by version and machine architecture, and unpacks it for the tests. The
 * constructor runs dpkg-deb only when the file is there; otherwise ok() stays false and the
 * temporary root stays empty.
 */
#include "support/package.h"

#include <algorithm>
#include <filesystem>

#include "support/process.h"
#include "util/version.h"

namespace korva {
namespace test {

namespace {

std::string debianArchitecture() {
  RunResult result = runProgram({"dpkg", "--print-architecture"});
  // The output ends in a newline, which would otherwise land in the package's file name.
  std::string architecture = result.standardOutput;
  while (!architecture.empty() && architecture.back() == '\n') architecture.pop_back();
  return architecture;
}

}  // namespace

std::string builtPackagePath() {
  const std::string path = std::string(KORVA_PACKAGE_DIR) + "/korva_" + korva_version() + "_" +
                           debianArchitecture() + ".deb";
  return fileExists(path) ? path : "";
}

UnpackedPackage::UnpackedPackage() : debPath_(builtPackagePath()) {
  if (debPath_.empty()) return;
  ok_ = runProgram({"dpkg-deb", "-x", debPath_, root_.path()}).exitStatus == 0;
}

std::vector<std::string> UnpackedPackage::fileList() const {
  std::vector<std::string> files;
  for (const auto& entry : std::filesystem::recursive_directory_iterator(root_.path())) {
    // is_directory() follows links, so without the second test a link to a directory would be
    // skipped as well.
    if (entry.is_directory() && !entry.is_symlink()) continue;
    files.push_back(std::filesystem::relative(entry.path(), root_.path()).string());
  }
  // The directory iterator gives no fixed order.
  std::sort(files.begin(), files.end());
  return files;
}

}  // namespace test
}  // namespace korva
