# The RPM, for Fedora, openSUSE, RHEL and their kin, beside the .deb, where
# rpmbuild is installed: as their packagers make one. The program and its
# manual page as in the .deb; the licence as the package's licence file in
# /usr/share/licenses/greeting/ instead of Debian's copyright file
# (cpack/GreetingRpmFiles.cmake moves it there as it is packed); the changelog in
# RPM's form; the Requires as rpmbuild finds them in the program; no
# directory of the system owned. Its build host, build time and files'
# times are fixed, so that the same sources make the same bytes.
# Sets GREETING_RPM when it is made.
include_guard(GLOBAL)

include(${CMAKE_CURRENT_LIST_DIR}/GreetingUnavailable.cmake)
find_program(GREETING_RPMBUILD rpmbuild)
set(GREETING_RPM OFF)
if(WIN32)
    return()
elseif(NOT GREETING_RPMBUILD)
    greeting_unavailable("No .rpm is made: no rpmbuild (Debian package rpm)")
    return()
endif()
set(GREETING_RPM ON)

# The changelog's entries, from Debian's form to RPM's:
#   * Sun Dec 20 2026 Name <address> - 1.0.0-1
#   - First release. ...
function(greeting_rpm_changelog debian release output)
    file(STRINGS ${debian} lines)
    set(entries "")
    set(items "")
    foreach(line IN LISTS lines)
        if(line MATCHES "^[a-z0-9][^ ]* \\(([^)]+)\\)")
            set(version ${CMAKE_MATCH_1})
        elseif(line MATCHES "^  \\* (.*)$")
            string(APPEND items "\n- ${CMAKE_MATCH_1}")
        elseif(line MATCHES "^    +(.*)$")
            string(APPEND items " ${CMAKE_MATCH_1}")
        elseif(line MATCHES
               "^ -- (.+)  ([A-Z][a-z][a-z]), ([0-9]+) ([A-Z][a-z][a-z]) ([0-9]+) ")
            set(day ${CMAKE_MATCH_3})
            string(LENGTH "${day}" digits) # "3" or "03": two digits, as RPM writes it
            if(digits EQUAL 1)
                set(day "0${day}")
            endif()
            string(APPEND entries "* ${CMAKE_MATCH_2} ${CMAKE_MATCH_4} ${day} ${CMAKE_MATCH_5} "
                                  "${CMAKE_MATCH_1} - ${version}-${release}${items}\n\n")
            set(items "")
        endif()
    endforeach()
    string(STRIP "${entries}" entries)
    # Written afresh only when it changes, for whoever packs meanwhile.
    file(WRITE ${output}.new "${entries}\n")
    configure_file(${output}.new ${output} COPYONLY)
endfunction()

set(CPACK_RPM_PACKAGE_RELEASE 1)
set(CPACK_RPM_FILE_NAME RPM-DEFAULT) # greeting-1.0.1-1.x86_64.rpm
set(CPACK_RPM_PACKAGE_LICENSE MIT)
set(CPACK_PACKAGE_RELOCATABLE OFF) # no Prefix: the paths are the distributions'
set(CPACK_RPM_PACKAGE_DESCRIPTION "${CPACK_PACKAGE_DESCRIPTION}")
set(CPACK_RPM_CHANGELOG_FILE ${PROJECT_BINARY_DIR}/packaging/rpm-changelog)
greeting_rpm_changelog(${PROJECT_SOURCE_DIR}/packaging/changelog ${CPACK_RPM_PACKAGE_RELEASE}
                       ${CPACK_RPM_CHANGELOG_FILE})
if(CMAKE_CROSSCOMPILING)
    set(CPACK_RPM_PACKAGE_ARCHITECTURE ${CMAKE_SYSTEM_PROCESSOR})
endif()

# The system's directories are the filesystem package's, not ours.
set(CPACK_RPM_EXCLUDE_FROM_AUTO_FILELIST_ADDITION
    /usr/share/man /usr/share/man/man1 /usr/share/licenses)
set(CPACK_GREETING_LICENSE ${PROJECT_SOURCE_DIR}/LICENSE)
set(CPACK_GREETING_DOCDIR ${CMAKE_INSTALL_DOCDIR})
set(CPACK_RPM_USER_FILELIST "%license /usr/share/licenses/${PROJECT_NAME}/LICENSE")
list(APPEND CPACK_PRE_BUILD_SCRIPTS ${CMAKE_CURRENT_LIST_DIR}/cpack/GreetingRpmPath.cmake
                                    ${CMAKE_CURRENT_LIST_DIR}/cpack/GreetingRpmFiles.cmake)

# The packager, as a distribution's build system names it; rpmbuild's
# database and its scratch files (its scriptlets, which rpm puts in
# /var/tmp and TMPDIR does not move) in CPack's own folder for it, which
# CPack made; then rpmbuild's settings for a reproducible package: the build time and every
# file's time from SOURCE_DATE_EPOCH (which CPackProjectConfig.cmake sets),
# a fixed build host, and a payload compressed the same on any machine
# (xz's threads would split it by the number of processors). The program
# is stripped by CPack, with the toolchain's own strip: rpmbuild's would
# not know a cross-built one; the manual page is gzipped already. No debug
# package, and no build-id links, which would put files of /usr/lib into
# the package.
string(JOIN "\n" CPACK_RPM_SPEC_MORE_DEFINE
    "%define packager ${CPACK_PACKAGE_CONTACT}"
    "%define _dbpath %{_topdir}/rpmdb"
    "%define _tmppath %{_topdir}/tmp"
    "%define use_source_date_epoch_as_buildtime 1"
    "%define clamp_mtime_to_source_date_epoch 1"
    "%define _buildhost reproducible"
    "%define _binary_payload w9.gzdio"
    "%define __brp_compress %{nil}"
    "%define __brp_strip %{nil}"
    "%define __brp_strip_comment_note %{nil}"
    "%define __brp_strip_static_archive %{nil}"
    "%define debug_package %{nil}"
    "%define _build_id_links none")
