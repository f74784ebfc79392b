/*
 * Turns failure codes, toolkit conditions and rejection data into a single cause phrase and passes
 * it to reportReason, which prints it and hands it to the run's progress. The explain functions
 * choose the most specific cause they can tell and otherwise use the toolkit's own text. The
 * helpers only build strings, so a failure gives at most one line, however many details went into
 * it.
 */
#include "front/failure_reason.h"

#include "dcmtk/dcmdata/dcuid.h"
#include "dcmtk/dcmnet/diutil.h"

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <string>

#include "front/progress.h"
#include "front/settings.h"
#include "ident/aetitle_map.h"
#include "ident/installpath.h"
#include "net/association.h"

namespace korva {

namespace {

bool contains(const char* text, const char* part) { return text && std::strstr(text, part) != nullptr; }

// The wire values of an A-ASSOCIATE-RJ (PS3.8 9.3.4).
const char* rejectResultName(int result) {
  switch (result) {
    case 1: return "rejected-permanent";
    case 2: return "rejected-transient";
  }
  // A number outside the table still reaches the message, since rejectionCause prints it beside
  // this name.
  return "unknown";
}

const char* rejectSourceName(int source) {
  switch (source) {
    case 1: return "service-user";
    case 2: return "service-provider (ACSE)";
    case 3: return "service-provider (presentation)";
  }
  return "unknown";
}

// The same number means different things under different sources: reason 2 is
// application-context-name-not-supported from source 1, protocol-version-not-supported from source
// 2 and local-limit-exceeded from source 3. The reason must come without its high byte, or no case
// matches.
const char* rejectReasonName(int source, int reason) {
  if (source == 1) {
    switch (reason) {
      case 1: return "no-reason-given";
      case 2: return "application-context-name-not-supported";
      case 3: return "calling-AE-title-not-recognized";
      case 7: return "called-AE-title-not-recognized";
    }
  } else if (source == 2) {
    switch (reason) {
      case 1: return "no-reason-given";
      case 2: return "protocol-version-not-supported";
    }
  } else if (source == 3) {
    switch (reason) {
      case 1: return "temporary-congestion";
      case 2: return "local-limit-exceeded";
    }
  }
  return "unknown";
}

std::string rejectionCause(T_ASC_Parameters* parameters, const char* peerAddress) {
  T_ASC_RejectParameters rejection;
  if (ASC_getRejectParameters(parameters, &rejection).bad())
    return std::string("association rejected by ") + peerAddress;
  const int result = rejection.result;
  const int source = rejection.source;
  // A stored reason of 0x0301 with source 3 becomes 1, which rejectReasonName reads as
  // temporary-congestion.
  const int reason = rejection.reason & 0xff;  // the toolkit keeps the source in the high byte
  char text[512];
  std::snprintf(text, sizeof text, "association rejected by %s: result %d (%s), source %d (%s), reason %d (%s)",
                peerAddress, result, rejectResultName(result), source, rejectSourceName(source), reason,
                rejectReasonName(source, reason));
  return text;
}

std::string noContextCause(T_ASC_Parameters* parameters) {
  T_ASC_PresentationContext context;
  // Only the first context is described; the count is tested first so that position 0 exists when
  // it is read.
  if (ASC_countPresentationContexts(parameters) < 1 || ASC_getPresentationContext(parameters, 0, &context).bad())
    return "the peer accepted no presentation context";
  std::string cause = std::string("the peer accepted no presentation context for SOP class ") +
                      context.abstractSyntax + " (" +
                      dcmFindNameOfUID(context.abstractSyntax, "unknown SOP class") + ") in ";
  for (int i = 0; i < context.transferSyntaxCount; ++i) {
    if (i > 0) cause += ", ";
    cause += context.proposedTransferSyntaxes[i];
  }
  return cause;
}

// Returns the candidate paths joined by commas and puts the first readable one into firstReadable,
// which must come in empty. For a list "a:b", the first round takes "a" and moves start to 2; the
// second finds no further colon, takes "b" and ends. Entries for which getfilebase gives an empty
// path are left out.
std::string readableMapPaths(std::string& firstReadable) {
  std::string searched;
  const std::string list = AETitleMap_SearchList;
  size_t start = 0;
  for (;;) {
    const size_t end = list.find(':', start);
    const std::string entry = list.substr(start, end == std::string::npos ? std::string::npos : end - start);
    const std::string candidate = getfilebase(entry.c_str(), AETitleMap_FileName);
    if (!candidate.empty()) {
      if (!searched.empty()) searched += ", ";
      searched += candidate;
      if (firstReadable.empty() && access(candidate.c_str(), R_OK) == 0) firstReadable = candidate;
    }
    if (end == std::string::npos) break;
    start = end + 1;
  }
  return searched;
}

}  // namespace

// The cause comes without a final period, which is added for the printed line only.
void reportReason(const char* cause) {
  std::fprintf(stderr, "Reason: %s.\n", cause);
  noteFailureCause(cause);
}

void explainErrno(int errorNumber) {
  if (errorNumber != 0) reportReason(std::strerror(errorNumber));
}

void explainUnknownTarget(const char* aeName) {
  std::string loaded;
  // Must run before the cause is built, because it also fills loaded, which stays empty when no
  // candidate is readable.
  const std::string searched = readableMapPaths(loaded);
  std::string cause = loaded.empty()
                          ? std::string("no AE title map was found")
                          : "'" + std::string(aeName) + "' is neither an entry name nor an AE title in " + loaded;
  cause += " (searched " + searched + ")";
  reportReason(cause.c_str());
}

void explainAssociationFailure(int associateResult, const OFCondition& requestCondition,
                               T_ASC_Parameters* parameters, const char* peerAddress) {
  std::string cause;
  const char* text = requestCondition.text();
  // The result is tested ahead of the condition, as a request can succeed with no context
  // accepted. Network failures are then told apart by words in the condition's text; a null text
  // matches none of them and ends in the last branch.
  if (associateResult == DCMTK_ASSOCIATION_NO_CONTEXT)
    cause = noContextCause(parameters);
  else if (requestCondition == DUL_ASSOCIATIONREJECTED)
    cause = rejectionCause(parameters, peerAddress);
  else if (contains(text, "Connection refused"))
    cause = std::string("connection refused by ") + peerAddress;
  else if (contains(text, "timed out") || contains(text, "Timeout"))
    cause = std::string("connection to ") + peerAddress + " timed out";
  else
    cause = std::string("no DICOM association with ") + peerAddress + ": " + (text ? text : "unknown failure");
  reportReason(cause.c_str());
}

void explainStoreFailure(const OFCondition& condition, Uint16 responseStatus) {
  // An abort is a bad condition too, so it is tested first to get its own wording. The response
  // status counts only once the exchange itself succeeded.
  if (condition == DUL_PEERABORTEDASSOCIATION) {
    reportReason("the peer aborted the association");
    return;
  }
  if (condition.bad()) {
    explainCondition("the C-STORE exchange failed", condition);
    return;
  }
  char cause[256];
  std::snprintf(cause, sizeof cause, "the peer answered the C-STORE with status 0x%04X (%s)", responseStatus,
                DU_cstoreStatusString(responseStatus));
  reportReason(cause);
}

void explainImpossibleConversion(E_TransferSyntax from, E_TransferSyntax to) {
  // The suffix appears only while the option is off, when giving it might make the conversion
  // possible.
  const std::string cause = std::string("cannot convert ") + DcmXfer(from).getXferName() + " to " +
                            DcmXfer(to).getXferName() +
                            (decompress_input ? "" : " without --decompress");
  reportReason(cause.c_str());
}

void explainCondition(const char* what, const OFCondition& condition) {
  const std::string cause = std::string(what) + ": " + condition.text();
  reportReason(cause.c_str());
}

}  // namespace korva
