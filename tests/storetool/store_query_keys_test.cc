// The query vocabulary end to end: every key a level lists is accepted by
// korva-store's key parsing and then restricts what the store's query of that
// level returns; keys a level does not list are refused.
#include <gtest/gtest.h>

#include <map>
#include <memory>
#include <set>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dicom/dataset_helpers.h"
#include "store/local_store.h"
#include "store/query_keys.h"
#include "storetool/store_query_keys.h"
#include "support/dicom_fixtures.h"
#include "support/files.h"

namespace korva {

using test::TempDir;
using test::makeDataset;
using test::setTag;

namespace {

using Entity = std::map<DcmTagKey, std::string>;

const QueryLevel kLevels[] = {QueryLevel::kStudy, QueryLevel::kSeries, QueryLevel::kImage};

// Two studies that differ in every study attribute.
Entity firstStudy() {
  return {{DCM_StudyInstanceUID, "1.1"},
          {DCM_PatientName, "ALPHA^ANN"},
          {DCM_PatientID, "P1"},
          {DCM_PatientBirthDate, "19700101"},
          {DCM_PatientSex, "F"},
          {DCM_StudyDate, "20040615"},
          {DCM_StudyDescription, "HEAD"},
          {DCM_StudyID, "S1"},
          {DCM_AccessionNumber, "ACC1"},
          {DCM_ReferringPhysicianName, "CURIE^MARIE"},
          {DCM_ReferringPhysicianAddress, "PARIS"},
          {DCM_ClinicalTrialSponsorName, "SPONSOR A"},
          {DCM_ClinicalTrialProtocolName, "PROTOCOL A"},
          {DCM_ClinicalTrialSiteName, "SITE A"},
          {DCM_Modality, "CT"}};
}

Entity secondStudy() {
  return {{DCM_StudyInstanceUID, "1.2"},
          {DCM_PatientName, "BETA^BOB"},
          {DCM_PatientID, "P2"},
          {DCM_PatientBirthDate, "19800202"},
          {DCM_PatientSex, "M"},
          {DCM_StudyDate, "20050716"},
          {DCM_StudyDescription, "KNEE"},
          {DCM_StudyID, "S2"},
          {DCM_AccessionNumber, "ACC2"},
          {DCM_ReferringPhysicianName, "KOCH^ROBERT"},
          {DCM_ReferringPhysicianAddress, "BERLIN"},
          {DCM_ClinicalTrialSponsorName, "SPONSOR B"},
          {DCM_ClinicalTrialProtocolName, "PROTOCOL B"},
          {DCM_ClinicalTrialSiteName, "SITE B"},
          {DCM_Modality, "MR"}};
}

Entity imageOf(Entity study, const char* series, const char* image) {
  study[DCM_SeriesInstanceUID] = series;
  study[DCM_SOPInstanceUID] = image;
  return study;
}

// The first image is the one every query asks for; each other one differs
// from it in some key of some level: its SOP instance, its series, its study.
std::vector<Entity> storedImages() {
  return {imageOf(firstStudy(), "1.1.1", "1.1.1.1"), imageOf(firstStudy(), "1.1.1", "1.1.1.2"),
          imageOf(firstStudy(), "1.1.2", "1.1.2.1"), imageOf(secondStudy(), "1.2.1", "1.2.1.1")};
}

std::string valueOf(const Entity& entity, const DcmTagKey& tag) {
  auto found = entity.find(tag);
  return found == entity.end() ? "" : found->second;
}

// The attribute that tells the matches of a level apart.
DcmTagKey identityOf(QueryLevel level) {
  switch (level) {
    case QueryLevel::kStudy:
      return DCM_StudyInstanceUID;
    case QueryLevel::kSeries:
      return DCM_SeriesInstanceUID;
    case QueryLevel::kImage:
      break;
  }
  return DCM_SOPInstanceUID;
}

std::string argumentOf(const DcmTagKey& tag, const Entity& entity) {
  return tagKeyword(tag) + "=" + valueOf(entity, tag);
}

class QueryVocabularyTest : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const Entity& image : images_) {
      auto dataset = makeDataset({{DCM_SOPClassUID, "1.2.840.10008.5.1.4.1.1.7"}});
      for (const auto& attribute : image) setTag(*dataset, attribute.first, attribute.second.c_str());
      ASSERT_EQ(store_.WriteDataset(dataset.get(), 1), kStoreOk);
    }
  }

  // A stored image that differs from `wanted` in the key's attribute but not
  // in the level's other required keys, so that only the key can exclude it.
  const Entity* imageNotMatching(QueryLevel level, const QueryKey& key, const Entity& wanted) {
    for (const Entity& image : images_) {
      if (valueOf(image, key.tag) == valueOf(wanted, key.tag)) continue;
      bool sameRequired = true;
      for (const QueryKey& other : queryKeys(level)) {
        if (other.required && other.tag != key.tag) {
          sameRequired &= valueOf(image, other.tag) == valueOf(wanted, other.tag);
        }
      }
      if (sameRequired) return &image;
    }
    return nullptr;
  }

  // The identities of the level's matches for the korva-store arguments.
  std::set<std::string> matches(QueryLevel level, const std::vector<std::string>& arguments) {
    DcmDataset query;
    std::string error;
    EXPECT_TRUE(buildStoreQuery(level, arguments, &query, &error)) << error;
    std::set<std::string> identities;
    void* handle = nullptr;
    for (int calls = 0; calls < 20; ++calls) {
      DcmDataset* response = nullptr;
      const int result = store_.FindDataset(&handle, &query, &response, queryLevelName(level));
      std::unique_ptr<DcmDataset> owned(response);
      if (result != 0) {
        EXPECT_EQ(result, 1);
        break;
      }
      const char* identity = DCMTK_getTagString(owned.get(), identityOf(level));
      identities.insert(identity ? identity : "");
    }
    EXPECT_EQ(handle, nullptr);
    return identities;
  }

  TempDir dir_;
  const std::string base_ = dir_.file("store");  // the store keeps the pointer
  LocalStore store_{base_.c_str()};
  const std::vector<Entity> images_ = storedImages();
};

