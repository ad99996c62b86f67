# rpmbuild takes no space or quote in the paths it works in: CPack refuses
# a space at once, and a quote breaks rpmbuild's own scripts. Run by CPack
# before it packs (CPACK_PRE_BUILD_SCRIPTS, first): where the RPM is packed
# in a folder whose path has one, CPack's folder for the RPM is handed on
# by another path to it, /proc/<holder>/cwd, where the holder is a process
# that keeps that folder as its working folder for as long as cpack runs,
# and ends with it. Everything still goes into the folder itself, and
# nothing is left behind, however cpack ends.
if(NOT CPACK_GENERATOR STREQUAL "RPM" OR NOT CPACK_TOPLEVEL_DIRECTORY MATCHES "[ '\"]")
    return()
endif()
execute_process(
    COMMAND sh -c [=[cd "$1" && { tail --pid="$PPID" -f /dev/null </dev/null >/dev/null 2>&1 & } && echo $!]=]
            sh "${CPACK_TOPLEVEL_DIRECTORY}"
    OUTPUT_VARIABLE holder OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
foreach(name IN ITEMS TOPLEVEL_DIRECTORY TEMPORARY_DIRECTORY TEMPORARY_INSTALL_DIRECTORY
                      TEMPORARY_PACKAGE_FILE_NAME)
    string(REPLACE "${CPACK_TOPLEVEL_DIRECTORY}" "/proc/${holder}/cwd" CPACK_${name}
                   "${CPACK_${name}}")
endforeach()
