# What an installation holds besides the programs and profiles
# (src/CMakeLists.txt). Everything in the default component is relative to
# the prefix, so `cmake --install build --prefix DIR` gives a working tree
# anywhere. Two more components:
#   relocatable-config  the AE title map below share/korva/etc, found there
#                       through the installation-relative search entry;
#   system-config       files at fixed system paths (/etc/korva, the systemd
#                       unit), for the Debian package only: excluded from a
#                       plain install.
# The package takes the default and system-config components: its map lives
# in /etc/korva, which a map below share/ would otherwise shadow.

set(KORVA_DOC_DIR ${CMAKE_INSTALL_DATADIR}/doc/korva)
set(KORVA_PACKAGING_DIR ${PROJECT_SOURCE_DIR}/packaging)
set(KORVA_GENERATED_DOC_DIR ${PROJECT_BINARY_DIR}/doc)

# korva_compressed(<source> <output>): <output> is <source> compressed as
# Debian wants manual pages and changelogs (maximum compression, no name or
# time stamp, so rebuilds give the same bytes).
function(korva_compressed source output)
  add_custom_command(OUTPUT ${output}
    COMMAND sh -c "gzip -9nc \"$1\" > \"$2\"" sh ${source} ${output}
    DEPENDS ${source} VERBATIM)
endfunction()

set(korva_compressed_files)
foreach(page korva-send.1 korva-store.1 korva-storescp.8 korva-profile.5)
  string(REGEX REPLACE ".*\\.([0-9])$" "\\1" section ${page})
  set(output ${KORVA_GENERATED_DOC_DIR}/${page}.gz)
  korva_compressed(${PROJECT_SOURCE_DIR}/man/${page} ${output})
  list(APPEND korva_compressed_files ${output})
  install(FILES ${output} DESTINATION ${CMAKE_INSTALL_MANDIR}/man${section})
endforeach()

# The changelog entry carries the project version; its date follows
# SOURCE_DATE_EPOCH when that is set, for reproducible packages.
set(KORVA_PACKAGE_MAINTAINER "Korva developers <korva@example.org>"
    CACHE STRING "Maintainer of the Debian package, as \"Name <address>\"")
string(TIMESTAMP KORVA_CHANGELOG_DATE "%a, %d %b %Y %H:%M:%S +0000" UTC)
configure_file(${KORVA_PACKAGING_DIR}/changelog.in ${KORVA_GENERATED_DOC_DIR}/changelog @ONLY)
korva_compressed(${KORVA_GENERATED_DOC_DIR}/changelog ${KORVA_GENERATED_DOC_DIR}/changelog.gz)
list(APPEND korva_compressed_files ${KORVA_GENERATED_DOC_DIR}/changelog.gz)
add_custom_target(korva-docs ALL DEPENDS ${korva_compressed_files})

install(FILES ${PROJECT_SOURCE_DIR}/README.md ${KORVA_PACKAGING_DIR}/copyright
              ${KORVA_GENERATED_DOC_DIR}/changelog.gz
        DESTINATION ${KORVA_DOC_DIR})
file(GLOB korva_licenses CONFIGURE_DEPENDS ${PROJECT_SOURCE_DIR}/data/names/licenses/*)
install(FILES ${korva_licenses} DESTINATION ${KORVA_DOC_DIR}/licenses)

# bash-completion loads a command's completion from a file of its name.
foreach(program korva-send korva-store korva-storescp)
  install(FILES ${PROJECT_SOURCE_DIR}/completion/korva
          DESTINATION ${CMAKE_INSTALL_DATADIR}/bash-completion/completions RENAME ${program})
endforeach()

install(FILES ${KORVA_PACKAGING_DIR}/AETitleMap
        DESTINATION ${CMAKE_INSTALL_DATADIR}/korva/etc COMPONENT relocatable-config)

install(FILES ${KORVA_PACKAGING_DIR}/AETitleMap ${KORVA_PACKAGING_DIR}/LocalStoreDir
        DESTINATION /etc/korva COMPONENT system-config EXCLUDE_FROM_ALL)
install(FILES ${KORVA_PACKAGING_DIR}/korva-storescp.service
        DESTINATION /lib/systemd/system COMPONENT system-config EXCLUDE_FROM_ALL)
