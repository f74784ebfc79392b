// A study, series or image as the archive's queries see it: the store's
// index record of it, and on demand one stored file of it, with every value
// in UTF-8. Internal to the local store backend.
#pragma once

#include <memory>
#include <string>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "store/query_keys.h"

namespace korva {

class LocalStore;

class StoredEntity {
 public:
  // record: the store's response for the entity with the fields of the
  // level's record layout that will be asked for (a field it lacks is read
  // from a file); the entity takes it over. store must outlive the entity.
  StoredEntity(LocalStore& store, QueryLevel level, std::unique_ptr<DcmDataset> record);

  // The entity's whole value of tag, in UTF-8; empty when it has none. A
  // record field in plain ASCII that is shorter than its width, or full with
  // a value that cannot be longer (by the VR's limit, or a date of eight
  // digits), is taken as it is; any other value (a field that is full and
  // may have been cut, one in another character set, an attribute the index
  // does not hold) is read from a stored file of the entity, which is read
  // once for all keys.
  std::string value(const DcmTagKey& tag);

  // Hands the record back (for the store to fill with another entity's
  // fields); value() must not be asked for afterwards.
  std::unique_ptr<DcmDataset> takeRecord() { return std::move(record_); }

  const std::string& study() const { return study_; }
  const std::string& series() const { return series_; }
  const std::string& instance() const { return instance_; }

  // The stored file of one image of the entity (for a study or series the
  // first one its indexes list); empty when it has none.
  std::string filePath();

 private:
  DcmDataset* file();

  LocalStore& store_;
  QueryLevel level_;
  std::unique_ptr<DcmDataset> record_;
  std::string study_;
  std::string series_;
  std::string instance_;
  std::unique_ptr<DcmFileFormat> file_;
  bool fileTried_ = false;
};

// Runs a store query to its end, handing each response to take (which may
// keep it). level as for LocalStore::FindDataset.
template <typename Take>
void forEachStoreMatch(LocalStore& store, DcmDataset* query, const char* level, Take take);

// The first response of a store query, or null when there is none; the
// query's cursor is released either way. level as for forEachStoreMatch.
std::unique_ptr<DcmDataset> firstStoreMatch(LocalStore& store, DcmDataset* query, const char* level);

// The number of non-empty records a SERIES (study) or IMAGE (study, and
// series when not empty) query of the store lists.
int countStored(LocalStore& store, QueryLevel level, const std::string& study, const std::string& series);

}  // namespace korva

#include "store/local_store.h"

namespace korva {

template <typename Take>
void forEachStoreMatch(LocalStore& store, DcmDataset* query, const char* level, Take take) {
  void* cursor = nullptr;
  for (;;) {
    DcmDataset* response = nullptr;
    const int result = store.FindDataset(&cursor, query, &response, level);
    std::unique_ptr<DcmDataset> owned(response);
    if (result != 0) break;
    take(std::move(owned));
  }
  LocalStore::FindDatasetEnd(&cursor);
}

}  // namespace korva
