// C-MOVE for the archive service: images that its backend selects, sent to
// a destination of the AE title map.
#pragma once

#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"
#include "archive/archive_backend.h"
#include "archive/archive_service.h"
#include "net/toolkit_handles.h"

namespace korva {

// One C-MOVE exchange, the callback data of its provider callback: the
// selected images, the association to the destination and the
// sub-operation counts.
class ArchiveMoveExchange {
 public:
  // context (with its backend) must outlive the exchange.
  explicit ArchiveMoveExchange(const ArchiveContext& context) : context_(context) {}
  // An exchange that ended early (peer gone, cancel) aborts the association
  // to the destination.
  ~ArchiveMoveExchange();
  ArchiveMoveExchange(const ArchiveMoveExchange&) = delete;
  ArchiveMoveExchange& operator=(const ArchiveMoveExchange&) = delete;

  // One response, with the provider callback's arguments. The first call
  // looks up the destination, has the backend select the images and opens
  // one association to the destination; each call then sends one image with
  // DCMTK_SCU_store and gives a pending response counting remaining,
  // completed, failed and warning sub-operations, until the final status:
  //   0000H  every image sent (also when none matched);
  //   B000H  one or more sub-operations failed or gave a warning (the
  //          failed SOP instance UIDs are listed in *responseIdentifiers,
  //          which the provider routine frees);
  //   A801H  the destination is not in the AE title map;
  //   A702H  the destination cannot be reached (every image failed);
  //   A900H  the backend found the identifier's keys wanting
  //          (ArchiveSelectResult::kKeysMissing);
  //   FE00H  the peer cancelled (the remaining images are not sent).
  // Blocks for the length of one transfer.
  void respond(OFBool cancelled, T_DIMSE_C_MoveRQ* request, DcmDataset* identifier, int responseCount,
               T_DIMSE_C_MoveRSP* response, DcmDataset** responseIdentifiers);

 private:
  bool start(T_DIMSE_C_MoveRQ* request, DcmDataset* identifier, T_DIMSE_C_MoveRSP* response);
  bool connect(const AETitleMapEntry& entry);
  void sendNext();
  void noteFailed(const RetrievableImage& image);
  void report(Uint16 status, T_DIMSE_C_MoveRSP* response, bool withRemaining) const;
  void finish(Uint16 status, T_DIMSE_C_MoveRSP* response, DcmDataset** responseIdentifiers);

  const ArchiveContext& context_;
  std::vector<RetrievableImage> images_;
  size_t next_ = 0;
  int completed_ = 0;
  int failed_ = 0;
  int warning_ = 0;
  std::string failedInstances_;
  net::NetworkHandle network_;
  T_ASC_Association* destination_ = nullptr;
};

// Answers the message's C-MOVE request with DCMTK_SCP_move and an
// ArchiveMoveExchange. The move destination must be the AE title of an
// entry of the AE title map; its address comes from that entry, never from
// the request. The association to the destination is ended whichever way
// the exchange ends.
OFCondition archive_move(T_ASC_Association* association, T_DIMSE_Message& message,
                         T_ASC_PresentationContextID presentationContextId, const ArchiveContext& context);

}  // namespace korva
