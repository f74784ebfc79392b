#include "dicom/file_write.h"

#include <unistd.h>

#include <cstdio>

#include "dcmtk/dcmdata/dcostrmf.h"
#include "dcmtk/dcmdata/dcwcache.h"

namespace korva {

OFCondition writeDicomFile(DcmFileFormat& file, int descriptor, E_TransferSyntax transferSyntax) {
  const int own = dup(descriptor);
  FILE* stream = own >= 0 ? fdopen(own, "wb") : nullptr;
  if (!stream) {
    if (own >= 0) close(own);
    return EC_InvalidStream;
  }
  // The toolkit stream owns the FILE from here and closes it.
  DcmOutputFileStream output(stream);
  OFCondition status = output.status();
  if (status.good()) {
    DcmWriteCache cache;
    file.transferInit();
    status = file.write(output, transferSyntax, EET_ExplicitLength, &cache, EGL_recalcGL, EPD_withoutPadding,
                        0, 0, 0, EWM_fileformat);
    file.transferEnd();
  }
  // Buffered data only meets a full disk or a size limit when it is flushed.
  if (status.good() && (std::fflush(stream) != 0 || std::ferror(stream))) status = EC_InvalidStream;
  return status;
}

}  // namespace korva
