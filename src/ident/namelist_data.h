// Entry counts of the generated name lists; only the name list code and the
// generated data file use them (callers ask KVNamelistGetLen).

#ifndef KORVA_IDENT_NAMELIST_DATA_H
#define KORVA_IDENT_NAMELIST_DATA_H

namespace korva {

extern "C" {

extern const int KVNamelistFirstnamesCount;
extern const int KVNamelistSurnamesCount;

}  // extern "C"

}  // namespace korva

#endif  // KORVA_IDENT_NAMELIST_DATA_H