TEST_F(QueryVocabularyTest, EveryKeyIsMatchedByTheLevelThatListsIt) {
  const Entity& wanted = images_.front();
  for (QueryLevel level : kLevels) {
    for (const QueryKey& key : queryKeys(level)) {
      const std::string name = std::string(queryLevelName(level)) + " " + tagKeyword(key.tag);
      const Entity* other = imageNotMatching(level, key, wanted);
      ASSERT_NE(other, nullptr) << name << ": the fixture has no image that differs in the key";
      const DcmTagKey identity = identityOf(level);
      ASSERT_NE(valueOf(*other, identity), valueOf(wanted, identity)) << name;

      std::vector<std::string> arguments = {argumentOf(key.tag, wanted)};
      for (const QueryKey& required : queryKeys(level)) {
        if (required.required && required.tag != key.tag) {
          arguments.push_back(argumentOf(required.tag, wanted));
        }
      }
      const std::set<std::string> found = matches(level, arguments);
      EXPECT_EQ(found.count(valueOf(wanted, identity)), 1u) << name << " misses its match";
      EXPECT_EQ(found.count(valueOf(*other, identity)), 0u) << name << " does not restrict";
    }
  }
}

TEST_F(QueryVocabularyTest, KeysALevelDoesNotListAreRefused) {
  for (QueryLevel level : kLevels) {
    for (QueryLevel otherLevel : kLevels) {
      for (const QueryKey& key : queryKeys(otherLevel)) {
        if (findQueryKey(level, key.tag)) continue;
        DcmDataset query;
        std::string error;
        EXPECT_FALSE(buildStoreQuery(level, {tagKeyword(key.tag) + "=1"}, &query, &error))
            << queryLevelName(level) << " " << tagKeyword(key.tag);
        EXPECT_NE(error.find("cannot be matched at"), std::string::npos) << error;
      }
    }
  }
}

}  // namespace

}  // namespace korva
