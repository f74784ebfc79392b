// korva-send --anonymize into a folder target, several inputs in one run:
// one file per input named by its new SOP Instance UID, no original UID left
// at any depth, references between the objects still resolving, and a name
// clash failing that input alone.
#include <gtest/gtest.h>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcsequen.h"
#include "dcmtk/dcmdata/dcuid.h"

#include <algorithm>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "support/dicom_fixtures.h"
#include "support/sender.h"
#include "support/study_files.h"

namespace korva {

using namespace test;

namespace {

// Every UI value at every depth, each value of a multi-valued element apart,
// with the keyword-free tag it sits at.
void collectUids(DcmItem& item, std::multimap<std::string, DcmTagKey>* uids) {
  for (DcmObject* object = nullptr; (object = item.nextInContainer(object)) != nullptr;) {
    if (object->ident() == EVR_SQ) {
      DcmSequenceOfItems* sequence = static_cast<DcmSequenceOfItems*>(object);
      for (unsigned long i = 0; i < sequence->card(); ++i) collectUids(*sequence->getItem(i), uids);
    } else if (object->getVR() == EVR_UI) {
      OFString value;
      for (unsigned long i = 0; static_cast<DcmElement*>(object)->getOFString(value, i).good(); ++i) {
        if (!value.empty()) uids->emplace(value.c_str(), object->getTag());
      }
    }
  }
}

// UIDs of the standard itself (classes, transfer syntaxes, coding schemes)
// name no patient and stay.
bool isStandardUid(const std::string& uid) { return uid.rfind("1.2.840.10008.", 0) == 0; }

std::string sopInstanceUid(DcmItem& item) {
  OFString value;
  item.findAndGetOFString(DCM_SOPInstanceUID, value);
  return value.c_str();
}

// Sends inputs anonymised with basic into a new folder in one run.
class AnonymizeIntoFolder : public testing::Test {
 protected:
  RunResult send(const std::vector<std::string>& inputs) {
    std::vector<std::string> args{"--anonymize", "basic", "file://" + folder() + "/"};
    args.insert(args.end(), inputs.begin(), inputs.end());
    return runSender(args, home_);
  }
  std::string folder() const { return home_.file("out"); }
  // The outputs, loaded, keyed by file name; a file whose name is not its
  // SOP Instance UID fails the test.
  std::map<std::string, std::unique_ptr<DcmFileFormat>> outputs() {
    std::map<std::string, std::unique_ptr<DcmFileFormat>> loaded;
    for (const std::string& name : namesIn(folder())) {
      std::unique_ptr<DcmFileFormat> file = loadDicomFile(folder() + "/" + name);
      if (file == nullptr) {
        ADD_FAILURE() << name << " does not load";
        continue;
      }
      EXPECT_EQ(name, sopInstanceUid(*file->getDataset()) + ".dcm");
      loaded.emplace(name, std::move(file));
    }
    return loaded;
  }

