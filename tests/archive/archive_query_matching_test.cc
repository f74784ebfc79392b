// korva-storescp answering C-FIND and C-GET as the DICOM query/retrieve
// service class says, driven by the toolkit's findscu, getscu and movescu
// against a small hand-made store. Every expected answer below is worked
// out by hand from the matching rules (single value, wildcards, UID lists,
// ranges, universal matching; case-sensitive except person names).
#include <gtest/gtest.h>

#include <algorithm>
#include <map>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "support/archive.h"
#include "support/dicom_fixtures.h"

namespace korva {

using namespace test;

namespace {

// Fixture UIDs are this prefix plus study, series and instance numbers. The second image of the
// first series of study A ends in 1.1.2.
const std::string kRoot = "1.2.826.0.1.3680043.9.7781.";
// A 75-character person name: longer than any index field keeps.
const std::string kLongName = "VERYLONGFAMILYNAMEOFTHEPATIENT^GIVENNAMESTHATGOONANDON^MIDDLE^DR^THEFOURTH";

// The three UIDs repeat entries of values for easy access; the dataset that gets stored is built
// from values alone.
struct Image {
  std::string study, series, instance;
  std::map<std::string, std::string> values;  // attribute keyword -> value
};

// Studies A-F: A and B share patient PID001 (DOE^JOHN); C is Doe^Jane with
// PatientID pid001; D has the 75-character name; E and F are Müller in
// ISO_IR 100 and ISO_IR 192.
std::vector<Image> fixtureImages() {
  // The map is taken by value, so the caller gets back its own copy with the study UID added.
  auto study = [](const std::string& k, std::map<std::string, std::string> values) {
    values["StudyInstanceUID"] = kRoot + k;
    return values;
  };
  const auto a = study("1", {{"PatientName", "DOE^JOHN"}, {"PatientID", "PID001"}, {"StudyDate", "20200101"},
                             {"StudyTime", "103000"}, {"AccessionNumber", "ACC1"}, {"StudyID", "S1"},
                             {"StudyDescription", "Head CT"}, {"PatientSex", "M"}});
  // B shares its patient with A but differs in date, time and accession number. Patient queries
  // therefore count two studies, while study queries can still tell them apart.
  const auto b = study("2", {{"PatientName", "DOE^JOHN"}, {"PatientID", "PID001"}, {"StudyDate", "20210615"},
                             {"StudyTime", "143000"}, {"AccessionNumber", "ACC2"}, {"StudyID", "S2"},
                             {"StudyDescription", "Chest MR"}, {"PatientSex", "M"}});
  // This PatientID differs from that of A and B in case alone. A case-insensitive comparison of
  // IDs would merge two patients and break several expected answers.
  const auto c = study("3", {{"PatientName", "Doe^Jane"}, {"PatientID", "pid001"}, {"StudyDate", "20190310"},
                             {"StudyTime", "080000"}, {"AccessionNumber", "ACC3"}, {"StudyID", "S3"},
                             {"StudyDescription", "Knee"}, {"PatientSex", "F"}});
  // ACC40, like ACC50 and ACC60 below, has one character too many for the key ACC?, which must
  // match exactly one character after ACC.
  const auto d = study("4", {{"PatientName", kLongName}, {"PatientID", "PID004"}, {"StudyDate", "20200102"},
                             {"StudyTime", "235959"}, {"AccessionNumber", "ACC40"}, {"StudyID", "S4"}});
  // A hex escape in C++ runs on for as long as hex digits follow. Here the letter l ends it; a
  // name with a letter from a to f right after the escape would need the literal to be split.
  const auto e = study("5", {{"SpecificCharacterSet", "ISO_IR 100"}, {"PatientName", "M\xFCller^Hans"},
                             {"PatientID", "PID005"}, {"StudyDate", "20220101"}, {"AccessionNumber", "ACC50"}});
  const auto f = study("6", {{"SpecificCharacterSet", "ISO_IR 192"}, {"PatientName", "M\xC3\xBCller^Eva"},
                             {"PatientID", "PID006"}, {"StudyDate", "20220102"}, {"AccessionNumber", "ACC60"}});
  // Each UID is built from the one above it, so the series UID has to be set before the instance
  // UID. For study A with series 2 and instance 1 the result ends in 1.2.1.
  auto image = [](std::map<std::string, std::string> values, const std::string& series, const std::string& modality,
                  const std::string& seriesNumber, const std::string& instance, const std::string& number,
                  const std::string& sopClass) {
    values["SeriesInstanceUID"] = values["StudyInstanceUID"] + "." + series;
    values["Modality"] = modality;
    values["SeriesNumber"] = seriesNumber;
    values["SOPInstanceUID"] = values["SeriesInstanceUID"] + "." + instance;
    values["InstanceNumber"] = number;
    values["SOPClassUID"] = sopClass;
    return Image{values["StudyInstanceUID"], values["SeriesInstanceUID"], values["SOPInstanceUID"], values};
  };
  // Series times are given to study A alone. 103500 lies inside the range 1000-1100 used by the
  // series time query and 120000 outside it, so that query must find just the first series.
  auto withSeriesTime = [](std::map<std::string, std::string> values, const std::string& time) {
    values["SeriesDate"] = values["StudyDate"];
    values["SeriesTime"] = time;
    return values;
  };
  // Study A has three images in two series and the other studies one image each, eight in all. The
  // counts expected by the tests follow from this list. C has modality SEG but the secondary
  // capture SOP class, so the two attributes cannot be mistaken for each other.
  return {
      image(withSeriesTime(a, "103500"), "1", "CT", "1", "1", "1", UID_CTImageStorage),
      image(withSeriesTime(a, "103500"), "1", "CT", "1", "2", "2", UID_CTImageStorage),
      image(withSeriesTime(a, "120000"), "2", "RTDOSE", "2", "1", "1", UID_RTDoseStorage),
      image(b, "1", "MR", "1", "1", "1", UID_MRImageStorage),
      image(c, "1", "SEG", "5", "1", "3", UID_SecondaryCaptureImageStorage),
      image(d, "1", "OT", "1", "1", "1", UID_SecondaryCaptureImageStorage),
      image(e, "1", "OT", "1", "1", "1", UID_SecondaryCaptureImageStorage),
      image(f, "1", "OT", "1", "1", "1", UID_SecondaryCaptureImageStorage),
  };
}

std::string uidOf(const std::string& k) { return kRoot + k; }

// Several values come back joined by backslashes, as in CT\RTDOSE. A missing attribute and an
// empty one both give an empty string, so tests that care about presence use tagExists instead.
std::string valueIn(DcmDataset* dataset, const DcmTagKey& tag) {
  OFString value;
  dataset->findAndGetOFStringArray(tag, value);
  return value.c_str();
}

class ArchiveQueryMatching : public ::testing::Test {
 protected:
  // The archive is started and filled once for the whole suite. That works because the tests query
  // and retrieve but never store, so they can run in any order.
  static void SetUpTestSuite() {
    inputs_ = new TempDir;
    ArchiveSetup setup;
    // FINDSCU may query and nothing more; GETSCU also has M, which covers retrieval. The storescu
    // run below uses its default title, which is not in this map, and relies on unmapped callers
    // being allowed to store.
    setup.aeTitleMap = aeTitleMapLine("Finder", "FINDSCU", "127.0.0.1:1", "F") +
                       aeTitleMapLine("Getter", "GETSCU", "127.0.0.1:1", "FM");
    service_ = startArchive(setup).release();
    // Leaves stored_ false and storeLog_ null. SetUp then fails every test on its first assertion,
    // and deleting the null pointers at the end does no harm.
    if (!service_) return;
    std::vector<std::string> argv = {"storescu", "-v", "-aec", "KORVA", "127.0.0.1",
                                     std::to_string(service_->peer().port())};
    int n = 0;
    for (const Image& image : fixtureImages()) {
      DcmFileFormat file;
      DcmDataset* dataset = file.getDataset();
      for (const auto& [keyword, value] : image.values) {
        // The keyword must be a data dictionary name, since the tag is looked up there.
        DcmTag byName;
        DcmTag::findTagFromName(keyword.c_str(), byName);
        dataset->putAndInsertString(byName, value.c_str());
      }
      const std::string path = inputs_->file("image" + std::to_string(n++) + ".dcm");
      // Saving derives the file's meta header from the SOP class and instance UIDs in the dataset,
      // so every image must have both.
      file.saveFile(path.c_str(), EXS_LittleEndianExplicit);
      argv.push_back(path);
    }
    // All images go out in one storescu run, so one exit status covers the whole fixture.
    const RunResult run = runTool(argv);
    stored_ = run.exitStatus == 0;
    storeLog_ = new std::string("storescu status " + std::to_string(run.exitStatus) + "\n" + run.standardOutput + run.standardError);
  }
  static void TearDownTestSuite() {
    delete service_;
    delete inputs_;
    delete storeLog_;
  }
  // The order matters: storeLog_ is set whenever service_ is, so it may be dereferenced once the
  // first assertion has passed.
  void SetUp() override {
    ASSERT_TRUE(service_) << "the archive did not start";
    ASSERT_TRUE(stored_) << *storeLog_ << service_->log();
  }

