#include "net/client_ops.h"

#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcfilefo.h"
#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/cond.h"
#include "dcmtk/dcmnet/diutil.h"
#include "net/association.h"
#include "net/dataset_helpers.h"
#include "net/toolkit_handles.h"
#include "support/files.h"
#include "support/peers.h"

namespace {

using korva_net::DatasetHandle;
using korva_net::NetworkHandle;
using korva_net::ParametersHandle;
using korva_test::DicomPeer;
using korva_test::sampleFile;

// An open association to one peer, proposing the given abstract syntaxes;
// ended by abort if a test leaves it open.
class Session {
 public:
  Session(const DicomPeer& peer, const std::vector<const char*>& abstractSyntaxes) {
    network_.reset(DCMTK_net_init(10));
    ParametersHandle params(
        DCMTK_params_init("KorvaStore", nullptr, peer.aeTitle().c_str(), peer.address().c_str(), false, 131072));
    if (!network_ || !params) return;
    unsigned long id = 1;
    for (const char* syntax : abstractSyntaxes) {
      if (DCMTK_params_add_std_PC(params.get(), id, syntax).bad()) return;
      id += 2;
    }
    if (DCMTK_associate(association_, network_.get(), params.get()) == DCMTK_ASSOCIATED) params.release();
  }
  ~Session() {
    if (association_) DCMTK_dissociate(association_, DIMSE_BADDATA);
  }
  T_ASC_Association* get() const { return association_; }
  int release() { return DCMTK_dissociate(association_, EC_Normal); }

 private:
  NetworkHandle network_;
  T_ASC_Association* association_ = nullptr;
};

DatasetHandle loadDataset(const std::string& path) {
  DcmFileFormat file;
  if (file.loadFile(path.c_str()).bad()) return nullptr;
  file.loadAllDataIntoMemory();
  return DatasetHandle(new DcmDataset(*file.getDataset()));
}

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
  auto peer = korva_test::startStoreScp();
  ASSERT_TRUE(peer);
  Session session(*peer, {UID_VerificationSOPClass, UID_CTImageStorage});
  ASSERT_TRUE(session.get());
  DatasetHandle ct = loadDataset(sampleFile("CT_small.dcm"));
  ASSERT_TRUE(ct);

  const unsigned short firstId = session.get()->nextMsgID;
  EXPECT_TRUE(DCMTK_SCU_echo(session.get()).good());
  EXPECT_TRUE(DCMTK_SCU_store(session.get(), ct.get()).good());
  EXPECT_EQ(session.get()->nextMsgID, firstId + 2);
  ASSERT_EQ(session.release(), DCMTK_DISSOCIATED);

  const auto stored = korva_test::listFiles(peer->storageDirectory());
  ASSERT_EQ(stored.size(), 1u);
  EXPECT_EQ(sopInstanceOf(stored[0]), DCMTK_getTagString(ct.get(), DCM_SOPInstanceUID));
  auto dump = korva_test::runProgram({"dcmdump", "+P", "0010,0010", stored[0]});
  EXPECT_NE(dump.standardOutput.find("CompressedSamples^CT1"), std::string::npos) << dump.standardOutput;
}

TEST_F(ClientOps, StoreFailuresBeforeSendingStillUseUpAMessageId) {
  auto peer = korva_test::startStoreScp();
  ASSERT_TRUE(peer);
  Session session(*peer, {UID_CTImageStorage});
  ASSERT_TRUE(session.get());

  DatasetHandle noInstance = loadDataset(sampleFile("CT_small.dcm"));
  ASSERT_TRUE(noInstance);
  delete noInstance->remove(DCM_SOPInstanceUID);
  DatasetHandle mr = loadDataset(sampleFile("MR_small_implicit.dcm"));
  ASSERT_TRUE(mr);

  const unsigned short firstId = session.get()->nextMsgID;
  EXPECT_EQ(DCMTK_SCU_store(session.get(), noInstance.get()), DIMSE_BADDATA);
  EXPECT_EQ(DCMTK_SCU_store(session.get(), mr.get()), DIMSE_NOVALIDPRESENTATIONCONTEXTID);
  EXPECT_EQ(session.get()->nextMsgID, firstId + 2);
  EXPECT_EQ(session.release(), DCMTK_DISSOCIATED);
  EXPECT_TRUE(korva_test::listFiles(peer->storageDirectory()).empty());
}

TEST_F(ClientOps, FailureStatusFromThePeerStillCountsAsAGoodExchange) {
  auto peer = korva_test::startStoreScp();
  ASSERT_TRUE(peer);
  // With its output directory gone, storescp answers "out of resources".
  std::filesystem::remove_all(peer->storageDirectory());
  Session session(*peer, {UID_CTImageStorage});
  ASSERT_TRUE(session.get());
  DatasetHandle ct = loadDataset(sampleFile("CT_small.dcm"));
  ASSERT_TRUE(ct);
  EXPECT_TRUE(DCMTK_SCU_store(session.get(), ct.get()).good());
  EXPECT_EQ(session.release(), DCMTK_DISSOCIATED);
  EXPECT_TRUE(peer->waitForLog("cannot write DICOM file")) << peer->log();
}

}  // namespace
