#include "fuzz_support.h"

#include <memory>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcistrmb.h"

// The toolkit allocates an element's declared length before its value
// arrives. The archive's association processes bound their address space,
// so there a huge declared length fails the read instead of taking the
// memory. Here the bound is lower, yet far above any input: a value longer
// than the input cannot arrive, so the read fails all the same, without the
// fuzzer spending its time on memory that is never used.
extern "C" const char* __asan_default_options() {
  return "allocator_may_return_null=1:max_allocation_size_mb=64";
}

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
  if (!current.empty()) lines.push_back(current);
  return lines;
}

ArgumentVector::ArgumentVector(const std::string& program, const std::vector<std::string>& arguments) {
  storage_.emplace_back(program.begin(), program.end());
  for (const std::string& argument : arguments) storage_.emplace_back(argument.begin(), argument.end());
  for (std::vector<char>& text : storage_) {
    text.push_back('\0');
    pointers_.push_back(text.data());
  }
  pointers_.push_back(nullptr);
}

size_t sampleDatasetCount() { return samples().size(); }

void loadSampleDataset(size_t index, DcmFileFormat& file) { file = *samples().at(index); }

std::unique_ptr<DcmDataset> receivedDataset(const uint8_t* data, size_t size) {
  if (size < 1) return nullptr;
  const E_TransferSyntax syntax = data[0] % 2 ? EXS_LittleEndianImplicit : EXS_LittleEndianExplicit;
  DcmInputBufferStream stream;
  stream.setBuffer(data + 1, static_cast<offile_off_t>(size - 1));
  stream.setEos();
  auto dataset = std::make_unique<DcmDataset>();
  dataset->transferInit();
  const OFCondition read = dataset->read(stream, syntax, EGL_noChange);
  dataset->transferEnd();
  if (read.bad()) return nullptr;
  return dataset;
}

std::string profilePath(const std::string& name) { return std::string(KORVA_SOURCE_DIR) + "/profiles/" + name; }

}  // namespace fuzz
}  // namespace korva