  SenderHome home_;
};

TEST_F(AnonymizeIntoFolder, RtSamplesKeepNoOriginalUidAtAnyDepth) {
  std::set<std::string> originals;
  std::vector<std::string> inputs;
  for (const char* name : {"rtplan.dcm", "rtstruct.dcm", "rtdose.dcm"}) {
    inputs.push_back(sampleFile(name));
    std::unique_ptr<DcmFileFormat> file = loadDicomFile(inputs.back());
    ASSERT_NE(nullptr, file) << name;
    std::multimap<std::string, DcmTagKey> uids;
    collectUids(*file->getDataset(), &uids);
    for (const auto& uid : uids) {
      if (!isStandardUid(uid.first)) originals.insert(uid.first);
    }
  }
  ASSERT_GE(originals.size(), 10u);  // the samples reference each other deeply

  const RunResult run = send(inputs);
  ASSERT_EQ(0, run.exitStatus) << run.standardError;
  const auto loaded = outputs();
  EXPECT_EQ(3u, loaded.size());
  for (const auto& output : loaded) {
    std::multimap<std::string, DcmTagKey> uids;
    collectUids(*output.second->getDataset(), &uids);
    for (const auto& uid : uids) {
      EXPECT_EQ(0u, originals.count(uid.first)) << output.first << " keeps " << uid.first << " at "
                                                << uid.second.toString();
    }
  }
}

// Images, a structure set drawn on them, a plan for the structure set and a
// dose for the plan, with the references each object type carries.
class ReferencingObjects : public AnonymizeIntoFolder {
 protected:
  void SetUp() override {
    for (const char* image : {"1.2.826.0.1.3680043.2.1143.9.1", "1.2.826.0.1.3680043.2.1143.9.2"}) {
      auto dataset = base(UID_CTImageStorage, image);
      setTag(*dataset, DCM_SeriesInstanceUID, kImageSeries);
      setTag(*dataset, DCM_FrameOfReferenceUID, kFrameOfReference);
      save(*dataset, image);
    }
    auto structureSet = base(UID_RTStructureSetStorage, kStructureSet);
    DcmItem* frame = nullptr;
    structureSet->findOrCreateSequenceItem(DCM_ReferencedFrameOfReferenceSequence, frame, -2);
    frame->putAndInsertString(DCM_FrameOfReferenceUID, kFrameOfReference);
    DcmItem* study = nullptr;
    frame->findOrCreateSequenceItem(DCM_RTReferencedStudySequence, study, -2);
    study->putAndInsertString(DCM_ReferencedSOPClassUID, UID_RETIRED_DetachedStudyManagementSOPClass);
    study->putAndInsertString(DCM_ReferencedSOPInstanceUID, kStudy);
    DcmItem* series = nullptr;
    study->findOrCreateSequenceItem(DCM_RTReferencedSeriesSequence, series, -2);
    series->putAndInsertString(DCM_SeriesInstanceUID, kImageSeries);
    for (const char* image : {"1.2.826.0.1.3680043.2.1143.9.1", "1.2.826.0.1.3680043.2.1143.9.2"}) {
      DcmItem* contourImage = nullptr;
      series->findOrCreateSequenceItem(DCM_ContourImageSequence, contourImage, -2);
      contourImage->putAndInsertString(DCM_ReferencedSOPClassUID, UID_CTImageStorage);
      contourImage->putAndInsertString(DCM_ReferencedSOPInstanceUID, image);
    }
    save(*structureSet, "structure-set");
    auto plan = base(UID_RTPlanStorage, kPlan);
    reference(plan.get(), DCM_ReferencedStructureSetSequence, UID_RTStructureSetStorage, kStructureSet);
    save(*plan, "plan");
    auto dose = base(UID_RTDoseStorage, "1.2.826.0.1.3680043.2.1143.9.6");
    reference(dose.get(), DCM_ReferencedRTPlanSequence, UID_RTPlanStorage, kPlan);
    save(*dose, "dose");
  }

  static std::unique_ptr<DcmDataset> base(const char* sopClass, const char* instance) {
    return makeDataset({{DCM_SOPClassUID, sopClass},
                        {DCM_SOPInstanceUID, instance},
                        {DCM_StudyInstanceUID, kStudy},
                        {DCM_SeriesInstanceUID, instance},
                        {DCM_PatientName, "Secret^Patient"},
                        {DCM_PatientID, "SECRET-ID"}});
  }
  static void reference(DcmDataset* dataset, const DcmTagKey& sequence, const char* sopClass, const char* uid) {
    DcmItem* item = nullptr;
    ASSERT_TRUE(dataset->findOrCreateSequenceItem(sequence, item, -2).good());
    item->putAndInsertString(DCM_ReferencedSOPClassUID, sopClass);
    item->putAndInsertString(DCM_ReferencedSOPInstanceUID, uid);
  }
  void save(DcmDataset& dataset, const std::string& name) {
    inputs_.push_back(input_.file(name + ".dcm"));
    DcmFileFormat file(&dataset);
    ASSERT_TRUE(file.saveFile(inputs_.back().c_str(), EXS_LittleEndianExplicit).good());
  }

