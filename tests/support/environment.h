// Guards for process-wide state that tests change: environment variables
// and the detected installation directory. Each restores the old value.
#pragma once

#include <optional>
#include <string>

namespace korva {

namespace test {

// Sets (or, with std::nullopt, unsets) one environment variable for its lifetime.
class ScopedEnvironmentVariable {
 public:
  ScopedEnvironmentVariable(const std::string& name, const std::optional<std::string>& value);
  ~ScopedEnvironmentVariable();
  ScopedEnvironmentVariable(const ScopedEnvironmentVariable&) = delete;
  ScopedEnvironmentVariable& operator=(const ScopedEnvironmentVariable&) = delete;

 private:
  std::string name_;
  std::optional<std::string> saved_;
};

// Saves prog_name and prog_path and puts them back on destruction; the
// constructor sets prog_path to the given directory.
class ScopedInstallPath {
 public:
  explicit ScopedInstallPath(const std::string& installDirectory = "");
  ~ScopedInstallPath();
  ScopedInstallPath(const ScopedInstallPath&) = delete;
  ScopedInstallPath& operator=(const ScopedInstallPath&) = delete;

 private:
  const char* savedName_;
  std::string savedPath_;
};

}  // namespace test

}  // namespace korva
