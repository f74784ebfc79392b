// C-FIND over a LocalStore with the archive's matching (archive/query_match.h).
// Internal to the local store backend.
//
// Two stages. The store's own query picks candidates: the in-memory
// catalogue filter and the catalogue texts at STUDY and PATIENT level, the
// index files at SERIES and IMAGE level. It gets only the keys whose store
// matching can never reject what the archive's matching accepts (a key is
// loosened to its literal ASCII start, or left out). Each candidate is then
// matched on every key of the query with a value, against its whole values
// (stored_entity.h), both in UTF-8. At SERIES and IMAGE level the keys the
// study catalogue holds (patient and study attributes) are matched against
// the study.
#pragma once

#include <memory>
#include <string>

#include "archive/archive_backend.h"

namespace korva {

class LocalStore;

// A running query at level ("PATIENT", "STUDY", "SERIES", "IMAGE"); PATIENT
// answers once per PatientID. query must stay valid and unchanged while it
// runs; store must outlive it.
std::unique_ptr<ArchiveQuery> archive_findInStore(LocalStore& store, DcmDataset* query, const std::string& level);

}  // namespace korva
