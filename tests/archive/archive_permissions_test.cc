// Who may do what at the archive: the AE title map's flags as permissions,
// first as a table, then end to end with the toolkit's requesters against
// the real service, whose map changes while it runs.
#include <gtest/gtest.h>

#include "archive/archive_permissions.h"
#include "support/archive.h"
#include "support/study_files.h"

namespace korva {

using namespace test;

namespace {

bool contains(const std::string& text, const std::string& part) { return text.find(part) != std::string::npos; }

// The first three fields are the input and the last five the expected answer. Admission is kept
// apart from the four services because a caller may be turned away before any service is
// considered.
struct PermissionCase {
  const char* caller;
  bool mappedOnly;
  bool anyPeer;
  bool admitted, echo, store, query, retrieve;
};

TEST(ArchivePermissions, MapFlagsGrantServicesAndUnmappedCallersMayStore) {
  AETitleMap map;
  const AETitleMapOwner owner(AETitleMap_Create(&map));
  AETitleMap_Add(&map, "Storer", "STORER", "h:1", AETITLEMAP_FLAG_S, nullptr);
  AETitleMap_Add(&map, "Finder", "FINDER", "h:1", AETITLEMAP_FLAG_F, nullptr);
  AETitleMap_Add(&map, "Mover", "MOVER", "h:1", AETITLEMAP_FLAG_M, nullptr);
  // NOBODY is in the map but carries none of S, F and M. It ends up with less than STRANGER, who
  // is not in the map: its row expects echo alone, while an unmapped caller may also store by
  // default.
  AETitleMap_Add(&map, "Nobody", "NOBODY", "h:1", AETITLEMAP_FLAG_G | AETITLEMAP_FLAG_D | AETITLEMAP_FLAG_P, nullptr);
  const PermissionCase cases[] = {
      // caller     mapped-only any-peer  admitted echo  store  query  retrieve
      {"STORER", false, false, true, true, true, false, false},
      {"FINDER", false, false, true, true, false, true, false},
      {"MOVER", false, false, true, true, false, false, true},
      {"NOBODY", false, false, true, true, false, false, false},
      {"STRANGER", false, false, true, true, true, false, false},
      {"STRANGER", false, true, true, true, true, true, true},
      {"STRANGER", true, false, false, false, false, false, false},
      {"FINDER", true, true, true, true, false, true, false},  // flags rule mapped callers
      {"finder", false, false, true, true, true, false, false},  // AE titles compare exactly
  };
  for (const auto& c : cases) {
    // STRANGER appears three times with different options, so the options are part of the label
    // that a failure prints.
    SCOPED_TRACE(std::string(c.caller) + (c.mappedOnly ? " mapped-only" : "") + (c.anyPeer ? " any-peer" : ""));
    ArchiveOptions options;
    options.mappedCallersOnly = c.mappedOnly;
    options.queriesFromAnyPeer = c.anyPeer;
    const ArchivePermissions permissions = archive_permissionsOf(&map, c.caller, options);
    EXPECT_EQ(permissions.admitted, c.admitted);
    EXPECT_EQ(archive_permits(permissions, ArchiveOperation::kEcho), c.echo);
    EXPECT_EQ(archive_permits(permissions, ArchiveOperation::kStore), c.store);
    EXPECT_EQ(archive_permits(permissions, ArchiveOperation::kQuery), c.query);
    EXPECT_EQ(archive_permits(permissions, ArchiveOperation::kRetrieve), c.retrieve);
  }
}

// The archive with one stored image, a storescp as move destination, and
// callers with one flag each in its map.
class ArchivePermissionsEndToEnd : public ::testing::Test {
 public:
  void SetUp() override {
    // The destination starts first because mapWithout reads its address, and the service comes
    // next because store needs its port. A fatal failure in SetUp makes the test body be skipped,
    // so tests need not check these pointers again.
    destination = startStoreScp("DEST");
    ASSERT_TRUE(destination);
    ArchiveSetup setup;
    // No caller has an empty name, so this leaves nobody out and the archive starts with all five
    // callers and the destination.
    setup.aeTitleMap = mapWithout("");
    setup.extraArguments = extraArguments;
    service = startArchive(setup);
    ASSERT_TRUE(service);
    files = writeStudyFiles(inputs.path(), {1, 1, 1});
    // The image is stored here so that find and move have something to work on. STORER is in the
    // map, so this also succeeds when the archive runs with --mapped-only.
    ASSERT_EQ(store("STORER").exitStatus, 0) << service->log();
  }

  // Builds the map text without the caller named left. The DEST line is always added, with the
  // real address of the running storescp, since the archive has to connect there for a move. The
  // callers can share a dummy address because they are told apart by title.
  std::string mapWithout(const std::string& left) const {
    std::string map;
    const std::pair<const char*, const char*> callers[] = {
        {"STORER", "S"}, {"FINDER", "F"}, {"MOVER", "M"}, {"NOBODY", "-"}, {"LATE", "F"}};
    for (const auto& caller : callers)
      if (left != caller.first) map += aeTitleMapLine(caller.first, caller.first, "127.0.0.1:1", caller.second);
    return map + aeTitleMapLine("Dest", "DEST", destination->address());
  }
  std::vector<std::string> to() const { return {"-aec", "KORVA", "127.0.0.1", std::to_string(service->peer().port())}; }
  // The tools expect their options first, then host and port, then any files, so the order of the
  // two appends matters. The parameter files hides the member of the same name, and stays empty
  // for tools that send nothing.
  RunResult run(std::vector<std::string> argv, const std::vector<std::string>& files = {}) {
    for (const auto& part : to()) argv.push_back(part);
    argv.insert(argv.end(), files.begin(), files.end());
    return runTool(argv, work.path());
  }
  RunResult echo(const std::string& caller) { return run({"echoscu", "-aet", caller}); }
  RunResult store(const std::string& caller) { return run({"storescu", "-aet", caller}, {files[0].path}); }
  RunResult find(const std::string& caller) {
    return run({"findscu", "-S", "-aet", caller, "-k", "QueryRetrieveLevel=STUDY", "-k", "StudyInstanceUID"});
  }
  RunResult move(const std::string& caller) {
    return run({"movescu", "-S", "-aet", caller, "-aem", "DEST", "-k", "QueryRetrieveLevel=STUDY", "-k",
                "StudyInstanceUID=" + files[0].study});
  }

