# Install rules and packages, the way each platform expects: the Unix layout
# with a manual page, packed as a .deb; or on Windows one folder holding the
# .exe beside its README and licence, packed as a .zip.
include(GNUInstallDirs)
if(WIN32)
    install(TARGETS greeting RUNTIME DESTINATION .)
    install(FILES README.md LICENSE DESTINATION .)
else()
    install(TARGETS greeting RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    install(FILES README.md LICENSE DESTINATION ${CMAKE_INSTALL_DOCDIR})
    # Manual pages are installed compressed, as Debian's policy asks.
    find_program(GREETING_GZIP gzip)
    if(GREETING_GZIP)
        add_custom_command(OUTPUT greeting.1.gz
            COMMAND ${CMAKE_COMMAND} -E copy ${PROJECT_SOURCE_DIR}/greeting.1 greeting.1
            COMMAND ${GREETING_GZIP} -9nf greeting.1
            DEPENDS ${PROJECT_SOURCE_DIR}/greeting.1
            VERBATIM)
        add_custom_target(greeting_manual ALL DEPENDS greeting.1.gz)
        install(FILES ${PROJECT_BINARY_DIR}/greeting.1.gz DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    else()
        install(FILES greeting.1 DESTINATION ${CMAKE_INSTALL_MANDIR}/man1)
    endif()
endif()

# Packages: a .deb of the native build, a .zip of the Windows one.
set(CPACK_PACKAGE_VENDOR "The greeting authors")
set(CPACK_PACKAGE_CONTACT "greeting maintainers <greeting@example.org>")
set(CPACK_PACKAGE_DESCRIPTION
    "greeting writes a fixed seven-line message to the console as though someone
were typing it, one character every 200 milliseconds, then waits for the
keyboard before it ends.")
set(CPACK_RESOURCE_FILE_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_RESOURCE_FILE_README ${PROJECT_SOURCE_DIR}/README.md)
set(CPACK_STRIP_FILES ON)
if(WIN32)
    set(CPACK_GENERATOR ZIP)
    set(CPACK_SYSTEM_NAME win64)
else()
    set(CPACK_GENERATOR DEB)
    set(CPACK_DEBIAN_FILE_NAME DEB-DEFAULT)
    set(CPACK_DEBIAN_PACKAGE_SECTION misc)
    set(CPACK_DEBIAN_PACKAGE_PRIORITY optional)
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
endif()
include(CPack)
