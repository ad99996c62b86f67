# rpmbuild takes few characters in the paths it works in: CPack refuses a
# space at once; a quote, a tab, a line break, a $ or a % breaks
# rpmbuild's own scripts or its macros. Run by CPack before it packs
# (CPACK_PRE_BUILD_SCRIPTS, first): where the RPM is packed in a folder
# whose path has any character but letters, digits and _ . / + -, CPack's
# folder for the RPM is handed on by another path to it,
# /proc/<holder>/cwd, where the holder is a process that keeps that folder
# as its working folder for as long as cpack runs and ends within a tenth
# of a second of it. Everything still goes into the folder itself, and
# nothing is left behind, however cpack ends.
if(NOT CPACK_GENERATOR STREQUAL "RPM" OR CPACK_TOPLEVEL_DIRECTORY MATCHES "^[A-Za-z0-9_./+-]*$")
    return()
endif()
execute_process(
    COMMAND sh -c [=[cd "$1" && { tail -s 0.1 --pid="$PPID" -f /dev/null </dev/null >/dev/null 2>&1 & } && echo $!]=]
            sh "${CPACK_TOPLEVEL_DIRECTORY}"
    OUTPUT_VARIABLE holder OUTPUT_STRIP_TRAILING_WHITESPACE COMMAND_ERROR_IS_FATAL ANY)
foreach(name IN ITEMS TOPLEVEL_DIRECTORY TEMPORARY_DIRECTORY TEMPORARY_INSTALL_DIRECTORY
                      TEMPORARY_PACKAGE_FILE_NAME)
    string(REPLACE "${CPACK_TOPLEVEL_DIRECTORY}" "/proc/${holder}/cwd" CPACK_${name}
                   "${CPACK_${name}}")
endforeach()
