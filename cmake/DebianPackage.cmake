# `cpack -G DEB` in the build directory makes package/korva_<version>_<arch>.deb
# (cmake/Install.cmake says which files it takes). Dependencies on shared
# libraries are computed by dpkg-shlibdeps (package dpkg-dev).

set(CPACK_GENERATOR DEB)
set(CPACK_PACKAGE_NAME korva)
set(CPACK_PACKAGE_VERSION ${PROJECT_VERSION})
set(CPACK_PACKAGE_CONTACT ${KORVA_PACKAGE_MAINTAINER})
set(CPACK_PACKAGE_DIRECTORY ${PROJECT_BINARY_DIR}/package)
set(CPACK_PACKAGE_DESCRIPTION_SUMMARY "DICOM sender with anonymisation and a local archive")
set(CPACK_PACKAGE_DESCRIPTION "korva-send delivers DICOM files to a storage service named in an AE title
map, or to a file, and can anonymise every dataset by a rule profile on
the way. korva-storescp is the local archive's DICOM service (store,
query, retrieve); korva-store finds, deletes, compacts and verifies the
archive's store on disk. When the local archive is down, korva-send
writes into its store directly.")

# Installs with prefix /usr into a staging DESTDIR, so that the absolute
# /etc and systemd destinations land in the package, not on the building
# machine; the components are named, so that system-config is included and
# relocatable-config is not.
set(CPACK_SET_DESTDIR ON)
set(CPACK_INSTALL_PREFIX /usr)
set(CPACK_INSTALL_CMAKE_PROJECTS
    ${PROJECT_BINARY_DIR} korva korva /
    ${PROJECT_BINARY_DIR} korva system-config /)
set(CPACK_STRIP_FILES ON)
set(CPACK_INSTALL_DEFAULT_DIRECTORY_PERMISSIONS
    OWNER_READ OWNER_WRITE OWNER_EXECUTE GROUP_READ GROUP_EXECUTE WORLD_READ WORLD_EXECUTE)

set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
set(CPACK_DEBIAN_PACKAGE_MAINTAINER ${KORVA_PACKAGE_MAINTAINER})
set(CPACK_DEBIAN_PACKAGE_SECTION science)
set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
# The maintainer scripts create the archive's system user.
set(CPACK_DEBIAN_PACKAGE_DEPENDS adduser)
set(CPACK_DEBIAN_PACKAGE_RECOMMENDS bash-completion)
set(CPACK_DEBIAN_PACKAGE_SUGGESTS dcmtk)
set(CPACK_DEBIAN_PACKAGE_CONTROL_EXTRA
    ${KORVA_PACKAGING_DIR}/debian/conffiles ${KORVA_PACKAGING_DIR}/debian/postinst
    ${KORVA_PACKAGING_DIR}/debian/prerm ${KORVA_PACKAGING_DIR}/debian/postrm)
set(CPACK_DEBIAN_PACKAGE_CONTROL_STRICT_PERMISSION TRUE)

include(CPack)