  // The responses of one findscu run, each as its dataset.
  static std::vector<std::unique_ptr<DcmFileFormat>> find(const std::string& model,
                                                          const std::vector<std::string>& keys,
                                                          const std::vector<std::string>& extra = {}) {
    // With -X findscu writes each response as a file into its working directory. A fresh directory
    // for each call keeps the responses of earlier queries out of the result.
    TempDir work;
    std::vector<std::string> argv = {"findscu", model, "-aet", "FINDSCU", "-X"};
    argv.insert(argv.end(), extra.begin(), extra.end());
    for (const auto& key : keys) argv.insert(argv.end(), {"-k", key});
    argv.insert(argv.end(), {"-aec", "KORVA", "127.0.0.1", std::to_string(service_->peer().port())});
    const RunResult run = runTool(argv, work.path());
    // ASSERT_EQ would not compile here, as it needs a function returning void. A query without
    // matches must also end with status 0.
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    std::vector<std::unique_ptr<DcmFileFormat>> responses;
    for (const auto& path : listFiles(work.path())) responses.push_back(loadDicomFile(path));
    return responses;
  }

  // The values of tag in the responses, sorted.
  static std::vector<std::string> values(const std::vector<std::unique_ptr<DcmFileFormat>>& responses,
                                         const DcmTagKey& tag) {
    std::vector<std::string> result;
    for (const auto& response : responses) result.push_back(valueIn(response->getDataset(), tag));
    // Responses may come in any order, so both sides of a comparison are sorted. The order is by
    // byte, which puts PID001 before pid001; expected lists must follow it.
    std::sort(result.begin(), result.end());
    return result;
  }

