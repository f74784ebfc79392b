// Writing each dataset into a folder named by a "file://" target, one file
// per dataset, named after the dataset's SOP Instance UID.
#pragma once

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcxfer.h"

#include <memory>

class DcmDataset;

namespace korva {

// True when the path of a "file://" target names a folder: it ends in '/',
// or it names an existing directory.
bool isFolderTarget(const char* path);

// Saves dataset as <directory>/<SOP Instance UID>.dcm in transferSyntax with
// a new meta header. The file appears whole or not at all, and an existing
// file is never replaced: it is written under a temporary name in the folder
// and moved to its name once synced, in a batch with up to 63 files written
// around it (so a sync is shared). Writing, syncing and moving are done by
// worker threads while the caller goes on with the next inputs, or by
// finishFolderTargets; with valuesInMemory false (some values are still to
// be read from the input file), this returns only once the file is written.
// A missing last folder of the path is created. Returns kSendOk once the
// dataset is handed over, or kSendFailed after a message naming the reason
// and "Write to file failed.": no usable SOP Instance UID (digits and dots),
// a file of that name exists already or is pending from this run, or the
// folder cannot be made. Messages of earlier outputs that failed late (see
// finishFolderTargets) may come first.
int writeFolderTarget(std::unique_ptr<DcmDataset> dataset, const char* directory,
                      E_TransferSyntax transferSyntax, bool valuesInMemory);

// Writes, syncs and moves into place every file still pending, waits for
// the workers and ends them; must end every run that wrote to a folder.
// Returns kSendFailed when any output of the run failed after it had been
// reported written (it could not be written, synced or moved, or a file of
// its name appeared meanwhile; each such failure was reported with its
// file's final name, at a later write or here), else kSendOk. No temporary
// file stays behind.
int finishFolderTargets();

}  // namespace korva
