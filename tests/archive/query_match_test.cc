// The archive's attribute matching, case by case as the query/retrieve
// service class defines it.
#include <gtest/gtest.h>

#include "archive/query_match.h"

namespace korva {

namespace {

struct MatchCase {
  const char* key;
  const char* value;
  DcmEVR vr;
  bool matches;
};

TEST(QueryMatch, KeysMatchStoredValuesByTheirValueRepresentation) {
  const MatchCase cases[] = {
      {"", "anything", EVR_LO, true},              // universal
      {"*", "", EVR_LO, true},                     // universal, also without a value
      {"PID001", "PID001", EVR_LO, true},          // single value
      {"pid001", "PID001", EVR_LO, false},         // case-sensitive outside PN
      {"doe^john", "DOE^JOHN", EVR_PN, true},      // PN ignores ASCII case
      {"DOE^J?HN", "DOE^JOHN", EVR_PN, true},      // ? inside
      {"DOE^J?HN", "DOE^JHN", EVR_PN, false},      // ? is exactly one character
      {"D*E^J*N", "DOE^JOHN", EVR_PN, true},       // * inside, twice
      {"D*E^J*N", "DOE^JOHNNY", EVR_PN, false},
      {"M?ller*", "M\xC3\xBCller^Hans", EVR_PN, true},  // ? takes one UTF-8 character
      {"*ead*", "Head CT", EVR_LO, true},
      {"*EAD*", "Head CT", EVR_LO, false},
      {"1.2\\1.4", "1.4", EVR_UI, true},           // UID list
      {"1.2\\1.4", "1.3", EVR_UI, false},
      {"1.*", "1.2", EVR_UI, false},               // no wildcards in UIDs
      {"MR\\SEG", "CT\\SEG", EVR_CS, true},        // a list of codes against several values
      {"RT", "RTDOSE", EVR_CS, false},
      {"20200101-20201231", "20200615", EVR_DA, true},
      {"20200101-20201231", "20210101", EVR_DA, false},
      {"-20191231", "20190310", EVR_DA, true},
      {"20200101-", "20191231", EVR_DA, false},
      {"20200101-20201231", "", EVR_DA, false},    // a range needs a value
      {"100000-110000", "103000", EVR_TM, true},
      {"100000-110000", "143000", EVR_TM, false},
      {"1000-1100", "110059.5", EVR_TM, true},     // the upper bound covers its minute
      {"10", "10:15:00", EVR_TM, true},            // the old form with colons
      {"20200101-20200101120000", "20200101110000", EVR_DT, true},
      {"20200101-20200101120000", "20200101130000+0100", EVR_DT, false},
  };
  for (const MatchCase& c : cases) {
    EXPECT_EQ(archive_matchesKey(c.key, c.value, c.vr), c.matches) << c.key << " / " << c.value;
  }
}

}  // namespace

}  // namespace korva
