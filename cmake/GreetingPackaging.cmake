# Install rules and packages, the way each platform expects: the Unix layout
# with a manual page, packed as a .deb that keeps to Debian's policy and,
# where rpmbuild is installed, as an .rpm (GreetingRpm.cmake); or on Windows
# one folder holding the .exe beside its README and licence, packed as a
# .zip. The same sources make the same packages, byte for byte.
include_guard(GLOBAL)
include(GNUInstallDirs)
include(${CMAKE_CURRENT_LIST_DIR}/GreetingUnavailable.cmake)
include(${CMAKE_CURRENT_LIST_DIR}/GreetingRelease.cmake)

set(CPACK_PACKAGE_VENDOR "The greeting authors")
set(CPACK_PACKAGE_CONTACT "greeting maintainers <greeting@example.org>")

# A file installed gzipped, as Debian's policy asks of manual pages and
# changelogs; -n leaves out the name and time, which would differ per build.
find_program(GREETING_GZIP gzip)
function(greeting_install_gzipped source name destination)
    if(NOT GREETING_GZIP)
        install(FILES ${source} DESTINATION ${destination} RENAME ${name})
        return()
    endif()
    set(gzipped ${PROJECT_BINARY_DIR}/packaging/${name}.gz)
    add_custom_command(OUTPUT ${gzipped}
        COMMAND ${CMAKE_COMMAND} -E copy ${source} ${PROJECT_BINARY_DIR}/packaging/${name}
        COMMAND ${GREETING_GZIP} -9nf ${PROJECT_BINARY_DIR}/packaging/${name}
        DEPENDS ${source}
        VERBATIM)
    add_custom_target(greeting_gzip_${name} ALL DEPENDS ${gzipped})
    install(FILES ${gzipped} DESTINATION ${destination})
endfunction()

# Debian's machine-readable copyright file, with the licence's terms as its
# Expat paragraph: each line indented by one space, an empty one as " .".
function(greeting_configure_copyright output)
    file(STRINGS ${PROJECT_SOURCE_DIR}/LICENSE lines)
    set(greeting_licence_text "")
    set(in_terms FALSE)
    foreach(line IN LISTS lines)
        if(line MATCHES "^Permission ")
            set(in_terms TRUE)
        endif()
        if(NOT in_terms)
            continue()
        elseif(line STREQUAL "")
            string(APPEND greeting_licence_text " .\n")
        else()
            string(APPEND greeting_licence_text " ${line}\n")
        endif()
    endforeach()
    string(REGEX REPLACE "\n$" "" greeting_licence_text "${greeting_licence_text}")
    set(greeting_copyright ${GREETING_COPYRIGHT})
    configure_file(${PROJECT_SOURCE_DIR}/packaging/copyright.in ${output} @ONLY)
endfunction()

# The message, its pause and their figures, as the tests expect them.
include(${PROJECT_SOURCE_DIR}/expected/expected.cmake)
expected_read(GREETING)
set_property(DIRECTORY APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS ${EXPECTED_HEADER})

# The message as roff text: a backslash printed, a line kept from being read
# as a request.
string(REPLACE "\\" "\\e" GREETING_MESSAGE_ROFF "${GREETING_MESSAGE}")
string(REGEX REPLACE "(^|\n)([.'])" "\\1\\\\&\\2" GREETING_MESSAGE_ROFF
       "${GREETING_MESSAGE_ROFF}")

# The manual page, with this version and the changelog's date in its footer.
set(GREETING_MANUAL ${PROJECT_BINARY_DIR}/greeting.1)
configure_file(greeting.1.in ${GREETING_MANUAL} @ONLY)

if(WIN32)
    install(TARGETS greeting RUNTIME DESTINATION .)
    install(FILES README.md LICENSE DESTINATION .)
