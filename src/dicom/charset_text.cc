/*
 * Chooses a target encoding from the first value of the dataset's Specific Character Set, then
 * returns the ISO 8859-1 text unchanged, converted or reduced to ASCII. The dataset is read but
 * not changed. The ASCII reduction also takes over when the conversion fails, so the caller gets
 * no error to handle.
 */
#include "dicom/charset_text.h"

#include "dcmtk/config/osconfig.h"
#include "dcmtk/dcmdata/dcdeftag.h"
#include "dcmtk/dcmdata/dcitem.h"
#include "dcmtk/ofstd/ofchrenc.h"

namespace korva {

namespace {

enum class Target { Latin1, Utf8, Ascii };

Target targetOf(DcmItem& dataset) {
  OFString first;
  if (dataset.findAndGetOFString(DCM_SpecificCharacterSet, first, 0).bad()) return Target::Ascii;
  if (first == "ISO_IR 100" || first == "ISO 2022 IR 100") return Target::Latin1;
  if (first == "ISO_IR 192") return Target::Utf8;
  return Target::Ascii;
}

// Base letters of ISO 8859-1 0xC0 to 0xFF; '?' where there is none.
constexpr char kBaseLetters[] =
    "AAAAAAACEEEEIIII"  // C0-CF
    "DNOOOOOxOUUUUYTs"  // D0-DF
    "aaaaaaaceeeeiiii"  // E0-EF
    "dnooooo/ouuuuyty";  // F0-FF

std::string toAscii(const std::string& latin1) {
  std::string ascii;
  // Unsigned matters here: as a negative signed char, 0xE9 would pass the test for values below
  // 0x80 and be copied unchanged. As 233 it reads table index 41, an 'e'.
  for (unsigned char c : latin1) {
    if (c < 0x80)
      ascii += static_cast<char>(c);
    else if (c == 0xDF)
      ascii += "ss";
    else if (c >= 0xC0)
      ascii += kBaseLetters[c - 0xC0];
    else
      ascii += '?';
  }
  return ascii;
}

bool toUtf8(const std::string& latin1, std::string& utf8) {
  OFCharacterEncoding encoding;
  OFString converted;
  if (encoding.selectEncoding("ISO-8859-1", "UTF-8").bad() ||
      encoding.convertString(OFString(latin1.data(), latin1.size()), converted).bad()) {
    return false;
  }
  // Assigned after both steps have succeeded, so a failure leaves utf8 untouched.
  utf8.assign(converted.c_str(), converted.length());
  return true;
}

}  // namespace

std::string latin1TextForDataset(const std::string& latin1, DcmItem& dataset) {
  switch (targetOf(dataset)) {
    case Target::Latin1:
      return latin1;
    case Target::Utf8: {
      std::string utf8;
      // Without a converter, plain ASCII is still valid UTF-8.
      return toUtf8(latin1, utf8) ? utf8 : toAscii(latin1);
    }
    case Target::Ascii:
      break;
  }
  return toAscii(latin1);
}

}  // namespace korva