  // Copied into the setup while SetUp runs, so a derived fixture must fill it before calling the
  // base SetUp. Later changes have no effect.
  std::vector<std::string> extraArguments;
  // Members are destroyed in reverse order of declaration, so the service goes away before the
  // destination it may send to.
  std::unique_ptr<DicomPeer> destination;
  std::unique_ptr<ArchiveService> service;
  TempDir inputs;
  TempDir work;
  std::vector<StudyFile> files;
};

TEST_F(ArchivePermissionsEndToEnd, EachCallerMayUseOnlyTheServicesOfItsFlags) {
  struct Case {
    const char* what;
    // A pointer to member lets one loop drive all four tools. The operations have to be public in
    // the fixture: the test is a derived class, and C++ does not let it form such a pointer
    // through the base class name to a protected member.
    RunResult (ArchivePermissionsEndToEnd::*operation)(const std::string&);
    const char* caller;
    bool allowed;
  };
  const Case cases[] = {
      {"store", &ArchivePermissionsEndToEnd::store, "STORER", true},
      {"store", &ArchivePermissionsEndToEnd::store, "FINDER", false},
      {"store", &ArchivePermissionsEndToEnd::store, "STRANGER", true},
      {"find", &ArchivePermissionsEndToEnd::find, "FINDER", true},
      {"find", &ArchivePermissionsEndToEnd::find, "STORER", false},
      {"find", &ArchivePermissionsEndToEnd::find, "STRANGER", false},
      {"move", &ArchivePermissionsEndToEnd::move, "MOVER", true},
      {"move", &ArchivePermissionsEndToEnd::move, "FINDER", false},
      {"move", &ArchivePermissionsEndToEnd::move, "STRANGER", false},
      {"echo", &ArchivePermissionsEndToEnd::echo, "NOBODY", true},
      {"echo", &ArchivePermissionsEndToEnd::echo, "STRANGER", true},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.what) + " by " + c.caller);
    RunResult result = (this->*c.operation)(c.caller);
    // How each tool reports a context the service rejected (movescu still
    // ends with status 0).
    const bool refused = contains(result.standardError, "No Acceptable Presentation Contexts") ||
                         contains(result.standardError, "No presentation context") ||
                         contains(result.standardError, "No valid Presentation Context ID");
    EXPECT_EQ(refused, !c.allowed) << result.standardError;
    // The refusal text decides both outcomes above. The exit status is checked for allowed calls
    // alone, because a refused movescu would pass that check too.
    if (c.allowed) {
      EXPECT_EQ(result.exitStatus, 0) << result.standardError << service->log();
    }
  }
  // These lines come from the FINDER store and STRANGER find rows of the table. Between them they
  // cover both reasons the log can give: the flags of a mapped caller, and absence from the map.
  EXPECT_TRUE(contains(service->log(), "association from FINDER: store refused, the caller may echo, query (map flags F)"))
      << service->log();
  EXPECT_TRUE(contains(service->log(), "association from STRANGER: query refused, the caller may echo, store (not in the map)"))
      << service->log();
  // The move that was allowed delivered the image.
  EXPECT_EQ(listFiles(destination->storageDirectory()).size(), 1u);
}

TEST_F(ArchivePermissionsEndToEnd, AChangedMapCountsFromTheNextAssociation) {
  // LATE is taken out first. An unmapped caller may not query by default, so the find below must
  // fail, which shows that the later success comes from the second map and not from the one used
  // at start.
  service->home().writeAETitleMap(aeTitleMapLine("Local", "KORVA", service->peer().address()) + mapWithout("LATE"));
  EXPECT_NE(find("LATE").exitStatus, 0);
  service->home().writeAETitleMap(aeTitleMapLine("Local", "KORVA", service->peer().address()) + mapWithout(""));
  RunResult found = find("LATE");
  EXPECT_EQ(found.exitStatus, 0) << found.standardError << service->log();
  EXPECT_TRUE(service->peer().running());
}

class MappedCallersOnly : public ArchivePermissionsEndToEnd {
 protected:
  void SetUp() override {
    // Must be set before the base SetUp, which starts the archive with these arguments.
    extraArguments = {"--mapped-only"};
    ArchivePermissionsEndToEnd::SetUp();
  }
};

TEST_F(MappedCallersOnly, CallersNotInTheMapAreRefusedAtTheDoor) {
  // Echo is open to any admitted caller, even one without flags, so a failing echo shows that the
  // association itself was refused and not a single service.
  RunResult stranger = echo("STRANGER");
  EXPECT_NE(stranger.exitStatus, 0);
  EXPECT_TRUE(contains(stranger.standardError, "Calling AE Title Not Recognized")) << stranger.standardError;
  EXPECT_TRUE(contains(service->log(), "association from STRANGER refused: not in the AE title map")) << service->log();
  // NOBODY has no service flag but is in the map, which is enough to be admitted here.
  EXPECT_EQ(echo("NOBODY").exitStatus, 0);
  EXPECT_EQ(store("STORER").exitStatus, 0);
}

}  // namespace

}  // namespace korva
