// Pseudonyms of the "hash" action.
#include <gtest/gtest.h>

#include <string>

#include "anon/actions.h"
#include "anon/profile_digest.h"
#include "anon/ruleset.h"
#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdatset.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "ident/namelist.h"
#include "ident/uid.h"
#include "support/anon_profile.h"

namespace korva {

namespace {

using test::rulesetOf;
using testing::internal::CaptureStderr;
using testing::internal::GetCapturedStderr;

// Runs the hash action on one element at a time and compares the pseudonym it writes back with
// known or recomputed values. A test gives a tag, a value, a rule line and a salt to hash(), which
// fills dataset_, parses the line into a ruleset and calls the action directly, so the tag range
// and VR list of the line play no part. hashed() also demands that the action returned 0 and reads
// the new value back through value(). dataset_ lives for one test, so later calls in a test see
// the elements left by earlier ones.
class HashActionTest : public testing::Test {
 protected:
  // Puts value at tag, hashes it with the rule line and salt, and returns the
  // action's result; the new value is then in value(tag).
  int hash(const DcmTagKey& tag, const char* value, const char* line = "0000,0000 * hash", const char* salt = "") {
    // A null value inserts nothing, which is how a test presents an absent tag; an empty string
    // inserts an element without a value.
    if (value != nullptr) {
      EXPECT_TRUE(dataset_.putAndInsertString(tag, value).good());
    }
    AnonymizeRuleset ruleset = rulesetOf({line}, salt);
    // The rule is a reference into ruleset.rules, so the ruleset has to stay in scope until the
    // action returns.
    const AnonymizeRule& rule = ruleset.rules[0];
    return rule.action(&ruleset, &rule, &dataset_, tag);
  }
  std::string value(const DcmTagKey& tag) {
    const char* text = nullptr;
    if (dataset_.findAndGetString(tag, text).bad()) return "<absent>";
    // An element without a value gives a null pointer; it becomes an empty string and stays
    // distinct from an absent tag.
    return text ? text : "";
  }
  std::string hashed(const DcmTagKey& tag, const char* value, const char* line = "0000,0000 * hash",
                     const char* salt = "") {
    EXPECT_EQ(0, hash(tag, value, line, salt));
    // The parameter hides the member function of the same name, hence this->.
    return this->value(tag);
  }

