# KORVA_UID_ROOT: the registered OID prefix under which every generated UID
# lies. It is fixed at build time and checked here, because a bad root would
# only show up later as invalid UIDs in other systems.
#
# Default: the toolkit's own site root (SITE_UID_ROOT in dcmtk/dcmdata/dcuid.h).

# Looks up "#define <name> <value>" in the header, following one macro that
# names another, and leaves the quoted string in <result> (empty if not found).
function(korva_read_dcmtk_uid_define header name result)
  foreach(hop RANGE 3)
    file(STRINGS "${header}" lines REGEX "^#define[ \t]+${name}[ \t]")
    if(NOT lines)
      break()
    endif()
    list(GET lines 0 line)
    string(REGEX REPLACE "^#define[ \t]+${name}[ \t]+([^ \t/]+).*$" "\\1" value "${line}")
    if(value MATCHES "^\"(.*)\"$")
      set(${result} "${CMAKE_MATCH_1}" PARENT_SCOPE)
      return()
    endif()
    set(name "${value}")
  endforeach()
  set(${result} "" PARENT_SCOPE)
endfunction()

if(NOT DEFINED KORVA_UID_ROOT)
  find_file(KORVA_DCUID_HEADER dcmtk/dcmdata/dcuid.h HINTS ${DCMTK_INCLUDE_DIRS})
  if(KORVA_DCUID_HEADER)
    korva_read_dcmtk_uid_define("${KORVA_DCUID_HEADER}" SITE_UID_ROOT default_uid_root)
  endif()
  if(NOT default_uid_root)
    message(FATAL_ERROR "KORVA_UID_ROOT: cannot read SITE_UID_ROOT from dcmtk/dcmdata/dcuid.h; "
                        "set -DKORVA_UID_ROOT=<your registered OID prefix>")
  endif()
  set(KORVA_UID_ROOT "${default_uid_root}" CACHE STRING
      "Registered OID prefix of all generated UIDs (at most 23 characters)")
endif()

# Generated UIDs append at most 41 characters; DICOM allows 64 in all.
string(LENGTH "${KORVA_UID_ROOT}" korva_uid_root_length)
if(NOT KORVA_UID_ROOT MATCHES "^(0|[1-9][0-9]*)(\\.(0|[1-9][0-9]*))*$")
  message(FATAL_ERROR "KORVA_UID_ROOT \"${KORVA_UID_ROOT}\" is not a valid UID root: "
                      "use digits and dots only, no empty arc, no leading zero in an arc")
elseif(korva_uid_root_length GREATER 23)
  message(FATAL_ERROR "KORVA_UID_ROOT \"${KORVA_UID_ROOT}\" has ${korva_uid_root_length} "
                      "characters; at most 23 are allowed")
endif()
message(STATUS "UID root: ${KORVA_UID_ROOT}")
