// Sending a single DICOM file that arrives on standard input.
#pragma once

namespace korva {

// Copies standard input into a temporary file under /tmp, sends that file
// with sendFile, and removes it afterwards (sendFile may read values from it
// until it returns). Returns sendFile's result, or kSendFailed after
// "Error writing tempfile." or a read error on standard input.
int sendStandardInput(int timeoutSeconds, const char* target);

}  // namespace korva
