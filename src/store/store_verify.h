// Checking that the parts of a store agree, and mending what can be mended
// by completing what an interrupted write or deletion left:
//   - every non-empty index record has its series directory or image file,
//     and every series directory and stored file has its record;
//   - the index files hold whole records;
//   - the catalogue's filter file holds whole entries, every live entry has
//     its data record, whose UID has the entry's CRC and names a stored
//     study, no study has two live entries, and every stored study has one;
//   - nothing else lies in the UID tree (a file whose name or content does
//     not fit its place, a leftover of an interrupted write or deletion).
// Stored files that have their record are not opened; files without one are
// loaded to tell whether they can be indexed. The patient link tree is not
// checked: its links may dangle by design after a deletion.
//
// The check reads index files and the catalogue under their shared locks,
// but a store being written meanwhile can show passing problems (a write puts
// its records in before it renames its file); check a quiet store.
#pragma once

#include <string>
#include <vector>

namespace korva {

class LocalStore;

enum class StoreProblem {
  kCatalogueDamaged,              // filter file size not a multiple of 28
  kCatalogueEntryWithoutData,     // live entry, data record missing or empty
  kCatalogueEntryWrongHash,       // live entry whose CRC is not its UID's
  kCatalogueEntryWithoutStudy,    // live entry for a study not stored
  kCatalogueDuplicateEntry,       // a second live entry for one study
  kStudyWithoutCatalogueEntry,    // stored study without a live entry
  kIndexTruncated,                // index file size not whole records
  kSeriesRecordWithoutDirectory,  // series record, no series directory
  kSeriesWithoutRecord,           // series directory, no series record
  kImageRecordWithoutFile,        // image record, no stored file
  kImageWithoutRecord,            // stored file (loads, UIDs fit), no record
  kLeftoverTemporary,             // a write's temporary file, its writer gone
  kUnaccountedFile,               // anything else in the UID tree
  kUnreadable,                    // a directory or index that cannot be read
};

struct StoreFinding {
  StoreProblem problem;
  std::string path;    // the file or directory concerned
  std::string study;   // UIDs of the object, when known
  std::string series;
  std::string image;
  int entry = -1;      // catalogue entry number, or -1
  std::string detail;  // what is wrong, when the kind does not say it all
  bool repaired = false;
};

// The kind as it appears in reports: "image-record-without-file" and so on.
const char* storeProblemName(StoreProblem problem);

// Examines the store below its base directory and appends one finding per
// problem, in a stable order (directory names sorted, catalogue entries by
// number). A store without a UID tree is empty and has no problems. False
// with *error set when the store cannot be examined at all.
bool verifyStore(LocalStore& store, std::vector<StoreFinding>* findings, std::string* error);

// Mends what the findings of verifyStore allow, and marks those findings
// repaired. It never removes a stored file that loads and fits its place,
// loses no image a write acknowledged, and never goes through a symbolic
// link in the tree:
//   - a leftover temporary file of a write whose process is gone is moved
//     into place when it loads, carries the UIDs of its place and no file
//     has that place, and recorded (image, series, catalogue); otherwise it
//     is removed (an incomplete write was never acknowledged);
//   - an image record whose file is gone, and a series record whose
//     directory is gone, are deleted as the deletion does (with the levels
//     it empties): such a record only ever lies;
//   - a live catalogue entry for a study not stored is flagged deleted;
//   - an empty series or study directory without a record that no write is
//     using, and a holding file left by an interrupted deletion, are
//     removed;
//   - a damaged filter file loses its trailing partial entry (it cannot be
//     read as an entry; the study it belonged to is recorded afresh);
//   - a catalogue entry without data is flagged deleted (nothing is left
//     that it could describe);
//   - missing image and series records are added from the stored files;
//   - a stored study without an entry is recorded into the catalogue from
//     its files;
//   - a truncated index counts as mended when the records added to it
//     completed its last record.
// Only files that loadStoredImage accepts are used. Other kinds are left for
// the administrator (a stale record or entry: `korva-store delete`).
void repairStore(LocalStore& store, std::vector<StoreFinding>* findings);

}  // namespace korva
