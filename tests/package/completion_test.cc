// The shipped bash completion, run by bash on simulated command lines
// against the programs and profiles of the unpacked package.
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/files.h"
#include "support/package.h"
#include "support/process.h"

namespace korva {
namespace test {
namespace {

// Sources the completion for the command line's program, runs its function
// on the line ($2) split into words ($3...; the last one being completed)
// and prints the candidates, one a line, sorted.
const char kDriver[] = R"(
source /usr/share/bash-completion/bash_completion
source "$1"
COMP_LINE=$2
COMP_POINT=${#COMP_LINE}
shift 2
COMP_WORDS=("$@")
COMP_CWORD=$((${#COMP_WORDS[@]} - 1))
function=$(complete -p "${COMP_WORDS[0]}" | sed 's/.*-F \([^ ]*\) .*/\1/')
"$function" 2>/dev/null
printf '%s\n' "${COMPREPLY[@]}" | sort
)";

class Completion : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { package_ = new UnpackedPackage; }
  static void TearDownTestSuite() {
    delete package_;
    package_ = nullptr;
  }
  void SetUp() override {
    ASSERT_TRUE(package_->ok()) << "no package in " KORVA_PACKAGE_DIR;
    ASSERT_EQ(runProgram({"mkdir", "-p", home_.file(".korva/etc")}).exitStatus, 0);
    writeFile(home_.file(".korva/etc/AETitleMap"),
              "Local\tKORVA\t127.0.0.1:11112\tFMS\nPACS\tSTORESCP\t192.0.2.1:104\tS\n");
  }

  // Words as bash splits them: a ':' is a word of its own, written in the
  // line without blanks around it.
  std::string complete(const std::vector<std::string>& words) {
    std::string line;
    for (size_t i = 0; i < words.size(); ++i) {
      const bool joined = i > 0 && (words[i] == ":" || words[i - 1] == ":");
      line += (i > 0 && !joined ? " " : "") + words[i];
    }
    std::vector<std::string> argv = {"bash", "-c", kDriver, "driver",
                                     package_->file("usr/share/bash-completion/completions/" + words[0]), line};
    argv.insert(argv.end(), words.begin(), words.end());
    RunOptions options;
    options.environment["HOME"] = home_.path();
    options.environment["PATH"] = package_->file("usr/bin") + ":/usr/bin:/bin";
    return runProgram(argv, options).standardOutput;
  }

  static UnpackedPackage* package_;
  TempDir home_;
};

UnpackedPackage* Completion::package_ = nullptr;

TEST_F(Completion, CompletesEachProgramsWords) {
  const struct {
    std::vector<std::string> words;
    const char* expected;
  } cases[] = {
      {{"korva-send", "--ver"}, "--verbose\n--version\n"},
      {{"korva-send", "--anonymize", ""}, "basic\npseudonymise\n"},
      {{"korva-send", "--ass"}, "--association-per-file\n--associations\n"},
      {{"korva-send", "--associations", ""}, "\n"},
      {{"korva-send", "--dimse-timeout", "9", "--ac"}, "--acse-timeout\n"},
      // The map's entry names after dcmstore://, less the part before the colon.
      {{"korva-send", "dcmstore", ":", "//"}, "//Local\n//PACS\n"},
      {{"korva-send", "--verbose", "dcmstore", ":", "//P"}, "//PACS\n"},
      {{"korva-store", ""}, "compact\ndelete\nfind\nverify\n"},
      {{"korva-store", "--verbose", "find", "s"}, "series\nstudy\n"},
      {{"korva-store", "find", "series", "S"}, "SeriesInstanceUID=\nStudyInstanceUID=\n"},
      {{"korva-store", "find", "study", "PatientN"}, "PatientName=\n"},
      {{"korva-store", "delete", "im"}, "image\n"},
      {{"korva-store", "verify", "--"}, "--repair\n"},
      {{"korva-storescp", "--a"}, "--aetitle\n--any-peer\n"},
      {{"korva-storescp", "--port", ""}, "\n"},
      {{"korva-storescp", "--m"}, "--mapped-only\n--max-associations\n--max-peer-connections\n"},
      {{"korva-storescp", "--log-level", "d"}, "debug\n"},
      {{"korva-store", "--log-level", "warn", "c"}, "compact\n"},
  };
  for (const auto& c : cases) {
    std::string line;
    for (const std::string& word : c.words) line += word + " ";
    SCOPED_TRACE(line);
    EXPECT_EQ(complete(c.words), c.expected);
  }
}

}  // namespace
}  // namespace test
}  // namespace korva
