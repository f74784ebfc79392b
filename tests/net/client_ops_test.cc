/*
 * Runs the client operations (echo, store, find and move) against storescp and dcmqrscp processes,
 * and checks results, message ids and what the peer ended up holding. `Session` opens an
 * association in its constructor and ends it by `release` or, failing that, by an abort in its
 * destructor. For find and move, the helper passes each callback a record that leads back to the
 * test's `Responses`, where the evidence is gathered. `QueryRetrieve` needs its peers started and
 * filled in a fixed order before the session opens.
 */
#include "net/client_ops.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <filesystem>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/cond.h"
#include "dcmtk/dcmnet/diutil.h"
#include "net/association.h"
#include "dicom/dataset_helpers.h"
#include "net/toolkit_handles.h"
#include "support/files.h"
#include "support/peers.h"

namespace korva {

namespace {

using net::DatasetHandle;
using net::NetworkHandle;
using net::ParametersHandle;
using test::DicomPeer;
using test::sampleFile;

// An open association to one peer, proposing the given abstract syntaxes;
// ended by abort if a test leaves it open.
class Session {
 public:
  // The constructor cannot return an error, so a failed step leaves the association null and the
  // result at 1. Tests must check `get()` before they use the session.
  Session(const DicomPeer& peer, const std::vector<const char*>& abstractSyntaxes) {
    network_.reset(DCMTK_net_init(10));
    ParametersHandle params(
        DCMTK_params_init("KorvaStore", nullptr, peer.aeTitle().c_str(), peer.address().c_str(), false, 131072));
    if (!network_ || !params) return;
    unsigned long id = 1;
    for (const char* syntax : abstractSyntaxes) {
      if (DCMTK_params_add_std_PC(params.get(), id, syntax).bad()) return;
      // Presentation context ids must be odd, so three syntaxes would get 1, 3 and 5.
      id += 2;
    }
    result_ = DCMTK_associate(association_, network_.get(), params.get());
    // On success the association owns the parameters; on failure the local handle frees them on
    // return.
    if (result_ == DCMTK_ASSOCIATED) params.release();
  }
  ~Session() {
    // Passing a failure condition selects the abort. After `release` the pointer is null and this
    // does nothing.
    if (association_) DCMTK_dissociate(association_, DIMSE_BADDATA);
  }
  T_ASC_Association* get() const { return association_; }
  int release() { return DCMTK_dissociate(association_, EC_Normal); }

 private:
  // The association is ended in the destructor body, before the members are destroyed, so the
  // network it runs on still exists at that point.
  NetworkHandle network_;
  T_ASC_Association* association_ = nullptr;
  int result_ = 1;  // DCMTK_associate's result, 1 before it was called

