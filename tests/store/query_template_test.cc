// Study query templates and matching rules: pattern comparison, date ranges,
// building templates from queries, the catalogue filter and the record test.
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "store/local_store.h"
#include "support/dicom_fixtures.h"
#include "support/files.h"

namespace korva {

using test::TempDir;
using test::makeDataset;
using test::readFile;

namespace {

// Follows a study query from its keys to the decision about a stored study. studyDataMakeTemplate
// turns the keys into a compact filter template and a text template; studyHashCompare tests the
// first against catalogue entries, and studyDataMatches tests the second against full records with
// the pattern rules of matchValue. The filter compares letter sets, a UID hash, modality bits and
// date ranges, so it can rule a study out but cannot confirm the text. The record test leaves
// dates to the filter, so both steps are needed for a full answer.
uint32_t letters(const char* set) {
  uint32_t bits = 0;
  // A takes bit 1 and Z bit 26, so "ABC" gives 2 + 4 + 8 = 14. The order and repetition of letters
  // are lost. The argument must consist of capitals, since other characters would shift by a wrong
  // amount.
  for (const char* p = set; *p; ++p) bits |= 1u << (*p - 'A' + 1);
  return bits;
}

using Keys = std::vector<test::TagValue>;

// Adds keys one at a time so that the list can come from a table row; an empty list gives a query
// without any keys.
std::unique_ptr<DcmDataset> datasetOf(const Keys& keys) {
  auto dataset = makeDataset({});
  for (const test::TagValue& key : keys) test::setTag(*dataset, key.tag, key.value);
  return dataset;
}

// The lengths come from strlen, so this wrapper covers the pattern rules but not fields without a
// terminator. As with strcmp, zero means a match.
int match(const char* value, const char* pattern) {
  return matchValue(value, static_cast<unsigned>(strlen(value)), pattern,
                    static_cast<unsigned>(strlen(pattern)));
}

// A star is a wildcard at the start or end of a pattern and an ordinary character in between, so
// "A*C" does not match "ABC". A question mark and a backslash are ordinary too. Case is ignored
// for ASCII letters but not for bytes such as 0xE4 and 0xC4.
TEST(MatchValueTest, PatternRules) {
  struct Case {
    const char* value;
    const char* pattern;
    bool matches;
  };
  const Case cases[] = {
      {"ABCD^E", "ABC*", true},   {"XABC", "ABC*", false},   {"abcd", "ABC*", true},
      {"AB", "ABC*", false},      {"ABCD", "*BC*", true},    {"xbcx", "*BC*", true},
      {"BX", "*BC*", false},      {"", "**", true},          {"anything", "**", true},
      {"", "*", true},            {"text", "*", true},       {"", "", true},
      {"yz", "*xyz", false},      {"WXYZ", "*xyz", true},    {"XYZW", "*xyz", false},
      {"AB", "ab", true},         {"ABC", "ab", false},      {"A", "ab", false},
      {"A?C", "a?c", true},       {"ABC", "A?C", false},     {"A*C", "A*C", true},
      {"ABC", "A*C", false},      {"A\\B", "A\\B", true},    {"A", "A\\B", false},
      {"\xe4x", "\xc4X", false},  {"[x]", "[X]", true},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(match(c.value, c.pattern) == 0, c.matches) << c.value << " vs " << c.pattern;
  }
}

TEST(MatchValueTest, FieldsEndAtTheirWidthWithoutTerminator) {
  // Neither this array nor the pattern below has a terminator, so a comparison that relied on one
  // would run past the end. With width 3 the same bytes count as "ABC".
  const char full[4] = {'A', 'B', 'C', 'D'};  // a field filled to its width
  EXPECT_EQ(matchValue(full, 4, "abcd", 4), 0);
  EXPECT_EQ(matchValue(full, 3, "abc", 3), 0);
  EXPECT_EQ(matchValue(full, 4, "abcdX", 4), 0) << "the pattern ends at its width";
  const char pattern[3] = {'*', 'C', 'D'};
  EXPECT_EQ(matchValue(full, 4, pattern, 3), 0);
}

class DateRangeTest : public ::testing::Test {
 protected:
  TempDir dir;
  LocalStore store{dir.path().c_str()};
};

// The text is split at the hyphen, and each side is read as a number up to its first non-digit,
// which is why "2004.01.01" gives 2004. A missing side opens the range to 0 or 99991231. Text
// without digits, such as "abc", gives 0 for both bounds, unlike an empty value.
TEST_F(DateRangeTest, RangesBecomeInclusiveBounds) {
  struct Case {
    const char* range;
    uint32_t from, to;
  };
  const Case cases[] = {
      {"20040101-20041231", 20040101, 20041231}, {"-20031231", 0, 20031231},
      {"20040101-", 20040101, 99991231},         {"20040615", 20040615, 20040615},
      {"*", 0, 99991231},                        {"", 0, 99991231},
      {"-", 0, 99991231},                        {"2004*", 2004, 2004},
      {"2004.01.01-2004.12.31", 2004, 2004},     {"abc", 0, 0},
  };
  for (const Case& c : cases) {
    // Starting at 1, which no case expects, shows that both bounds are written even when the
    // result is 0.
    uint32_t from = 1, to = 1;
    store.dateRangeHash(c.range, &from, &to);
    EXPECT_EQ(from, c.from) << c.range;
    EXPECT_EQ(to, c.to) << c.range;
  }
}

class TemplateTest : public ::testing::Test {
 protected:
  studyhash_template hashOf(const Keys& keys) {
    auto query = datasetOf(keys);
    // Starting from the empty template gives fields without a key their neutral value, which later
    // lets such a field accept any entry.
    studyhash_template hash = kEmptyStudyHashTemplate;
    studydata_template data = {};
    store.studyDataMakeTemplate(query.get(), &hash, &data);
    return hash;
  }
  std::string templateField(const studydata_template& data, const DcmTagKey& tag) {
    // The tag must belong to the template layout, because the field found is used without a check.
    const RecordField* field = findRecordField(kStudyTemplateLayout, tag);
    return fixedFieldText(data.bytes + field->offset, field->width);
  }

