/*
 * Takes one file through target check, loading, anonymisation and optional decompression to its
 * delivery. An unsupported target or an unreadable input returns kSendFailed before the dataset is
 * touched. A file target takes over the dataset; a network target borrows it, and a failed
 * delivery passes it on to the fallback, whose result becomes the file's.
 */
#include "front/send_file.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcfilefo.h"

#include <cstdio>
#include <cstring>
#include <memory>
#include <utility>

#include "anon/ruleset.h"
#include "dicom/input_load.h"
#include "dicom/toolkit_messages.h"
#include "front/decompress_option.h"
#include "front/failure_reason.h"
#include "front/file_target.h"
#include "front/input_file.h"
#include "front/local_fallback.h"
#include "front/network_delivery.h"
#include "front/progress.h"
#include "front/settings.h"

namespace korva {

namespace {

constexpr char kStorePrefix[] = "dcmstore://";
constexpr char kFilePrefix[] = "file://";
// Enough to see what is wrong with a damaged file; a file of garbage would
// otherwise bring one warning per element.
constexpr int kToolkitMessagesPerFile = 30;

// The text after `prefix` when `text` starts with it, else null.
const char* afterPrefix(const char* text, const char* prefix) {
  const size_t length = std::strlen(prefix);
  // The result points into text, so it is valid only as long as text is.
  return std::strncmp(text, prefix, length) == 0 ? text + length : nullptr;
}

}  // namespace

int sendFile(const char* path, int timeoutSeconds, const char* target) {
  // The two prefixes differ, so at most one of these pointers is set, and the non-null one selects
  // the delivery path.
  const char* aeName = afterPrefix(target, kStorePrefix);
  const char* outputPath = afterPrefix(target, kFilePrefix);
  if (!aeName && !outputPath) {
    std::fprintf(stderr, "Target URI type is not supported: %s\n", target);
    noteFailureCause("the target is neither dcmstore:// nor file://");
    return kSendFailed;
  }

  if (!isReadableRegularInput(path)) return kSendFailed;
  const ToolkitMessageBudget messageBudget(kToolkitMessagesPerFile);
  DicomInput input(path);
  // Checked before load, so such a file never reaches the full parse.
  if (input.plainlyNotDicom()) {
    reportUnreadableInput(path);
    return kSendFailed;
  }
  DcmFileFormat file;
  const OFCondition loaded = input.load(file);
  if (loaded.bad()) {
    reportUnreadableInput(path);
    explainCondition("not readable as DICOM", loaded);
    return kSendFailed;
  }
  DcmDataset* dataset = file.getDataset();
  // Done before the delivery path is chosen, so the file output, the network and the local
  // fallback all get the anonymised dataset.
  if (anonymize_ruleset) anonymize_ruleset->apply(dataset);
  decompressWhenAsked(dataset);

  if (outputPath) {
    // Detaches the dataset from file, making owned its sole owner; without that both would delete
    // it. The move hands it on, so dataset must not be used after this.
    std::unique_ptr<DcmDataset> owned(file.getAndRemoveDataset());
    return writeFileTarget(std::move(owned), outputPath, input.valuesInMemory());
  }
  if (deliverOverNetwork(dataset, aeName, timeoutSeconds)) return kSendOk;
  // Gets the same dataset object, with any UIDs that test repetition put into it during delivery.
  return writeAfterFailedDelivery(dataset, aeName);
}

}  // namespace korva
