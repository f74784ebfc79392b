/*
 * Turns raw fuzz bytes into C text, lines or an argv, and hands out copies of sample DICOM files
 * that are read on first use and then kept for the whole run.
 */
#include "fuzz_support.h"

#include <memory>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"

namespace korva {
namespace fuzz {

namespace {

const char* const kSampleNames[] = {"CT_small.dcm", "MR_small.dcm", "rtplan.dcm", "test-SR.dcm",
                                    "nested_priv_SQ.dcm", "UN_sequence.dcm"};

std::vector<std::unique_ptr<DcmFileFormat>>& samples() {
  static std::vector<std::unique_ptr<DcmFileFormat>> loaded = [] {
    std::vector<std::unique_ptr<DcmFileFormat>> files;
    for (const char* name : kSampleNames) {
      auto file = std::make_unique<DcmFileFormat>();
      // A file that fails to load is skipped, so an index counts loaded files, not names: if only
      // the first fails, index 0 is MR_small.dcm.
      if (file->loadFile(test::sampleFile(name).c_str()).good()) {
        file->loadAllDataIntoMemory();
        files.push_back(std::move(file));
      }
    }
    return files;
  }();
  return loaded;
}

}  // namespace

std::string textOf(const uint8_t* data, size_t size) {
  std::string text(reinterpret_cast<const char*>(data), size);
  return text.substr(0, text.find('\0'));
}

std::vector<std::string> linesOf(const uint8_t* data, size_t size) {
  std::vector<std::string> lines;
  std::string current;
  for (size_t i = 0; i < size; ++i) {
    if (data[i] == '\n') {
      lines.push_back(current);
      current.clear();
    } else {
      current += static_cast<char>(data[i]);
    }
  }
  // Empty lines inside the input are kept: "a\n\nb" gives "a", "" and "b", while "a\n" gives just
  // "a".
  if (!current.empty()) lines.push_back(current);
  return lines;
}

ArgumentVector::ArgumentVector(const std::string& program, const std::vector<std::string>& arguments) {
  storage_.emplace_back(program.begin(), program.end());
  for (const std::string& argument : arguments) storage_.emplace_back(argument.begin(), argument.end());
  for (std::vector<char>& text : storage_) {
    // The terminator goes in before data() is taken, because push_back may move the characters.
    text.push_back('\0');
    pointers_.push_back(text.data());
  }
  pointers_.push_back(nullptr);
}

size_t sampleDatasetCount() { return samples().size(); }

// An index at or past sampleDatasetCount() makes at() throw.
void loadSampleDataset(size_t index, DcmFileFormat& file) { file = *samples().at(index); }

std::string profilePath(const std::string& name) { return std::string(KORVA_SOURCE_DIR) + "/profiles/" + name; }

}  // namespace fuzz
}  // namespace korva