  TempDir dir;
  LocalStore store{dir.path().c_str()};
};

TEST_F(TemplateTest, KeysFillTheFilterTemplate) {
  const studyhash_template empty = hashOf({{DCM_QueryRetrieveLevel, "STUDY"},
                                           {DCM_PatientName, ""},
                                           {DCM_StudyDate, ""},
                                           {DCM_StudyInstanceUID, ""}});
  // Keys with empty values ask for the attribute without restricting it, so the template must
  // equal the untouched one in every byte.
  EXPECT_EQ(memcmp(&empty, &kEmptyStudyHashTemplate, sizeof empty), 0);

  const studyhash_template full = hashOf({{DCM_StudyInstanceUID, "1.2.3"},
                                          {DCM_PatientName, "ABC*"},
                                          {DCM_StudyDescription, "head"},
                                          {DCM_ReferringPhysicianName, "Z"},
                                          {DCM_PatientBirthDate, "19700101-19801231"},
                                          {DCM_StudyDate, "20040615"},
                                          {DCM_Modality, "MR"}});
  EXPECT_EQ(full.uidHash, 0x89B6E7E2u);
  // The star adds no bit, and the lower-case "head" below gives the same bits as capitals, so the
  // filter ignores case as matchValue does.
  EXPECT_EQ(full.pnBits, letters("ABC"));
  EXPECT_EQ(full.descBits, letters("HEAD"));
  EXPECT_EQ(full.rphyBits, letters("Z"));
  EXPECT_EQ(full.birthFrom, 19700101u);
  EXPECT_EQ(full.birthTo, 19801231u);
  EXPECT_EQ(full.studyFrom, 20040615u);
  EXPECT_EQ(full.studyTo, 20040615u);
  EXPECT_EQ(full.modBits, 0x2u);
  // A modality without a bit of its own leaves the mask at zero, which the filter takes as no
  // restriction.
  EXPECT_EQ(hashOf({{DCM_Modality, "SR"}}).modBits, 0u);
}

TEST_F(TemplateTest, KeysFillTheTextTemplateAtTheirWidths) {
  const std::string longName(200, 'N');
  auto query = makeDataset({{DCM_PatientName, longName.c_str()},
                            {DCM_PatientSex, "F"},
                            {DCM_Modality, "CT"},
                            {DCM_ClinicalTrialSiteName, "Site*"}});
  studydata_template data = {};
  // A null filter template is accepted, and the text template alone is filled. The 200-character
  // name is cut to its field width of 128.
  store.studyDataMakeTemplate(query.get(), nullptr, &data);
  EXPECT_EQ(templateField(data, DCM_PatientName), longName.substr(0, 128));
  EXPECT_EQ(templateField(data, DCM_PatientSex), "F");
  EXPECT_EQ(templateField(data, DCM_ClinicalTrialSiteName), "Site*");
  // The modality is read at its own offset constant and as two raw bytes.
  EXPECT_EQ(std::string(data.bytes + kStudyTemplateModalityOffset, 2), "CT");
  EXPECT_EQ(templateField(data, DCM_PatientID), "");
}

// Zero lets an entry pass and 1 rejects it. Letter bits pass when the entry has every bit of the
// query: "abc*" needs A, B and C, which ABCDE covers, while "ABX*" lacks X. For modalities one
// common bit is enough, so 0x3 meets 0x2 and 0x1 does not. A UID gets no wildcard treatment, hence
// the rejection of "1.2.3*".
TEST_F(TemplateTest, FilterChecks) {
  // The additional bit 30 lies above the letters and must not disturb the name comparison.
  const studyhash live = {letters("ABCDE") | 0x40000000, letters("HEAD"), letters("SMITH"),
                          19700101, 20040615, 0x3, 0x89B6E7E2};
  studyhash deleted = live;
  deleted.pnBits |= kStudyDeletedFlag;
  studyhash undated = live;
  // A day of zero means that no date is stored, and such an entry passes any range. Days are
  // numbers like 20040615, so their numeric order is the calendar order.
  undated.birthDay = 0;
  undated.studyDay = 0;
  studyhash ctOnly = live;
  ctOnly.modBits = 0x1;

  struct Case {
    const char* name;
    const studyhash* entry;
    Keys keys;
    int expected;
  };
  const Case cases[] = {
      {"no keys", &live, {}, 0},
      {"deleted", &deleted, {}, 1},
      {"uid", &live, {{DCM_StudyInstanceUID, "1.2.3"}}, 0},
      {"other uid", &live, {{DCM_StudyInstanceUID, "1.2.4"}}, 1},
      {"uid wildcard", &live, {{DCM_StudyInstanceUID, "1.2.3*"}}, 1},
      {"name bits", &live, {{DCM_PatientName, "abc*"}}, 0},
      {"name bit missing", &live, {{DCM_PatientName, "ABX*"}}, 1},
      {"description bit missing", &live, {{DCM_StudyDescription, "neck"}}, 1},
      {"physician bits", &live, {{DCM_ReferringPhysicianName, "*mit*"}}, 0},
      {"physician bit missing", &live, {{DCM_ReferringPhysicianName, "Jones"}}, 1},
      {"modality shared", &live, {{DCM_Modality, "MR"}}, 0},
      {"modality not shared", &ctOnly, {{DCM_Modality, "MR"}}, 1},
      {"unknown modality", &ctOnly, {{DCM_Modality, "SR"}}, 0},
      {"study date inside", &live, {{DCM_StudyDate, "20040101-20041231"}}, 0},
      {"study date bounds inclusive", &live, {{DCM_StudyDate, "20040615-20040615"}}, 0},
      {"study date before", &live, {{DCM_StudyDate, "20040616-"}}, 1},
      {"study date after", &live, {{DCM_StudyDate, "-20040614"}}, 1},
      {"no study date", &undated, {{DCM_StudyDate, "20050101"}}, 0},
      {"birth date outside", &live, {{DCM_PatientBirthDate, "19800101-"}}, 1},
      {"no birth date", &undated, {{DCM_PatientBirthDate, "19800101-"}}, 0},
  };
  for (const Case& c : cases) {
    const studyhash_template query = hashOf(c.keys);
    EXPECT_EQ(store.studyHashCompare(c.entry, &query), c.expected) << c.name;
  }
}

TEST_F(TemplateTest, DeletedEntryIsRejectedBeforeAnyOtherCheck) {
  const std::string logPath = dir.file("trace.log");
  FILE* stream = fopen(logPath.c_str(), "w");
  ASSERT_NE(stream, nullptr);
  store.setLogfile(stream);
  store.setVerbosity(5);
  // The UID hash equals that of the query, so the deleted flag is the one reason left for the
  // rejection. The trace then shows that the UID check was not reached.
  const studyhash deleted = {kStudyDeletedFlag, 0, 0, 0, 0, 0, 0x89B6E7E2};
  const studyhash_template query = hashOf({{DCM_StudyInstanceUID, "1.2.3"}});
  EXPECT_EQ(store.studyHashCompare(&deleted, &query), 1);
  // The store gives up the stream before it is closed, and closing flushes the trace for reading.
  store.setLogfile(nullptr);
  fclose(stream);
  const std::string trace = readFile(logPath);
  EXPECT_NE(trace.find("Check Del\n"), std::string::npos);
  EXPECT_EQ(trace.find("Check UID"), std::string::npos);
}

// Uses the layout of stored records, which is separate from the template layout used by
// templateField. The record starts zeroed, so attributes not listed count as empty.
studydata recordOf(std::initializer_list<test::TagValue> values) {
  studydata record = {};
  for (const test::TagValue& value : values) {
    const RecordField* field = findRecordField(kStudyDataLayout, value.tag);
    putFixedField(record.bytes + field->offset, field->width, value.value);
  }
  return record;
}

// The keys of a query must all match, so one wrong accession number outweighs a correct patient
// ID. An empty stored study ID fails against "S1", whereas the filter lets a missing date pass.
// The study date key of 1999 does not exclude the 2004 record, since dates are not compared here.
TEST_F(TemplateTest, RecordTest) {
  const studydata stored = recordOf({{DCM_StudyInstanceUID, "1.2.3"},
                                     {DCM_PatientName, "ABCD^E"},
                                     {DCM_PatientID, "P1"},
                                     {DCM_PatientSex, "F"},
                                     {DCM_AccessionNumber, "ACC1"},
                                     {DCM_StudyDate, "20040615"},
                                     {DCM_ClinicalTrialSiteName, "North Site"}});
  struct Case {
    const char* name;
    Keys keys;
    bool matches;
  };
  const Case cases[] = {
      {"no keys", {}, true},
      {"prefix", {{DCM_PatientName, "abc*"}}, true},
      {"prefix elsewhere", {{DCM_PatientName, "BCD*"}}, false},
      {"all keys", {{DCM_PatientID, "p1"}, {DCM_PatientSex, "f"}, {DCM_AccessionNumber, "ACC1"}}, true},
      {"one key fails", {{DCM_PatientID, "P1"}, {DCM_AccessionNumber, "ACC2"}}, false},
      {"empty stored field", {{DCM_StudyID, "S1"}}, false},
      {"trial site suffix", {{DCM_ClinicalTrialSiteName, "*site"}}, true},
      {"dates are left to the filter", {{DCM_StudyDate, "19990101"}}, true},
      {"uid exact", {{DCM_StudyInstanceUID, "1.2.3"}}, true},
      {"uid longer", {{DCM_StudyInstanceUID, "1.2.3.4"}}, false},
  };
  for (const Case& c : cases) {
    auto query = datasetOf(c.keys);
    studydata_template data = {};
    store.studyDataMakeTemplate(query.get(), nullptr, &data);
    EXPECT_EQ(studyDataMatches(&stored, &data), c.matches) << c.name;
  }
  // A zeroed record is rejected even by a template without keys, which accepts the stored record
  // in the first case. Blank slots in the catalogue data therefore do not count as studies.
  const studydata empty = {};
  const studydata_template anything = {};
  EXPECT_FALSE(studyDataMatches(&empty, &anything));
}

}  // namespace

}  // namespace korva