  DcmDataset dataset_;
};

// With an empty salt the digest of "abc" is SHA-1 of "abc".
TEST_F(HashActionTest, DirectValuesByVr) {
  // Base64 of the 20 digest bytes takes 28 characters; AE and SH hold at most 16, which is Base64
  // of the first 12 bytes. The number 910072233 is digest word 0: the bytes a9 99 3e 36 read
  // little-endian give 0x363e99a9.
  const struct {
    DcmTagKey tag;
    const char* expected;
  } cases[] = {
      {DCM_StudyDate, "19411007"},                     // DA
      {DCM_StudyTime, "061106"},                       // TM
      {DCM_AcquisitionDateTime, "19411007061106"},     // DT
      {DCM_PatientAge, "046Y"},                        // AS
      {DCM_InstanceNumber, "910072233"},               // IS
      {DCM_PatientWeight, "910072233"},                // DS
      {DCM_RetrieveAETitle, "qZk+NkcGgWq6PiVx"},       // AE
      {DCM_AccessionNumber, "qZk+NkcGgWq6PiVx"},       // SH
      {DCM_PatientID, "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},  // LO
      {DCM_PatientName, "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},  // PN
      {DCM_AdditionalPatientHistory, "qZk+NkcGgWq6PiVxeFDCbJzQ2J0="},  // LT
  };
  for (const auto& c : cases) {
    EXPECT_EQ(c.expected, hashed(c.tag, "abc")) << c.tag.toString();
  }
  // The last three components are digest words 0, 1 and 2.
  EXPECT_EQ(std::string(oid_get_root()) + ".2.1.4.910072233.1786840647.1898266298",
            hashed(DCM_SOPInstanceUID, "abc"));
  EXPECT_EQ("qZk+NkcGgWq6PiVxeFDCbJzQ2J0=", hashed(DCM_PatientID, "abc", "0000,0000 * hash DIRECT"));
}

TEST_F(HashActionTest, UnknownMethodMeansDirect) {
  CaptureStderr();
  EXPECT_EQ("046Y", hashed(DCM_PatientAge, "abc", "0000,0000 * hash shuffle"));
  EXPECT_EQ("unknown hash rule method shuffle\n", GetCapturedStderr());
}

TEST_F(HashActionTest, VrsWithoutPseudonymAndAbsentTagsStayUnchanged) {
  EXPECT_EQ(1, hash(DCM_Modality, "CT"));
  EXPECT_EQ("CT", value(DCM_Modality));
  EXPECT_EQ(1, hash(DCM_PatientName, nullptr));
  EXPECT_EQ("<absent>", value(DCM_PatientName));
  // Both name methods return 1 for an LO element and leave it alone, although the direct method
  // replaces the same value.
  EXPECT_EQ(1, hash(DCM_PatientID, "abc", "0000,0000 * hash name"));
  EXPECT_EQ("abc", value(DCM_PatientID));
  EXPECT_EQ(1, hash(DCM_PatientID, "abc", "0000,0000 * hash keepinitials"));
  EXPECT_EQ("abc", value(DCM_PatientID));
}

TEST_F(HashActionTest, EmptyValueHashesLikeTheSaltAlone) {
  // The digest runs over the salt followed by the value, so both calls hash the same six bytes; LO
  // and PN both show the whole digest, which makes the results comparable.
  EXPECT_EQ(hashed(DCM_PatientID, "pepper"), hashed(DCM_PatientName, "", "0000,0000 * hash", "pepper"));
}

// Words 0 and 1 of SHA-1 of "abc", modulo the list lengths, index the
// surnames and the first names (entries 273 and 3051 with lists of 1240 and
// 8436 names).
TEST_F(HashActionTest, NameMethodPicksFromTheNameLists) {
  const std::string surname = KVNamelistGetList(2)[910072233 % KVNamelistGetLen(2)];
  const std::string firstName = KVNamelistGetList(1)[1786840647 % KVNamelistGetLen(1)];
  EXPECT_EQ(surname + "^" + firstName, hashed(DCM_PatientName, "abc", "0000,0000 * hash Name"));
}

TEST_F(HashActionTest, RepeatableForOneSaltDifferentForAnother) {
  const char* const lines[] = {"0000,0000 * hash", "0000,0000 * hash name", "0000,0000 * hash keepinitials"};
  // hash() inserts the original name anew before each run, so no run hashes an earlier pseudonym.
  // John and Jane share an initial, so under keepinitials the difference has to come from the
  // digest of the whole name.
  for (const char* line : lines) {
    SCOPED_TRACE(line);
    const std::string first = hashed(DCM_PatientName, "Doe^John", line, "salt one");
    EXPECT_EQ(first, hashed(DCM_PatientName, "Doe^John", line, "salt one"));
    EXPECT_NE(first, hashed(DCM_PatientName, "Doe^John", line, "salt two"));
    EXPECT_NE(first, hashed(DCM_PatientName, "Doe^Jane", line, "salt one"));
  }
  const std::string uid = hashed(DCM_SOPInstanceUID, "1.2.3", "0000,0000 * hash", "salt one");
  EXPECT_EQ(uid, hashed(DCM_SOPInstanceUID, "1.2.3", "0000,0000 * hash", "salt one"));
  EXPECT_NE(uid, hashed(DCM_SOPInstanceUID, "1.2.3", "0000,0000 * hash", "salt two"));
  // DICOM limits a UID to 64 characters.
  EXPECT_LE(uid.size(), 64u);
}

TEST_F(HashActionTest, KeepInitialsKeepsTheInitialsThatExist) {
  const struct {
    const char* name;
    char surnameInitial;  // 0: any surname
    char firstNameInitial;
  } cases[] = {{"^Bx", 0, 'B'}, {"Ax^^Cx", 'A', 0}, {"Ax", 'A', 0}, {"smith^jane", 'S', 'J'}};
  // The cases cover an empty surname, an empty first name whose middle name must not stand in for
  // it, a name without a caret, and lower-case initials that select upper-case ones.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    unsigned char digest[kShaDigestSize];
    profileDigest("s", c.name, digest);
    const int w0 = profileDigestWord(digest, 0), w1 = profileDigestWord(digest, 1);
    const std::string surname = c.surnameInitial ? KVNamelistGetIndexedWithInitial(2, w0, c.surnameInitial)
                                                 : KVNamelistGetIndexed(2, w0);
    const std::string firstName = c.firstNameInitial ? KVNamelistGetIndexedWithInitial(1, w1, c.firstNameInitial)
                                                     : KVNamelistGetIndexed(1, w1);
    EXPECT_EQ(surname + "^" + firstName, hashed(DCM_PatientName, c.name, "0000,0000 * hash keepinitials", "s"));
    if (c.surnameInitial) {
      EXPECT_EQ(c.surnameInitial, toupper(surname[0]));
    }
    if (c.firstNameInitial) {
      EXPECT_EQ(c.firstNameInitial, toupper(firstName[0]));
    }
  }
}

}  // namespace

}  // namespace korva