 public:
  int associateResult() const { return result_; }
};

// Gives null when the file cannot be read, which callers check where it matters.
DatasetHandle loadDataset(const std::string& path) {
  DcmFileFormat file;
  if (file.loadFile(path.c_str()).bad()) return nullptr;
  // The toolkit may leave large values on disk until they are needed; loading them first makes the
  // copy independent of the file.
  file.loadAllDataIntoMemory();
  return DatasetHandle(new DcmDataset(*file.getDataset()));
}

// An unreadable file and a missing UID both give an empty string. The UID text belongs to the
// local file object, so it is copied into the result before that object goes away.
std::string sopInstanceOf(const std::string& path) {
  DcmFileFormat file;
  const char* uid = nullptr;
  if (file.loadFile(path.c_str()).bad()) return "";
  return file.getDataset()->findAndGetString(DCM_SOPInstanceUID, uid).good() && uid ? uid : "";
}

class ClientOps : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { setenv("TCP_NODELAY", "1", 1); }
};

TEST_F(ClientOps, EchoAndStoreReachStorescpWithConsecutiveMessageIds) {
  auto peer = test::startStoreScp();
  ASSERT_TRUE(peer);
  Session session(*peer, {UID_VerificationSOPClass, UID_CTImageStorage});
  ASSERT_TRUE(session.get());
  DatasetHandle ct = loadDataset(sampleFile("CT_small.dcm"));
  ASSERT_TRUE(ct);

  // The next free id is read before the first operation: if it is n, echo uses n, store uses n +
  // 1, and n + 2 must be next.
  const unsigned short firstId = session.get()->nextMsgID;
  EXPECT_TRUE(DCMTK_SCU_echo(session.get()).good());
  EXPECT_TRUE(DCMTK_SCU_store(session.get(), ct.get()).good());
  EXPECT_EQ(session.get()->nextMsgID, firstId + 2);
  ASSERT_EQ(session.release(), DCMTK_DISSOCIATED);

  const auto stored = test::listFiles(peer->storageDirectory());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(sopInstanceOf(stored[0]), DCMTK_getTagString(ct.get(), DCM_SOPInstanceUID));
  // Reads the stored file with an independent program, so the check does not rest on the same
  // loading code as the UID comparison.
  auto dump = test::runProgram({"dcmdump", "+P", "0010,0010", stored[0]});
  EXPECT_NE(dump.standardOutput.find("CompressedSamples^CT1"), std::string::npos) << dump.standardOutput;
}

TEST_F(ClientOps, StoreFailuresBeforeSendingStillUseUpAMessageId) {
  auto peer = test::startStoreScp();
  ASSERT_TRUE(peer);
  Session session(*peer, {UID_CTImageStorage});
  ASSERT_TRUE(session.get());

  DatasetHandle noInstance = loadDataset(sampleFile("CT_small.dcm"));
  ASSERT_TRUE(noInstance);
  // `remove` only detaches the element and passes ownership to the caller, so it has to be deleted
  // here.
  delete noInstance->remove(DCM_SOPInstanceUID);
  // This dataset is complete, but the session proposed only CT storage, so the failure comes from
  // the missing context and not from the data.
  DatasetHandle mr = loadDataset(sampleFile("MR_small_implicit.dcm"));
  ASSERT_TRUE(mr);

  const unsigned short firstId = session.get()->nextMsgID;
  EXPECT_EQ(DCMTK_SCU_store(session.get(), noInstance.get()), DIMSE_BADDATA);
  EXPECT_EQ(DCMTK_SCU_store(session.get(), mr.get()), DIMSE_NOVALIDPRESENTATIONCONTEXTID);
  // Neither dataset was sent, yet each call took an id, so the counter moves by two just as it
  // does for successful operations.
  EXPECT_EQ(session.get()->nextMsgID, firstId + 2);
  EXPECT_EQ(session.release(), DCMTK_DISSOCIATED);
  EXPECT_TRUE(test::listFiles(peer->storageDirectory()).empty());
}

TEST_F(ClientOps, FailureStatusFromThePeerStillCountsAsAGoodExchange) {
  auto peer = test::startStoreScp();
  ASSERT_TRUE(peer);
  // With its output directory gone, storescp answers "out of resources".
  std::filesystem::remove_all(peer->storageDirectory());
  Session session(*peer, {UID_CTImageStorage});
  ASSERT_TRUE(session.get());
  DatasetHandle ct = loadDataset(sampleFile("CT_small.dcm"));
  ASSERT_TRUE(ct);
  // A good condition says only that request and response were exchanged. The peer's failure status
  // does not show in it, which is why the log is needed to prove that the store failed.
  EXPECT_TRUE(DCMTK_SCU_store(session.get(), ct.get()).good());
  EXPECT_EQ(session.release(), DCMTK_DISSOCIATED);
  EXPECT_TRUE(peer->waitForLog("cannot write DICOM file")) << peer->log();
}

// What the find and move callbacks saw.
struct Responses {
  int count = 0;
  // Combined with "and" on each call, so a single mismatch keeps it false whatever follows.
  bool recordMatched = true;
  std::vector<std::string> studyUids;
  // Borrowed from the session and set before an operation starts, so that callbacks have something
  // to compare with.
  T_ASC_Association* association = nullptr;
};

void noteRecord(Responses& responses, const DCMTK_SCU_CallbackData* record) {
  responses.count++;
  responses.recordMatched =
      responses.recordMatched && record->association == responses.association && record->presentation_context_id != 0;
}

void onFindResponse(void* data, T_DIMSE_C_FindRQ*, int, T_DIMSE_C_FindRSP*, DcmDataset* identifiers) {
  // The first argument is the helper's own record, not the pointer given by the test; that one
  // travels inside it as `user_data`.
  auto* record = static_cast<DCMTK_SCU_CallbackData*>(data);
  auto& responses = *static_cast<Responses*>(record->user_data);
  noteRecord(responses, record);
  const char* uid = DCMTK_getTagString(identifiers, DCM_StudyInstanceUID);
  // A response without a UID adds an empty entry, so the list stays as long as the count.
  responses.studyUids.push_back(uid ? uid : "");
}

void onMoveResponse(void* data, T_DIMSE_C_MoveRQ*, int, T_DIMSE_C_MoveRSP*) {
  auto* record = static_cast<DCMTK_SCU_CallbackData*>(data);
  noteRecord(*static_cast<Responses*>(record->user_data), record);
}

// An empty UID is a key without a value, which matches every study; a given UID limits the query
// to that one.
DatasetHandle studyQuery(const char* studyUid) {
  DatasetHandle query(DCMTK_Dataset_Create());
  DCMTK_Key_Add(query.get(), 0x0008, 0x0052, "STUDY");
  DCMTK_Key_Add(query.get(), 0x0020, 0x000D, studyUid);
  return query;
}

// dcmqrscp holding CT_small and MR_small (two studies), with a storescp as
// its only move destination.
class QueryRetrieve : public ClientOps {
 protected:
  void SetUp() override {
    // The destination comes first because the archive's configuration needs its port. The images
    // are stored before the session opens, so every query sees both studies.
    destination = test::startStoreScp("DEST");
    ASSERT_TRUE(destination);
    archive = test::startDcmQrScp("QRSCP", {{"DEST", destination->port()}});
    ASSERT_TRUE(archive);
    ASSERT_TRUE(test::storeWithStoreScu(*archive, {sampleFile("CT_small.dcm"), sampleFile("MR_small.dcm")}));
    session = std::make_unique<Session>(*archive, std::vector<const char*>{UID_FINDStudyRootQueryRetrieveInformationModel,
                                                                           UID_MOVEStudyRootQueryRetrieveInformationModel});
    ASSERT_TRUE(session->get()) << session->associateResult() << archive->log();
    responses.association = session->get();
  }

