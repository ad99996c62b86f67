# Run by CPack once it has made the packages (CPACK_POST_BUILD_SCRIPTS):
# what the archives' own headers say of the files they were packed from is
# made the project's, not the builder's, by Debian's normaliser of archives,
# strip-nondeterminism (CPACK_GREETING_STRIP_NONDETERMINISM; none where it
# is not installed). A .deb's ar members get the mode 0644 that dpkg-deb
# gives them, whatever the umask gave CPack's work files, root as owner, and
# the packages' time. A .zip's members go in the order of their names, not
# in the order the builder's file system listed CPack's folder; each is
# root's, with the mode 0644 (0755 for the program) and the packages' time.
# The packages' time is SOURCE_DATE_EPOCH, which CPackProjectConfig.cmake
# sets, and the .zip's DOS times are in its TZ, UTC. What is inside a .deb's
# tarballs is CPack's own doing: GreetingModes.cmake gives it its modes.
cmake_policy(VERSION 3.25)

if(NOT CPACK_GREETING_STRIP_NONDETERMINISM)
    return()
endif()
foreach(package IN LISTS CPACK_PACKAGE_FILES)
    if(package MATCHES "\\.deb$")
        set(as --normalizers=+ar --type=ar) # its ar handler is off unless asked for
    elseif(package MATCHES "\\.zip$")
        set(as --type=zip)
    else()
        continue()
    endif()
    execute_process(COMMAND ${CPACK_GREETING_STRIP_NONDETERMINISM} ${as}
                            --timestamp $ENV{SOURCE_DATE_EPOCH} ${package}
                    COMMAND_ERROR_IS_FATAL ANY)
endforeach()