else()
    install(TARGETS greeting RUNTIME DESTINATION ${CMAKE_INSTALL_BINDIR})
    # Stripped as Debian strips its programs: the compiler's notes too.
    if(CMAKE_OBJCOPY)
        install(CODE "if(CMAKE_INSTALL_DO_STRIP)
            execute_process(COMMAND \"${CMAKE_OBJCOPY}\" --remove-section=.comment
                --remove-section=.note
                \"\$ENV{DESTDIR}\${CMAKE_INSTALL_PREFIX}/${CMAKE_INSTALL_BINDIR}/$<TARGET_FILE_NAME:greeting>\"
                COMMAND_ERROR_IS_FATAL ANY)
        endif()")
    endif()
    greeting_install_gzipped(${GREETING_MANUAL} greeting.1 ${CMAKE_INSTALL_MANDIR}/man1)
    greeting_install_gzipped(${PROJECT_SOURCE_DIR}/packaging/changelog changelog
                             ${CMAKE_INSTALL_DOCDIR})
    # Debian's copyright file holds the licence; no second copy beside it.
    greeting_configure_copyright(${PROJECT_BINARY_DIR}/packaging/copyright)
    install(FILES README.md ${PROJECT_BINARY_DIR}/packaging/copyright
            DESTINATION ${CMAKE_INSTALL_DOCDIR})
endif()

set(CPACK_PACKAGE_DESCRIPTION
    "greeting writes a fixed ${GREETING_LINES_WORD}-line message to the console as though someone
were typing it, one character every ${GREETING_PAUSE_MS} milliseconds, then waits for the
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
    # The Depends, worked out by Debian's own tool from the libraries the
    # program links, which CPack finds with `file`.
    find_program(GREETING_DPKG_SHLIBDEPS dpkg-shlibdeps)
    find_program(GREETING_FILE file)
    if(GREETING_DPKG_SHLIBDEPS AND GREETING_FILE)
        set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS ON)
    elseif(NOT CMAKE_CROSSCOMPILING)
        greeting_unavailable("The .deb is made without Depends: no dpkg-shlibdeps (Debian "
                             "package dpkg-dev) or no file (Debian package file) to work them out")
    endif()
endif()
# A .deb cross-built for another processor: Debian's name for it, and the
# libraries it needs read off the program.
if(CMAKE_CROSSCOMPILING AND NOT WIN32)
    set(debian_architectures aarch64=arm64 x86_64=amd64 i686=i386 armv7l=armhf riscv64=riscv64)
    list(FILTER debian_architectures INCLUDE REGEX "^${CMAKE_SYSTEM_PROCESSOR}=")
    string(REGEX REPLACE ".*=" "" CPACK_DEBIAN_PACKAGE_ARCHITECTURE "${debian_architectures}")
    if(NOT CPACK_DEBIAN_PACKAGE_ARCHITECTURE)
        message(FATAL_ERROR "No Debian architecture known for ${CMAKE_SYSTEM_PROCESSOR}")
    endif()
    file(GLOB CPACK_GREETING_LIBSTDCXX_SYMBOLS /var/lib/dpkg/info/libstdc++6:*.symbols)
    list(GET CPACK_GREETING_LIBSTDCXX_SYMBOLS 0 CPACK_GREETING_LIBSTDCXX_SYMBOLS)
    set(CPACK_GREETING_OBJDUMP ${CMAKE_OBJDUMP})
    set(CPACK_GREETING_BINDIR ${CMAKE_INSTALL_BINDIR})
    set(CPACK_DEBIAN_PACKAGE_SHLIBDEPS OFF)
    list(APPEND CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack/GreetingCrossDepends.cmake)
endif()
include(${CMAKE_CURRENT_LIST_DIR}/GreetingRpm.cmake)
if(GREETING_RPM)
    list(APPEND CPACK_GENERATOR RPM)
endif()
# Last of the scripts that CPack runs before it packs: the modes, once every
# file is where it goes.
list(APPEND CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack/GreetingModes.cmake)
# Once they are made, what the archives' headers say of the builder (a
# .deb's members' modes; a .zip's owners and the order of its members) made
# the project's, by Debian's normaliser.
find_program(GREETING_STRIP_NONDETERMINISM strip-nondeterminism)
if(GREETING_STRIP_NONDETERMINISM)
    set(CPACK_GREETING_STRIP_NONDETERMINISM ${GREETING_STRIP_NONDETERMINISM})
    list(APPEND CPACK_POST_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack/GreetingArchiveHeaders.cmake)
else()
    greeting_unavailable("The .deb's and the .zip's headers keep the builder's umask, user and "
                         "order of a folder's listing: no strip-nondeterminism (Debian package "
                         "strip-nondeterminism)")
endif()

# Every time stamp in the packages is the release's date, whenever they are
# made, unless the one who packs them gives another, as reproducible builds
# do, in SOURCE_DATE_EPOCH; and it is that moment in UTC wherever a package
# keeps local time (a .zip's DOS times), whatever the packer's time zone.
file(CONFIGURE OUTPUT ${PROJECT_BINARY_DIR}/packaging/CPackProjectConfig.cmake
     CONTENT [[
if("$ENV{SOURCE_DATE_EPOCH}" STREQUAL "")
    set(ENV{SOURCE_DATE_EPOCH} @GREETING_RELEASE_EPOCH@)
endif()
set(ENV{TZ} UTC)
]] @ONLY)
set(CPACK_PROJECT_CONFIG_FILE ${PROJECT_BINARY_DIR}/packaging/CPackProjectConfig.cmake)
include(CPack)