  // Members are destroyed in reverse order, so an open session is ended before the two peer
  // objects go.
  std::unique_ptr<DicomPeer> destination, archive;
  std::unique_ptr<Session> session;
  Responses responses;
};

TEST_F(QueryRetrieve, FindReportsEveryStudyThroughTheCallbackRecord) {
  DatasetHandle query = studyQuery("");
  ASSERT_TRUE(DCMTK_SCU_find(session->get(), UID_FINDStudyRootQueryRetrieveInformationModel, query.get(),
                             onFindResponse, &responses)
                  .good());
  // One call for each of the two studies; the final response, which carries no match, is not
  // counted.
  EXPECT_EQ(responses.count, 2);
  EXPECT_TRUE(responses.recordMatched);
  DatasetHandle ct = loadDataset(sampleFile("CT_small.dcm"));
  EXPECT_NE(std::find(responses.studyUids.begin(), responses.studyUids.end(),
                      std::string(DCMTK_getTagString(ct.get(), DCM_StudyInstanceUID))),
            responses.studyUids.end());
  EXPECT_EQ(session->release(), DCMTK_DISSOCIATED);
}

TEST_F(QueryRetrieve, MoveDeliversTheStudyQuietly) {
  DatasetHandle ct = loadDataset(sampleFile("CT_small.dcm"));
  DatasetHandle query = studyQuery(DCMTK_getTagString(ct.get(), DCM_StudyInstanceUID));
  // Captures only what is written during the move, where the helper prints its warnings; a
  // successful move must print nothing.
  testing::internal::CaptureStderr();
  const OFCondition condition = DCMTK_SCU_move(session->get(), UID_MOVEStudyRootQueryRetrieveInformationModel,
                                               query.get(), "DEST", onMoveResponse, &responses);
  const std::string errors = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(condition.good()) << condition.text();
  EXPECT_EQ(errors, "");
  EXPECT_TRUE(responses.recordMatched);
  EXPECT_EQ(session->release(), DCMTK_DISSOCIATED);
  // The archive sends the image over a separate association, so the evidence is in the
  // destination's directory. One file is expected because the MR image belongs to another study.
  const auto received = test::listFiles(destination->storageDirectory());
  ASSERT_EQ(received.size(), 1u);
  EXPECT_EQ(sopInstanceOf(received[0]), DCMTK_getTagString(ct.get(), DCM_SOPInstanceUID));
}

TEST_F(QueryRetrieve, MoveToAnUnknownDestinationWarnsWithTheStatusText) {
  DatasetHandle query = studyQuery("");
  testing::internal::CaptureStderr();
  // The move is refused by the archive's status, not by a broken exchange, so the condition stays
  // good and the warning is the only sign of the refusal.
  const OFCondition condition = DCMTK_SCU_move(session->get(), UID_MOVEStudyRootQueryRetrieveInformationModel,
                                               query.get(), "NOWHERE", onMoveResponse, &responses);
  const std::string errors = testing::internal::GetCapturedStderr();
  EXPECT_TRUE(condition.good()) << condition.text();
  EXPECT_EQ(errors, std::string("Unexpected MOVE response: ") + DU_cmoveStatusString(0xA801) + "\n");
  EXPECT_TRUE(test::listFiles(destination->storageDirectory()).empty());
}

TEST_F(QueryRetrieve, FindAndMoveNeedAnAcceptedContext) {
  DatasetHandle query = studyQuery("");
  // The session proposed only the study root models, so both patient root calls fail at the
  // context lookup. They still use an id each, and no callback runs.
  const unsigned short firstId = session->get()->nextMsgID;
  EXPECT_EQ(DCMTK_SCU_find(session->get(), UID_FINDPatientRootQueryRetrieveInformationModel, query.get(),
                           onFindResponse, &responses),
            DIMSE_NOVALIDPRESENTATIONCONTEXTID);
  EXPECT_EQ(DCMTK_SCU_move(session->get(), UID_MOVEPatientRootQueryRetrieveInformationModel, query.get(), "DEST",
                           onMoveResponse, &responses),
            DIMSE_NOVALIDPRESENTATIONCONTEXTID);
  EXPECT_EQ(session->get()->nextMsgID, firstId + 2);
  EXPECT_EQ(responses.count, 0);
}

}  // namespace

}  // namespace korva
