// Checking a sender input before the toolkit opens it.
#pragma once

namespace korva {

// True when path names a regular file this process can open for reading.
// Otherwise writes "Cannot read file <path> as DICOM." with the specified
// second line, then a reason line (a directory, a FIFO, a device, no such
// file, permission denied, ...), and returns false. Never blocks and never
// opens anything but a regular file.
bool isReadableRegularInput(const char* path);

// The specified message for an input that cannot be read as DICOM.
void reportUnreadableInput(const char* path);

}  // namespace korva
