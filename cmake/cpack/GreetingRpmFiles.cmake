# The RPM's own layout, run by CPack before it packs (CPACK_PRE_BUILD_SCRIPTS):
# the licence as a file of its own where the distributions keep licences, in
# place of Debian's copyright file, which holds the same terms in Debian's
# form. The .deb is left as it is.
if(NOT CPACK_GENERATOR STREQUAL "RPM")
    return()
endif()
set(root "${CPACK_TEMPORARY_DIRECTORY}${CPACK_PACKAGING_INSTALL_PREFIX}")
file(REMOVE "${root}/${CPACK_GREETING_DOCDIR}/copyright")
file(COPY "${CPACK_GREETING_LICENSE}" DESTINATION "${root}/share/licenses/${CPACK_PACKAGE_NAME}"
     FILE_PERMISSIONS OWNER_READ OWNER_WRITE GROUP_READ WORLD_READ)
