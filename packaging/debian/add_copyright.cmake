# Run by CPack on the staged tree before packing: puts the machine-readable copyright file where
# Debian keeps it, /usr/share/doc/<package>/copyright. Only the package gets it, not an install.
set(doc ${CPACK_TEMPORARY_DIRECTORY}/${CPACK_PACKAGING_INSTALL_PREFIX}/share/doc/${CPACK_PACKAGE_NAME})
file(MAKE_DIRECTORY ${doc})
file(COPY_FILE ${CPACK_ZIPWALK_COPYRIGHT} ${doc}/copyright)
file(CHMOD ${doc}/copyright PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