  static TempDir* inputs_;
  static ArchiveService* service_;
  static bool stored_;
  static std::string* storeLog_;
};

TempDir* ArchiveQueryMatching::inputs_ = nullptr;
ArchiveService* ArchiveQueryMatching::service_ = nullptr;
bool ArchiveQueryMatching::stored_ = false;
std::string* ArchiveQueryMatching::storeLog_ = nullptr;

struct FindCase {
  const char* name;
  const char* model;  // findscu's -S (study root) or -P (patient root)
  // An entry with a value is a matching key; a bare keyword is sent empty and asks for the
  // attribute to be returned.
  std::vector<std::string> keys;
  DcmTagKey answerKey;
  // Duplicates stay in the list, one value for each response. The patient root series query
  // expects PID001 twice because study A has two series.
  std::vector<std::string> expected;  // sorted
};

TEST_F(ArchiveQueryMatching, EachLevelAndModelMatchesByTheStandardsRules) {
  const std::string a = uidOf("1"), b = uidOf("2"), c = uidOf("3"), d = uidOf("4"), e = uidOf("5"), f = uidOf("6");
  // Series a1 holds the two CT images and a2 the single RTDOSE image.
  const std::string a1 = a + ".1", a2 = a + ".2";
  // Some answers traced: the date range 20200101-20201231 takes in A (20200101, on the boundary)
  // and D (20200102). The open range up to 20191231 leaves just C (20190310). PatientName=D* at
  // PATIENT level gives two answers, not three, because A and B are one patient, and D's own name
  // begins with V. PID001 has four instances: three in A and one in B.
  const FindCase cases[] = {
      // STUDY level, both models.
      {"? wildcard inside a name", "-S", {"QueryRetrieveLevel=STUDY", "PatientName=DOE^J?HN", "StudyInstanceUID"}, DCM_StudyInstanceUID, {a, b}},
      {"* wildcards inside a name", "-S", {"QueryRetrieveLevel=STUDY", "PatientName=D*E^J*N", "StudyInstanceUID"}, DCM_StudyInstanceUID, {a, b}},
      {"person names ignore case", "-S", {"QueryRetrieveLevel=STUDY", "PatientName=doe^j*", "StudyInstanceUID"}, DCM_StudyInstanceUID, {a, b, c}},
      {"IDs are case-sensitive", "-S", {"QueryRetrieveLevel=STUDY", "PatientID=pid001", "StudyInstanceUID"}, DCM_StudyInstanceUID, {c}},
      {"UID list", "-S", {"QueryRetrieveLevel=STUDY", "StudyInstanceUID=" + a + "\\" + c}, DCM_StudyInstanceUID, {a, c}},
      {"study time range", "-S", {"QueryRetrieveLevel=STUDY", "StudyTime=100000-110000", "StudyInstanceUID"}, DCM_StudyInstanceUID, {a}},
      {"study date range", "-S", {"QueryRetrieveLevel=STUDY", "StudyDate=20200101-20201231", "StudyInstanceUID"}, DCM_StudyInstanceUID, {a, d}},
      {"open date range", "-S", {"QueryRetrieveLevel=STUDY", "StudyDate=-20191231", "StudyInstanceUID"}, DCM_StudyInstanceUID, {c}},
      {"? in an accession number", "-S", {"QueryRetrieveLevel=STUDY", "AccessionNumber=ACC?", "StudyInstanceUID"}, DCM_StudyInstanceUID, {a, b, c}},
      {"description is case-sensitive", "-S", {"QueryRetrieveLevel=STUDY", "StudyDescription=*EAD*", "StudyInstanceUID"}, DCM_StudyInstanceUID, {}},
      {"description contains", "-S", {"QueryRetrieveLevel=STUDY", "StudyDescription=*ead*", "StudyInstanceUID"}, DCM_StudyInstanceUID, {a}},
      {"modality of a series", "-S", {"QueryRetrieveLevel=STUDY", "ModalitiesInStudy=RTDOSE", "StudyInstanceUID"}, DCM_StudyInstanceUID, {a}},
      {"modality list", "-S", {"QueryRetrieveLevel=STUDY", "ModalitiesInStudy=MR\\SEG", "StudyInstanceUID"}, DCM_StudyInstanceUID, {b, c}},
      {"modalities returned whole", "-S", {"QueryRetrieveLevel=STUDY", "StudyInstanceUID=" + a, "ModalitiesInStudy"}, DCM_ModalitiesInStudy, {"CT\\RTDOSE"}},
      {"name returned whole", "-S", {"QueryRetrieveLevel=STUDY", "PatientID=PID004", "PatientName"}, DCM_PatientName, {kLongName}},
      {"related series", "-S", {"QueryRetrieveLevel=STUDY", "StudyInstanceUID=" + a, "NumberOfStudyRelatedSeries"}, DCM_NumberOfStudyRelatedSeries, {"2"}},
      {"related instances", "-S", {"QueryRetrieveLevel=STUDY", "StudyInstanceUID=" + a, "NumberOfStudyRelatedInstances"}, DCM_NumberOfStudyRelatedInstances, {"3"}},
      {"universal", "-S", {"QueryRetrieveLevel=STUDY", "PatientName=*", "StudyInstanceUID"}, DCM_StudyInstanceUID, {a, b, c, d, e, f}},
      {"patient root study", "-P", {"QueryRetrieveLevel=STUDY", "PatientID=PID001", "StudyID=S2", "StudyInstanceUID"}, DCM_StudyInstanceUID, {b}},
      // PATIENT level: one answer per patient.
      {"one answer per patient", "-P", {"QueryRetrieveLevel=PATIENT", "PatientName=D*", "PatientID"}, DCM_PatientID, {"PID001", "pid001"}},
      {"patient's studies", "-P", {"QueryRetrieveLevel=PATIENT", "PatientID=PID001", "NumberOfPatientRelatedStudies"}, DCM_NumberOfPatientRelatedStudies, {"2"}},
      {"patient's instances", "-P", {"QueryRetrieveLevel=PATIENT", "PatientID=PID001", "NumberOfPatientRelatedInstances"}, DCM_NumberOfPatientRelatedInstances, {"4"}},
      // SERIES level.
      {"modality", "-S", {"QueryRetrieveLevel=SERIES", "StudyInstanceUID=" + a, "Modality=RTDOSE", "SeriesInstanceUID"}, DCM_SeriesInstanceUID, {a2}},
      {"modality returned whole", "-S", {"QueryRetrieveLevel=SERIES", "StudyInstanceUID=" + a, "SeriesNumber=2", "Modality"}, DCM_Modality, {"RTDOSE"}},
      {"segmentation", "-S", {"QueryRetrieveLevel=SERIES", "StudyInstanceUID=" + c, "Modality"}, DCM_Modality, {"SEG"}},
      {"series time range", "-S", {"QueryRetrieveLevel=SERIES", "StudyInstanceUID=" + a, "SeriesTime=1000-1100", "SeriesInstanceUID"}, DCM_SeriesInstanceUID, {a1}},
      {"series instances", "-S", {"QueryRetrieveLevel=SERIES", "StudyInstanceUID=" + a, "Modality=CT", "NumberOfSeriesRelatedInstances"}, DCM_NumberOfSeriesRelatedInstances, {"2"}},
      {"patient root series carry the patient", "-P", {"QueryRetrieveLevel=SERIES", "PatientID=PID001", "StudyInstanceUID=" + a, "SeriesInstanceUID"}, DCM_PatientID, {"PID001", "PID001"}},
      {"another patient's study", "-P", {"QueryRetrieveLevel=SERIES", "PatientID=PID004", "StudyInstanceUID=" + a, "SeriesInstanceUID"}, DCM_SeriesInstanceUID, {}},
      // IMAGE level.
      {"instance number", "-S", {"QueryRetrieveLevel=IMAGE", "StudyInstanceUID=" + a, "SeriesInstanceUID=" + a1, "InstanceNumber=2", "SOPInstanceUID"}, DCM_SOPInstanceUID, {a1 + ".2"}},
      {"SOP class across the study", "-S", {"QueryRetrieveLevel=IMAGE", "StudyInstanceUID=" + a, "SOPClassUID=" UID_RTDoseStorage, "SOPInstanceUID"}, DCM_SOPInstanceUID, {a2 + ".1"}},
      {"instance list", "-P", {"QueryRetrieveLevel=IMAGE", "PatientID=PID001", "StudyInstanceUID=" + a, "SeriesInstanceUID=" + a1, "SOPInstanceUID=" + a1 + ".1\\" + a1 + ".2"}, DCM_SOPInstanceUID, {a1 + ".1", a1 + ".2"}},
      {"SOP class returned", "-S", {"QueryRetrieveLevel=IMAGE", "StudyInstanceUID=" + c, "SOPClassUID"}, DCM_SOPClassUID, {UID_SecondaryCaptureImageStorage}},
  };
  for (const FindCase& one : cases) {
    SCOPED_TRACE(one.name);
    // Whole lists are compared, so a missing answer, an extra one and a repeated one all fail. An
    // empty expected list means no response may come back.
    EXPECT_EQ(values(find(one.model, one.keys), one.answerKey), one.expected);
  }
}

TEST_F(ArchiveQueryMatching, EveryRequestedKeyComesBackInEveryResponse) {
  // The fixture sets no Rows, BodyPartExamined or SeriesDescription. These keys must still come
  // back, if only as empty elements, while PatientName must carry its value although it lies above
  // the SERIES level.
  const auto responses = find("-S", {"QueryRetrieveLevel=SERIES", "StudyInstanceUID=" + uidOf("2"), "Rows",
                                     "BodyPartExamined", "SeriesDescription", "PatientName"});
  // Fatal, because the next line reads the first response.
  ASSERT_EQ(responses.size(), 1u);
  DcmDataset* response = responses[0]->getDataset();
  for (const DcmTagKey& tag : {DCM_Rows, DCM_BodyPartExamined, DCM_SeriesDescription, DCM_PatientName})
    EXPECT_TRUE(response->tagExists(tag)) << DcmTag(tag).getTagName();
  EXPECT_EQ(valueIn(response, DCM_PatientName), "DOE^JOHN");
}

TEST_F(ArchiveQueryMatching, NamesMatchAcrossCharacterSetsAndComeBackInUtf8) {
  const std::string utf8Name = "M\xC3\xBC*";
  const std::string latin1Name = "M\xFC*";
  // The pair type is spelled out because a braced list of plain braces gives the loop no type to
  // deduce.
  for (const auto& [charset, key] : {std::pair<std::string, std::string>{"ISO_IR 100", latin1Name},
                                     std::pair<std::string, std::string>{"ISO_IR 192", utf8Name}}) {
    SCOPED_TRACE(charset);
    // The character set key tells the archive how to read the bytes of the name. The single byte
    // FC is u-umlaut in ISO_IR 100 but not valid UTF-8, so comparing raw bytes could never find
    // both patients.
    const auto responses = find("-S", {"QueryRetrieveLevel=STUDY", "SpecificCharacterSet=" + charset,
                                       "PatientName=" + key, "PatientID"});
    // The extra parentheses keep the preprocessor from splitting the macro argument at the comma
    // inside the braces.
    EXPECT_EQ(values(responses, DCM_PatientID), (std::vector<std::string>{"PID005", "PID006"}));
    for (const auto& response : responses) {
      EXPECT_EQ(valueIn(response->getDataset(), DCM_SpecificCharacterSet), "ISO_IR 192");
    }
    // Names and IDs are sorted separately, so positions do not pair up: Eva comes first here but
    // is PID006. Hans was stored in ISO_IR 100 and must come back converted to UTF-8.
    EXPECT_EQ(values(responses, DCM_PatientName),
              (std::vector<std::string>{"M\xC3\xBCller^Eva", "M\xC3\xBCller^Hans"}));
  }
}

TEST_F(ArchiveQueryMatching, GetRetrievesEachLevelOnTheSameAssociation) {
  const std::string a = uidOf("1");
  // The counts narrow with the level: PID001 has three images in A and one in B, making four; A
  // alone has three, its CT series two, and a single instance one.
  const struct {
    const char* name;
    const char* model;
    std::vector<std::string> keys;
    size_t files;
  } cases[] = {
      {"patient", "-P", {"QueryRetrieveLevel=PATIENT", "PatientID=PID001"}, 4},
      {"study", "-S", {"QueryRetrieveLevel=STUDY", "StudyInstanceUID=" + a}, 3},
      {"series", "-S", {"QueryRetrieveLevel=SERIES", "StudyInstanceUID=" + a, "SeriesInstanceUID=" + a + ".1"}, 2},
      {"image", "-P", {"QueryRetrieveLevel=IMAGE", "PatientID=PID001", "StudyInstanceUID=" + a,
                       "SeriesInstanceUID=" + a + ".2", "SOPInstanceUID=" + a + ".2.1"}, 1},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // A new directory for each case, since the check counts files and would otherwise include
    // those of the case before.
    TempDir received;
    // The images return over getscu's own association, so the map needs no destination entry for
    // it, unlike the move in the test further down.
    std::vector<std::string> argv = {"getscu", "-v", c.model, "-aet", "GETSCU", "-aec", "KORVA", "-od", received.path()};
    for (const auto& key : c.keys) argv.insert(argv.end(), {"-k", key});
    argv.insert(argv.end(), {"127.0.0.1", std::to_string(service_->peer().port())});
    const RunResult run = runTool(argv);
    EXPECT_EQ(run.exitStatus, 0) << run.standardError;
    EXPECT_EQ(listFiles(received.path()).size(), c.files) << run.standardError << service_->log();
  }
}

// The file below directory holding the SOP instance, or "".
std::string fileOfInstance(const std::string& directory, const std::string& sopInstance) {
  // Looks inside the files rather than at their names, as naming is up to the receiver. A file
  // that cannot be loaded is skipped.
  for (const std::string& path : listFiles(directory)) {
    auto file = loadDicomFile(path);
    if (file && valueIn(file->getDataset(), DCM_SOPInstanceUID) == sopInstance) return path;
  }
  return "";
}

// Compressed images, each sent by storescu in its own syntax (storescu can
// neither compress nor decompress, so the archive must accept that syntax),
// go to a destination that takes every syntax but prefers explicit little
// endian: each must arrive as stored, on a context of its own, element for
// element as it was sent.
TEST(ArchiveRetrieval, CompressedImagesArriveAsStoredAtADestinationPreferringLittleEndian) {
  TempDir work;
  // This input is made on the spot by encoding an uncompressed sample. The assertion after it is
  // fatal because the last case depends on the file.
  const std::string nearLossless = work.file("jpeg_ls_near_lossless.dcm");
  // SC_rgb_jpeg_dcmd.dcm is uncompressed (a decompressed JPEG), 8-bit RGB as near-lossless coding needs.
  const RunResult made = runTool({"dcmcjpls", "+en", sampleFile("SC_rgb_jpeg_dcmd.dcm"), nearLossless});
  ASSERT_EQ(made.exitStatus, 0) << made.standardError;
  // The destination has to be running before the map is written, because its address goes into the
  // DEST line.
  std::unique_ptr<DicomPeer> destination = startStoreScp("DEST", {"+xa"});
  ASSERT_TRUE(destination);
  ArchiveSetup setup;
  setup.aeTitleMap = aeTitleMapLine("Mover", "MOVESCU", "127.0.0.1:1", "FM") +
                     aeTitleMapLine("Dest", "DEST", destination->address());
  std::unique_ptr<ArchiveService> service = startArchive(setup);
  ASSERT_TRUE(service);
  const std::string port = std::to_string(service->peer().port());
  const struct {
    std::string file;
    const char* transferSyntax;
    const char* storescuProposal;  // the default syntax of that kind, beside the uncompressed ones
  } cases[] = {
      {sampleFile("SC_rgb_jpeg_dcmtk.dcm"), "1.2.840.10008.1.2.4.50", "-xy"},          // JPEG baseline
      {sampleFile("SC_rgb_jpeg_gdcm.dcm"), "1.2.840.10008.1.2.4.70", "-xs"},           // JPEG lossless, SV1
      {sampleFile("MR_small_jpeg_ls_lossless.dcm"), "1.2.840.10008.1.2.4.80", "-xt"},  // JPEG-LS lossless
      {nearLossless, "1.2.840.10008.1.2.4.81", "-xu"},                                  // JPEG-LS near-lossless
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.transferSyntax);
    // Checks the input itself: a sample in another syntax would make the rest of the case prove
    // nothing about this one.
    ASSERT_EQ(metaTransferSyntax(c.file), c.transferSyntax);
    const RunResult stored = runTool({"storescu", "-v", c.storescuProposal, "-aec", "KORVA", "127.0.0.1", port, c.file});
    ASSERT_EQ(stored.exitStatus, 0) << stored.standardError << service->log();
    auto original = loadDicomFile(c.file);
    ASSERT_TRUE(original);
    DcmDataset* dataset = original->getDataset();
    const std::string instance = valueIn(dataset, DCM_SOPInstanceUID);
    // At IMAGE level the study, series and instance UIDs together name one image, so images stored
    // by earlier cases are not sent again.
    const RunResult moved = runTool(
        {"movescu", "-v", "-S", "-aet", "MOVESCU", "-aem", "DEST", "-aec", "KORVA", "-k", "QueryRetrieveLevel=IMAGE",
         "-k", "StudyInstanceUID=" + valueIn(dataset, DCM_StudyInstanceUID), "-k",
         "SeriesInstanceUID=" + valueIn(dataset, DCM_SeriesInstanceUID), "-k", "SOPInstanceUID=" + instance,
         "127.0.0.1", port});
    EXPECT_EQ(moved.exitStatus, 0) << moved.standardError;
    // The exit status is not enough, since movescu can end with 0 although nothing was moved. The
    // final response is printed because of -v.
    EXPECT_NE(moved.standardError.find("Received Final Move Response (Success)"), std::string::npos)
        << moved.standardError;
    // The destination keeps the images of all cases, so the one just moved is found by its
    // instance UID.
    const std::string arrived = fileOfInstance(destination->storageDirectory(), instance);
    ASSERT_FALSE(arrived.empty()) << service->log();
    EXPECT_EQ(metaTransferSyntax(arrived), c.transferSyntax);
    const std::string expected = canonicalDataset(c.file, c.transferSyntax);
    // Without this check two empty results would compare equal and the test would pass without
    // having compared anything.
    ASSERT_FALSE(expected.empty());
    // The comparison is done outside the macro, so a mismatch does not print both complete
    // datasets.
    EXPECT_TRUE(canonicalDataset(arrived, c.transferSyntax) == expected);
  }
}

}  // namespace

}  // namespace korva
