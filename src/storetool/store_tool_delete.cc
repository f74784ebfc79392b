// korva-store delete study|series|image UID...
#include <sys/stat.h>

#include <cerrno>
#include <memory>
#include <string>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dicom/dataset_helpers.h"
#include "store/local_store.h"
#include "storetool/store_tool.h"
#include "storetool/store_tool_commands.h"

namespace korva {

namespace {

struct DeleteLevel {
  const char* name;
  size_t uidCount;  // study, then series, then image UID
};

const DeleteLevel kDeleteLevels[] = {{"study", 1}, {"series", 2}, {"image", 3}};

const DeleteLevel* findDeleteLevel(const std::string& name) {
  for (const DeleteLevel& level : kDeleteLevels) {
    if (name == level.name) return &level;
  }
  return nullptr;
}

// "image 1.2.3.4.5 of study 1.2.3" from the command's arguments.
std::string describe(const DeleteLevel& level, const ToolArguments& arguments) {
  std::string text = std::string(level.name) + " " + arguments[level.uidCount];
  if (level.uidCount > 1) text += " of study " + arguments[1];
  return text;
}

bool isMissing(const OFString& path) {
  struct stat info;
  return lstat(path.c_str(), &info) != 0 && errno == ENOENT;
}

// Whether the study's series index still lists the series.
bool seriesIndexed(LocalStore& store, const char* study, const char* series) {
  DcmDataset query;
  DCMTK_Key_Add(&query, DCM_StudyInstanceUID.getGroup(), DCM_StudyInstanceUID.getElement(), study);
  DCMTK_Key_Add(&query, DCM_SeriesInstanceUID.getGroup(), DCM_SeriesInstanceUID.getElement(), series);
  void* handle = nullptr;
  DcmDataset* response = nullptr;
  const int result = store.FindDataset(&handle, &query, &response, "SERIES");
  std::unique_ptr<DcmDataset> owned(response);
  LocalStore::FindDatasetEnd(&handle);
  return result == 0;
}

}  // namespace

int storeToolDelete(LocalStore& store, const ToolArguments& arguments) {
  if (arguments.empty()) return storeToolUsageError("delete needs a level: study, series or image.");
  const DeleteLevel* level = findDeleteLevel(arguments[0]);
  if (!level) return storeToolUsageError("unknown level " + arguments[0] + "; levels: study, series, image.");
  if (arguments.size() != level->uidCount + 1) {
    return storeToolUsageError(std::string("delete ") + level->name + " takes " +
                               std::to_string(level->uidCount) + " UID(s).");
  }
  const char* uids[3] = {nullptr, nullptr, nullptr};
  for (size_t i = 0; i < level->uidCount; ++i) uids[i] = arguments[i + 1].c_str();
  const OFString path = store.GetUidPath(uids[0], uids[1], uids[2], 1);
  // The store's own rule for UIDs in paths: one path component each.
  if (path.empty()) return storeToolUsageError("a UID must not be empty, \".\", \"..\" or hold a '/'.");

  const bool imageFileMissing = uids[2] && isMissing(path);
  switch (store.DeleteFile(uids[0], uids[1], uids[2])) {
    case 0:
      return kToolOk;
    case 1:
      return storeToolFailure("nothing deleted: " + describe(*level, arguments) +
                              " is not in the store, or its index cannot be opened.");
    default:
      break;
  }
  // A stale image record (its file gone) is dropped; removing the file then
  // fails, which is no failure as long as the series did not go with it.
  if (imageFileMissing && seriesIndexed(store, uids[0], uids[1])) {
    fprintf(stderr, "korva-store: removed the record of %s; its file was already missing.\n",
            describe(*level, arguments).c_str());
    return kToolOk;
  }
  return storeToolFailure("deleting " + describe(*level, arguments) +
                          " did not complete: a file or directory could not be removed;" +
                          " see korva-store verify.");
}

}  // namespace korva
