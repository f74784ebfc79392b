// Running the real korva-send in a private home directory, and comparing
// the DICOM files it writes.
#pragma once

#include <string>
#include <vector>

#include "support/files.h"
#include "support/process.h"

namespace korva {

namespace test {

// A private HOME for one sender run: its configuration lives in ~/.korva.
class SenderHome {
 public:
  SenderHome();
  const std::string& path() const { return dir_.path(); }
  std::string file(const std::string& name) const { return dir_.file(name); }
  // Writes ~/.korva/etc/AETitleMap.
  void writeAETitleMap(const std::string& content) const;
  // Points the local store at `baseDir` through ~/.korva/LocalStoreDir.
  void setLocalStoreDir(const std::string& baseDir) const;

 private:
  TempDir dir_;
};

// Runs korva-send with `args` and HOME set to `home`.
RunResult runSender(const std::vector<std::string>& args, const SenderHome& home, RunOptions options = {});

// Runs korva-send as the unprivileged user "nobody" (through setpriv), for
// faults that root's privileges would hide. The test must make the files
// and directories it uses reachable for that user.
RunResult runSenderUnprivileged(const std::vector<std::string>& args, const SenderHome& home,
                                RunOptions options = {});
// Whether runSenderUnprivileged can start the program here: false when this
// process is not root, setpriv is missing, or nobody cannot reach the build.
bool canRunSenderUnprivileged();

// Run options that feed `text` to standard input.
RunOptions withStandardInput(const std::string& text);
// Run options whose standard input is /dev/null (an empty input).
RunOptions withEmptyStandardInput();

// The transfer syntax UID named in a DICOM file's meta header ("" if none).
std::string metaTransferSyntax(const std::string& path);

// The dataset of a DICOM file, encoded afresh in `transferSyntax` (explicit
// VR little endian when empty) without group lengths or padding, so that
// two files with the same content give the same bytes whatever encoding
// they were read from. Empty when the file cannot be read or re-encoded.
std::string canonicalDataset(const std::string& path, const std::string& transferSyntax = "");

}  // namespace test

}  // namespace korva
