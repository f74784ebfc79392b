// Text made by us in ISO 8859-1 (the invented names), put into a dataset in
// the character set the dataset declares.
#pragma once

#include <string>

class DcmItem;

namespace korva {

// latin1 as it must be written into dataset: unchanged when its Specific
// Character Set (0008,0005) is ISO_IR 100 (or ISO 2022 IR 100 first),
// converted to UTF-8 for ISO_IR 192, and transliterated to ASCII (accents
// dropped, other bytes beyond ASCII as "?") for any other or no declared
// character set, where bytes beyond ASCII have no agreed meaning.
std::string latin1TextForDataset(const std::string& latin1, DcmItem& dataset);

}  // namespace korva