  static constexpr const char* kStudy = "1.2.826.0.1.3680043.2.1143.9.10";
  static constexpr const char* kImageSeries = "1.2.826.0.1.3680043.2.1143.9.11";
  static constexpr const char* kFrameOfReference = "1.2.826.0.1.3680043.2.1143.9.12";
  static constexpr const char* kStructureSet = "1.2.826.0.1.3680043.2.1143.9.3";
  static constexpr const char* kPlan = "1.2.826.0.1.3680043.2.1143.9.4";
  TempDir input_;
  std::vector<std::string> inputs_;
};

TEST_F(ReferencingObjects, EveryReferenceResolvesToTheNewUids) {
  const RunResult run = send(inputs_);
  ASSERT_EQ(0, run.exitStatus) << run.standardError;
  const auto loaded = outputs();
  ASSERT_EQ(5u, loaded.size());

  // Each original UID must have become exactly one new UID, the same in
  // every file and at every depth.
  std::map<DcmTagKey, std::set<std::string>> byTag;
  std::set<std::string> instances, everyUid;
  for (const auto& output : loaded) {
    DcmDataset& dataset = *output.second->getDataset();
    instances.insert(sopInstanceUid(dataset));
    std::multimap<std::string, DcmTagKey> uids;
    collectUids(dataset, &uids);
    for (const auto& uid : uids) {
      everyUid.insert(uid.first);
      byTag[uid.second].insert(uid.first);
      EXPECT_EQ(std::string::npos, uid.first.find("1.2.826.0.1.3680043.2.1143.9.")) << uid.first;
    }
  }
  std::set<std::string> referencedInstances;
  for (const std::string& uid : byTag[DCM_ReferencedSOPInstanceUID]) {
    if (uid != *byTag[DCM_StudyInstanceUID].begin()) referencedInstances.insert(uid);
  }
  EXPECT_EQ(4u, referencedInstances.size());  // two images, structure set, plan
  for (const std::string& uid : referencedInstances) EXPECT_EQ(1u, instances.count(uid)) << uid;
  EXPECT_EQ(1u, byTag[DCM_StudyInstanceUID].size());
  EXPECT_EQ(1u, byTag[DCM_FrameOfReferenceUID].size());  // images and structure set alike
  // The study reference of the structure set is the new study UID.
  EXPECT_EQ(1u, byTag[DCM_ReferencedSOPInstanceUID].count(*byTag[DCM_StudyInstanceUID].begin()));
  // The images' series, the structure set's own, the plan's and the dose's:
  // a fifth would be a series reference that lost its images.
  EXPECT_EQ(4u, byTag[DCM_SeriesInstanceUID].size());
}

TEST_F(AnonymizeIntoFolder, NameClashFailsThatInputAndKeepsTheExistingFile) {
  // One run gives one original UID one new UID: the second copy clashes.
  const RunResult run = send({sampleFile("CT_small.dcm"), sampleFile("CT_small.dcm"), sampleFile("MR_small.dcm")});
  EXPECT_EQ(2, run.exitStatus);
  const auto loaded = outputs();
  ASSERT_EQ(2u, loaded.size());
  EXPECT_NE(std::string::npos, run.standardError.find("Output file exists already, not replaced: "))
      << run.standardError;
  EXPECT_NE(std::string::npos, run.standardError.find("Write to file failed.\n")) << run.standardError;
  // Both files whole, and nothing half-written left behind.
  for (const std::string& name : namesIn(folder())) EXPECT_NE('.', name[0]) << name;
}

TEST(FolderTarget, ExistingFolderWithoutSlashAndPlainCopies) {
  SenderHome home;
  TempDir folder;
  const RunResult run = runSender({"file://" + folder.path(), sampleFile("CT_small.dcm")}, home);
  ASSERT_EQ(0, run.exitStatus) << run.standardError;
  const std::unique_ptr<DcmFileFormat> original = loadDicomFile(sampleFile("CT_small.dcm"));
  ASSERT_NE(nullptr, original);
  const std::string output = folder.file(sopInstanceUid(*original->getDataset()) + ".dcm");
  EXPECT_EQ(canonicalDataset(sampleFile("CT_small.dcm")), canonicalDataset(output));
  EXPECT_EQ(1u, namesIn(folder.path()).size());

  // Without anonymisation the same input twice clashes with itself.
  const RunResult again = runSender({"file://" + folder.path() + "/", sampleFile("CT_small.dcm")}, home);
  EXPECT_EQ(2, again.exitStatus);
  EXPECT_EQ("Output file exists already, not replaced: " + output + "\nWrite to file failed.\n",
            again.standardError);
  EXPECT_EQ(canonicalDataset(sampleFile("CT_small.dcm")), canonicalDataset(output));
}

TEST(FolderTarget, ManyInputsAllArriveWholeAcrossSyncBatches) {
  // More inputs than one sync batch holds, and a clash with a file that was
  // written by the same run in an earlier batch.
  SenderHome home;
  TempDir inputs, folder;
  const std::vector<StudyFile> files = writeStudyFiles(inputs.path(), {1, 2, 70});
  ASSERT_EQ(140u, files.size());
  std::vector<std::string> args{"file://" + folder.path() + "/"};
  for (const StudyFile& file : files) args.push_back(file.path);
  args.push_back(files.front().path);
  const RunResult run = runSender(args, home);
  EXPECT_EQ(2, run.exitStatus);
  EXPECT_EQ("Output file exists already, not replaced: " + folder.file(files.front().instance + ".dcm") +
                "\nWrite to file failed.\n",
            run.standardError);
  const std::set<std::string> written = namesIn(folder.path());
  ASSERT_EQ(files.size(), written.size());  // no temporary file left beside them
  for (const StudyFile& file : files) {
    EXPECT_EQ(canonicalDataset(file.path), canonicalDataset(folder.file(file.instance + ".dcm"))) << file.path;
  }
}

TEST(FolderTarget, InputsLargerThanAWholeReadArriveWholeToo) {
  // Beyond the size read at once, values stay in the input until written;
  // a small input beside it takes the other way.
  SenderHome home;
  TempDir inputs, folder;
  std::unique_ptr<DcmDataset> large =
      makeDataset({{DCM_SOPClassUID, UID_SecondaryCaptureImageStorage},
                   {DCM_SOPInstanceUID, "1.2.826.0.1.3680043.2.1125.98.1"},
                   {DCM_PatientName, "Doe^Jane"}});
  addPixelData(*large, 9 * 1024 * 1024);
  DcmFileFormat largeFile(large.get());
  ASSERT_TRUE(largeFile.saveFile(inputs.file("large.dcm").c_str(), EXS_LittleEndianExplicit).good());
  const RunResult run =
      runSender({"file://" + folder.path() + "/", inputs.file("large.dcm"), sampleFile("CT_small.dcm")}, home);
  ASSERT_EQ(0, run.exitStatus) << run.standardError;
  EXPECT_EQ(canonicalDataset(inputs.file("large.dcm")),
            canonicalDataset(folder.file("1.2.826.0.1.3680043.2.1125.98.1.dcm")));
  const std::unique_ptr<DcmFileFormat> small = loadDicomFile(sampleFile("CT_small.dcm"));
  ASSERT_NE(nullptr, small);
  EXPECT_EQ(canonicalDataset(sampleFile("CT_small.dcm")),
            canonicalDataset(folder.file(sopInstanceUid(*small->getDataset()) + ".dcm")));
  EXPECT_EQ(2u, namesIn(folder.path()).size());
}

}  // namespace

}  // namespace korva
