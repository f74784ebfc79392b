/*
 * Changes process-wide state for the length of a scope: the constructors save the old value and
 * the destructors put it back. Nested scopes on the same state must end in reverse order.
 */
#include "support/environment.h"

#include <cstdlib>
#include <stdexcept>

#include "ident/installpath.h"

namespace korva {

namespace test {

namespace {

void setOrUnset(const std::string& name, const std::optional<std::string>& value) {
  if (value)
    setenv(name.c_str(), value->c_str(), 1);
  else
    unsetenv(name.c_str());
}

}  // namespace

ScopedEnvironmentVariable::ScopedEnvironmentVariable(const std::string& name,
                                                     const std::optional<std::string>& value)
    : name_(name) {
  // Copied before the change, as setenv may invalidate the pointer. A variable that was unset
  // leaves saved_ empty, so the destructor unsets it again.
  if (const char* old = std::getenv(name.c_str())) saved_ = old;
  setOrUnset(name_, value);
}

ScopedEnvironmentVariable::~ScopedEnvironmentVariable() { setOrUnset(name_, saved_); }

ScopedInstallPath::ScopedInstallPath(const std::string& installDirectory)
    : savedName_(prog_name), savedPath_(prog_path) {
  // Equal length is refused too, because the terminator needs a byte.
  if (installDirectory.size() >= sizeof prog_path) throw std::length_error("install directory too long");
  vr_strncpy(prog_path, installDirectory.c_str(), sizeof prog_path);
}

ScopedInstallPath::~ScopedInstallPath() {
  prog_name = savedName_;
  vr_strncpy(prog_path, savedPath_.c_str(), sizeof prog_path);
}

}  // namespace test

}  // namespace korva
