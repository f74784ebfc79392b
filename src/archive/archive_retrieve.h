// C-MOVE and C-GET for the archive service: images that its backend selects,
// sent with C-STORE sub-operations to a destination of the AE title map
// (C-MOVE) or back to the requester on its own association (C-GET). Both
// share the selection, the sending and the sub-operation accounting.
#pragma once

#include <string>
#include <vector>

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmnet/assoc.h"
#include "dcmtk/dcmnet/dimse.h"
#include "archive/archive_backend.h"
#include "archive/archive_service.h"
#include "dicom/pixel_decoders.h"
#include "net/toolkit_handles.h"

namespace korva {

// The counts every retrieval response carries.
struct SubOperationCounts {
  int remaining = 0;
  int completed = 0;
  int failed = 0;
  int warning = 0;
};

// One C-MOVE or C-GET exchange, the callback data of its provider callback.
class ArchiveRetrieveExchange {
 public:
  // requester: the association the request came on; a C-GET sends its
  // images on it. context (with its backend) must outlive the exchange.
  ArchiveRetrieveExchange(const ArchiveContext& context, T_ASC_Association* requester)
      : context_(context), requester_(requester) {}
  // An exchange that ended early (peer gone, cancel) aborts the association
  // to a C-MOVE destination. The pixel decoders are registered for the
  // exchange's life only (see dicom/pixel_decoders.h): a store in the same
  // process keeps compressed data as received.
  ~ArchiveRetrieveExchange();
  ArchiveRetrieveExchange(const ArchiveRetrieveExchange&) = delete;
  ArchiveRetrieveExchange& operator=(const ArchiveRetrieveExchange&) = delete;

  // One response. moveDestination is the C-MOVE destination's AE title, or
  // null for a C-GET. The first call has the backend select the images (a
  // C-MOVE first looks up the destination and opens one association to it,
  // proposing for each SOP class and stored transfer syntax one context with
  // that syntax alone and, when the archive can convert it, one with the
  // uncompressed syntaxes). Each call then sends one image on the context
  // that takes its stored syntax, else converted to the uncompressed syntax
  // of a context that takes one (decoded when it is compressed in a syntax
  // a registered decoder reads: JPEG, JPEG-LS, RLE), and gives a pending
  // status; an image that fits no context, or whose decoding fails, counts
  // as failed. Until the final status:
  //   0000H  every image sent (also when none matched);
  //   B000H  one or more sub-operations failed or gave a warning (the
  //          failed SOP instance UIDs are listed in *responseIdentifiers,
  //          which the provider routine frees);
  //   A801H  C-MOVE destination not in the AE title map;
  //   A702H  the destination cannot be reached (every image failed);
  //   A900H  the backend found the identifier's keys wanting;
  //   FE00H  the peer cancelled (the remaining images are not sent).
  // *counts are the counts to report; withRemaining tells whether the
  // remaining count belongs in the response (pending and cancel only).
  // Blocks for the length of one transfer.
  Uint16 respond(OFBool cancelled, const char* moveDestination, DcmDataset* identifier, int responseCount,
                 DcmDataset** responseIdentifiers, SubOperationCounts* counts, bool* withRemaining);

 private:
  Uint16 start(const char* moveDestination, DcmDataset* identifier);
  bool connect(const AETitleMapEntry& entry);
  void sendNext();
  void noteFailed(const RetrievableImage& image);
  SubOperationCounts counts() const;
  Uint16 finish(Uint16 status, DcmDataset** responseIdentifiers);

  const DecoderRegistration decoders_;
  const ArchiveContext& context_;
  T_ASC_Association* requester_;
  std::vector<RetrievableImage> images_;
  size_t next_ = 0;
  int completed_ = 0;
  int failed_ = 0;
  int warning_ = 0;
  std::string failedInstances_;
  net::NetworkHandle network_;
  T_ASC_Association* destination_ = nullptr;  // C-MOVE only
  bool sendsToRequester_ = false;             // C-GET
};

// Answers the message's C-MOVE request with DCMTK_SCP_move. The move
// destination must be the AE title of an entry of the AE title map; its
// address comes from that entry, never from the request. The association to
// the destination is ended whichever way the exchange ends.
OFCondition archive_move(T_ASC_Association* association, T_DIMSE_Message& message,
                         T_ASC_PresentationContextID presentationContextId, const ArchiveContext& context);

// Answers the message's C-GET request with DCMTK_SCP_get, sending the
// images on the requester's association (on the storage contexts it
// proposed for the SCP role).
OFCondition archive_get(T_ASC_Association* association, T_DIMSE_Message& message,
                        T_ASC_PresentationContextID presentationContextId, const ArchiveContext& context);

}  // namespace korva
